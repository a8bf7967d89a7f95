// Server answers as they arrive through the site: which "GetInfoResult" answers reach which handler (stand-in
// recorders here), and which are ignored.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ModuleFixture.h"

namespace {

class Answers : public ModuleFixture {
protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        LoadOrFail();
        RouteToRecorders();
    }
    // The payload is built from the action ("1003" gives "p-1003"), so a recorded answer shows
    // which one it came from.
    HRESULT InfoAnswer(const std::wstring& content, const std::wstring& action, const std::wstring& groupId) {
        return Answer(AnswerText({{L"Sender", L"server"},
                                  {L"Content", content},
                                  {L"Action", action},
                                  {L"GroupID", groupId},
                                  {L"Payload", L"p-" + action}}));
    }
};

struct ActionCase {
    const char* name;
    const wchar_t* action;
    std::optional<LONG> routedTo;
};
void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

// Blanks and a plus sign before the digits are skipped and reading stops at the first other
// character, so "1002.5" gives 1002. The last two rows would come out as 1001 if the number were
// cut to 32 bits: 4294968297 - 4294967296 = 1001. They must count as no code.
const ActionCase kActionCases[] = {
    {"GroupInformation", L"1001", 1001},
    {"MemberList", L"1002", 1002},
    {"SharedFileSettings", L"1003", 1003},
    {"Notice", L"2001", 2001},
    {"ShareMessages", L"2003", 2003},
    {"LeadingBlank", L" 2001", 2001},
    {"LeadingTabAndBlank", L"\t 2003", 2003},
    {"TrailingLetters", L"2001abc", 2001},
    {"TrailingFraction", L"1002.5", 1002},
    {"PlusSign", L"+1001", 1001},
    {"NoDigits", L"abc", std::nullopt},
    {"Empty", L"", std::nullopt},
    {"SignWithoutDigits", L"+", std::nullopt},
    {"BlankAfterSign", L"- 1001", std::nullopt},
    {"Negative", L"-1001", std::nullopt},
    {"Zero", L"0", std::nullopt},
    {"OtherCode", L"1004", std::nullopt},
    {"BeyondThirtyTwoBits", L"99999999999", std::nullopt},
    {"WrapsOntoACodeInThirtyTwoBits", L"4294968297", std::nullopt},  // 2^32 + 1001
    {"WrapsOntoACodeNegated", L"-4294966295", std::nullopt},         // -(2^32) + 1001
};

class AnswerActions : public Answers, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(AnswerActions, GoByTheLeadingNumberOfAction) {
    const ActionCase& c = GetParam();
    // An ignored answer is no error either: the result is S_OK for both branches below.
    EXPECT_EQ(InfoAnswer(L"GetInfoResult", c.action, L"42"), S_OK);

    if (c.routedTo) {
        // The code is the parsed number but the payload keeps the raw action: " 2001" is expected
        // as 2001 with "p- 2001".
        EXPECT_EQ(Routed(),
                  (std::vector<RoutedAnswer>{{*c.routedTo, L"42", std::wstring(L"p-") + c.action}}));
    } else {
        EXPECT_TRUE(Routed().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Routing, AnswerActions, ::testing::ValuesIn(kActionCases), CaseName());

// Read as a number the id would become 42, and trimmed it would lose the blank; neither may happen
// on the way to the handler.
TEST_F(Answers, GroupIdGoesToTheHandlerAsItCame) {
    EXPECT_EQ(InfoAnswer(L"GetInfoResult", L"1003", L"0042 "), S_OK);
    EXPECT_EQ(Routed(), (std::vector<RoutedAnswer>{{1003, L"0042 ", L"p-1003"}}));
}

TEST_F(Answers, OnlyTheExactContentIsRouted) {
    // Action and group are valid here, so the content alone decides. The list varies case, adds a
    // trailing blank, cuts the word short and leaves it empty.
    for (const wchar_t* content : {L"getinforesult", L"GETINFORESULT", L"GetInfoResult ", L"GetInfo", L""}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(content)));
        EXPECT_EQ(InfoAnswer(content, L"1001", L"42"), S_OK);
    }
    EXPECT_TRUE(Routed().empty());
}

TEST_F(Answers, AnAnswerWithoutGroupIsIgnored) {
    EXPECT_EQ(InfoAnswer(L"GetInfoResult", L"1001", L""), S_OK);
    EXPECT_EQ(InfoAnswer(L"GetInfoResult", L"2003", L""), S_OK);
    EXPECT_TRUE(Routed().empty());
}

TEST_F(Answers, ATextTheHostCannotParseEndsOnlyThatAnswer) {
    EXPECT_TRUE(FAILED(Answer(L"{\"Content\": ")));
    EXPECT_TRUE(Routed().empty());

    EXPECT_EQ(InfoAnswer(L"GetInfoResult", L"1001", L"42"), S_OK);
    EXPECT_EQ(Routed().size(), 1u);
    // Two entries, one for each answer: the text that failed reached the parser too.
    EXPECT_EQ(host->ParseFlags(), (std::vector<LONG>{-1, -1}));
}

TEST_F(Answers, ARoleAnswerIsKeptAndNotRouted) {
    EXPECT_EQ(AnswerRole({{L"Super", L"1"}}), S_OK);

    EXPECT_TRUE(Routed().empty());
    ASSERT_TRUE(Module().RoleData());
    // The whole answer is kept, with its Sender and Content entries, not just the privilege passed
    // in above.
    EXPECT_EQ(refhost::EntriesOf(Module().RoleData().Get()),
              (Entries{{L"Sender", L"server"}, {L"Content", L"GetUserRole"}, {L"Super", L"1"}}));
}

// "getuserrole" differs from the role answer's content in case alone, and its Super entry must not
// be stored.
TEST_F(Answers, AnswersOfOtherKindsAreIgnored) {
    for (const wchar_t* content : {L"DelGroup", L"CreateGroup", L"getuserrole"}) {
        EXPECT_EQ(Answer(AnswerText({{L"Sender", L"server"}, {L"Content", content}, {L"Super", L"1"}})),
                  S_OK);
    }
    EXPECT_TRUE(Routed().empty());
    EXPECT_FALSE(Module().RoleData());
}

}  // namespace
