// The requests the module sends on its own and from its menu commands, as the host's SendData receives them:
// addressee, entries in order, flag.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostcall/ServerRequest.h"
#include "module/CommandTable.h"
#include "support/ModuleFixture.h"

using Microsoft::WRL::ComPtr;

namespace {

// Checks the requests that reach the host's SendData. One parameterized test loads the module,
// runs a case's command if it has one, and compares the newest request with the entries the table
// gives. A second fixture covers the form of the server application's ID, the sender's name as the
// account changes, and the silence before load. Load sends a request of its own, so a case with a
// command finds its request second and looks at the last one.
struct RequestCase {
    const char* name;
    LONG command;  // 0: the request load sends by itself
    // A factory and not an object, so that building the static table creates nothing of the host;
    // null in the load case, which never calls it.
    std::function<ComPtr<IUnknown>()> context;
    Entries expected;
};
// gtest finds this by argument lookup and prints the case's name where a failure would otherwise
// show raw bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

ComPtr<IUnknown> GroupList(LONG value) { return refhost::MakeListContext({value}); }
ComPtr<IUnknown> Group(const wchar_t* name) { return refhost::MakeGroupContext(name); }

// Keys are compared character for character, so "groupID" in the GetInfo requests and "GroupID" in
// the deletions are different keys. List contexts carry the object base plus the group's number:
// base + 42 goes in and the text "42" must come out.
const RequestCase kRequestCases[] = {
    {"UserRoleAtLoad", 0, nullptr, {{L"Sender", L"alice"}, {L"Content", L"GetUserRole"}}},
    {"GroupNotice",
     commands::kGroupNotice,
     [] { return Group(L"研发一组"); },
     {{L"Sender", L"alice"},
      {L"Content", L"GetInfo"},
      {L"groupID", L"0"},
      {L"Aciton", L"2001"},
      {L"GroupName", L"研发一组"}}},
    {"GroupInformation",
     commands::kGroupInfo,
     [] { return GroupList(zebc::kGroupObjectBase + 42); },
     {{L"Sender", L"alice"},
      {L"Content", L"GetInfo"},
      {L"groupID", L"42"},
      {L"Aciton", L"1001"},
      {L"GroupName", L""}}},
    {"SharedFileSettings",
     commands::kGroupListShare,
     [] { return GroupList(zebc::kGroupObjectBase + 42); },
     {{L"Sender", L"alice"},
      {L"Content", L"GetInfo"},
      {L"groupID", L"42"},
      {L"Aciton", L"1003"},
      {L"GroupName", L""}}},
    {"DissolveConfirmed",
     commands::kDissolveGroup,
     [] { return GroupList(zebc::kGroupObjectBase + 42); },
     {{L"Sender", L"alice"}, {L"Content", L"DelGroup"}, {L"GroupID", L"42"}}},
    {"LeaveConfirmed",
     commands::kLeaveGroup,
     [] { return GroupList(zebc::kGroupObjectBase + 42); },
     {{L"Sender", L"alice"}, {L"Content", L"DelGroupUser"}, {L"GroupID", L"42"}}},
};

class SentRequests : public ModuleFixture, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(SentRequests, GoToTheServerApplicationWithTheirEntriesInOrder) {
    const RequestCase& c = GetParam();
    LoadOrFail();
    if (c.command) {
        AnswerBoxes({IDOK});
        const ComPtr<IUnknown> context = c.context();
        ASSERT_EQ(Command(c.command, context.Get()), S_OK);
    }

    // Asserted and not expected, because back() on an empty list is undefined.
    ASSERT_EQ(Requests().size(), c.command ? 2u : 1u);
    const refhost::Request& sent = Requests().back();
    EXPECT_EQ(sent.appId, SERVER_APP_ID);
    EXPECT_EQ(sent.flags, 0);
    EXPECT_EQ(sent.entries, c.expected);
}

INSTANTIATE_TEST_SUITE_P(EachAction, SentRequests, ::testing::ValuesIn(kRequestCases), CaseName());

class RequestEnvelope : public ModuleFixture {};

TEST_F(RequestEnvelope, ServerApplicationIdIsARegistryFormGuid) {
    const std::wstring id = SERVER_APP_ID;
    // 32 digits, 4 hyphens and 2 braces.
    ASSERT_EQ(id.size(), 38u);
    GUID guid{};
    // Parsing accepts lower-case digits too, so the text is also written back and compared.
    ASSERT_EQ(CLSIDFromString(id.c_str(), &guid), S_OK);
    wchar_t canonical[39] = {};
    // The count returned includes the terminating null: 38 + 1.
    ASSERT_EQ(StringFromGUID2(guid, canonical, 39), 39);
    EXPECT_EQ(id, canonical);  // braces, hyphens and upper-case digits
}

TEST_F(RequestEnvelope, SenderIsTheAccountAtTheTimeOfEachRequest) {
    LoadOrFail();
    const ComPtr<IUnknown> list = refhost::MakeListContext({zebc::kGroupObjectBase + 42});
    host->Root().SetAccount(L"bob");
    ASSERT_EQ(Command(commands::kGroupInfo, list.Get()), S_OK);
    host->Root().SetAccount(L"carol");
    ASSERT_EQ(Command(commands::kGroupListShare, list.Get()), S_OK);
    host->Root().SetAccount(std::nullopt);  // the host gives no text: sent as an empty entry
    ASSERT_EQ(Command(commands::kGroupInfo, list.Get()), S_OK);

    // Load's request comes first, so the three commands are at 1 to 3.
    ASSERT_EQ(Requests().size(), 4u);
    EXPECT_EQ(Requests()[0].entries[0], (refhost::TextEntry{L"Sender", L"alice"}));
    EXPECT_EQ(Requests()[1].entries[0], (refhost::TextEntry{L"Sender", L"bob"}));
    EXPECT_EQ(Requests()[2].entries[0], (refhost::TextEntry{L"Sender", L"carol"}));
    EXPECT_EQ(Requests()[3].entries[0], (refhost::TextEntry{L"Sender", L""}));
}

TEST_F(RequestEnvelope, NothingIsSentBeforeLoad) {
    const ComPtr<IUnknown> list = refhost::MakeListContext({zebc::kGroupObjectBase + 42});
    const ComPtr<IUnknown> group = refhost::MakeGroupContext(L"研发一组");

    EXPECT_EQ(Command(commands::kGroupInfo, list.Get()), S_OK);
    EXPECT_EQ(Command(commands::kGroupListShare, list.Get()), S_OK);
    EXPECT_EQ(Command(commands::kGroupNotice, group.Get()), S_OK);
    // With OK scripted, a declined confirmation cannot be the reason that nothing is sent.
    AnswerBoxes({IDOK});
    EXPECT_EQ(Command(commands::kDissolveGroup, list.Get()), S_OK);

    EXPECT_TRUE(Requests().empty());
    // The commands stop before they begin to build a request, not just before sending it.
    for (const std::string& call : Calls()) EXPECT_NE(call, "IZEBCRoot::CreateData");
}

}  // namespace
