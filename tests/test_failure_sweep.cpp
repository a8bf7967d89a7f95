// Every host call of load, of answer handling and of each command, made to fail in turn: the operation ends
// at that call with nothing escaping into the host, and in every run all host objects are released at the end
// (Restart and the fixture check that).
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/CommandTable.h"
#include "support/ModuleFixture.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr HRESULT kInjected = E_UNEXPECTED;

std::vector<std::string> FirstCalls(const std::vector<std::string>& calls, std::size_t n) {
    return {calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(n)};
}

bool IsConnectionCall(const std::string& op) { return op.rfind("IConnectionPoint", 0) == 0; }

class FailureSweep : public ModuleFixture {};

TEST_F(FailureSweep, LoadEndsWithEFailAtEveryFailingCallButTheConnections) {
    ASSERT_EQ(Load(), S_OK);
    const std::vector<std::string> clean = Calls();
    ASSERT_GE(clean.size(), 15u);

    for (std::size_t i = 0; i < clean.size(); ++i) {
        SCOPED_TRACE("failing call " + std::to_string(i + 1) + ": " + clean[i]);
        Restart();
        refhost::Faults().FailNth(static_cast<int>(i + 1), kInjected);

        const HRESULT hr = Load();

        if (IsConnectionCall(clean[i])) {
            // A sink that cannot connect is not a failed load.
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(host->MenuItems().size(), 9u);
            EXPECT_EQ(host->Root().Connections() + host->Site().Connections(), 1u);
        } else {
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_EQ(Calls(), FirstCalls(clean, i + 1));
            EXPECT_EQ(host->Root().Connections() + host->Site().Connections(), 0u);
            EXPECT_EQ(Module().SiteEventSink().m_lstDataReceived.Size(), 0u);
        }
    }
}

struct AnswerSweepCase {
    const char* name;
    Entries entries;
};
void PrintTo(const AnswerSweepCase& c, std::ostream* os) { *os << c.name; }

class AnswerSweep : public FailureSweep, public ::testing::WithParamInterface<AnswerSweepCase> {
protected:
    // Loaded, answers to recorders, a role record in place, and the call log empty.
    void Prepare() {
        LoadOrFail();
        RouteToRecorders();
        ASSERT_EQ(AnswerRole({{L"Super", L"1"}}), S_OK);
        refhost::Faults().Reset();
    }
    // What handling an answer leaves behind: the routed answers and the role record's entries (read on the
    // test's side, adding no host call).
    std::pair<std::size_t, Entries> Outcome() {
        return {Routed().size(), refhost::EntriesOf(Module().RoleData().Get())};
    }
};

const AnswerSweepCase kAnswerSweepCases[] = {
    {"InformationAnswer",
     {{L"Sender", L"server"}, {L"Content", L"GetInfoResult"}, {L"Action", L"1001"}, {L"GroupID", L"42"}}},
    {"RoleAnswer", {{L"Sender", L"server"}, {L"Content", L"GetUserRole"}, {L"Super", L"0"}}},
};

TEST_P(AnswerSweep, EndsTheAnswerAtEachFailingCallAndTakesTheNextOne) {
    const std::wstring text = AnswerText(GetParam().entries);
    Prepare();
    const auto before = Outcome();
    ASSERT_EQ(Answer(text), S_OK);
    const auto handled = Outcome();
    ASSERT_NE(handled, before);
    const std::vector<std::string> clean = Calls();
    ASSERT_FALSE(clean.empty());

    for (std::size_t i = 0; i < clean.size(); ++i) {
        SCOPED_TRACE("failing call " + std::to_string(i + 1) + ": " + clean[i]);
        Restart();
        Prepare();
        refhost::Faults().FailNth(static_cast<int>(i + 1), kInjected);

        EXPECT_TRUE(FAILED(Answer(text)));  // the sink's event call reports it, nothing more
        EXPECT_EQ(Calls(), FirstCalls(clean, i + 1));
        EXPECT_EQ(Outcome(), before);

        EXPECT_EQ(Answer(text), S_OK);
        EXPECT_EQ(Outcome(), handled);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, AnswerSweep, ::testing::ValuesIn(kAnswerSweepCases), CaseName());

struct CommandSweepCase {
    const char* name;
    LONG command;
    std::function<ComPtr<IUnknown>()> context;
};
void PrintTo(const CommandSweepCase& c, std::ostream* os) { *os << c.name; }

const CommandSweepCase kCommandSweepCases[] = {
    {"Dissolve", commands::kDissolveGroup,
     [] { return ComPtr<IUnknown>(refhost::MakeListContext({zebc::kGroupObjectBase + 42})); }},
    {"Leave", commands::kLeaveGroup,
     [] { return ComPtr<IUnknown>(refhost::MakeListContext({zebc::kGroupObjectBase + 42})); }},
    {"Notice", commands::kGroupNotice,
     [] { return ComPtr<IUnknown>(refhost::MakeGroupContext(L"研发一组")); }},
    {"GroupInformation", commands::kGroupInfo,
     [] { return ComPtr<IUnknown>(refhost::MakeListContext({zebc::kGroupObjectBase + 42})); }},
    {"SharedFileSettings", commands::kGroupListShare,
     [] { return ComPtr<IUnknown>(refhost::MakeListContext({zebc::kGroupObjectBase + 42})); }},
};

class CommandSweep : public FailureSweep, public ::testing::WithParamInterface<CommandSweepCase> {
protected:
    // Loaded, the call log empty, the confirmation answered OK; failAt (1-based, from the command's first
    // call) fails that call.
    HRESULT Run(int failAt = 0) {
        LoadOrFail();
        refhost::Faults().Reset();
        if (failAt) refhost::Faults().FailNth(failAt, kInjected);
        AnswerBoxes({IDOK});
        const ComPtr<IUnknown> context = GetParam().context();
        return Command(GetParam().command, context.Get());
    }
};

TEST_P(CommandSweep, EndsTheCommandAtEachFailingCallWithoutSending) {
    ASSERT_EQ(Run(), S_OK);
    ASSERT_EQ(Requests().size(), 2u);
    const std::vector<std::string> clean = Calls();
    ASSERT_EQ(clean.back(), "IZEBCModuleSite::SendData");

    for (std::size_t i = 0; i < clean.size(); ++i) {
        SCOPED_TRACE("failing call " + std::to_string(i + 1) + ": " + clean[i]);
        Restart();

        EXPECT_EQ(Run(static_cast<int>(i + 1)), S_OK);
        EXPECT_EQ(Calls(), FirstCalls(clean, i + 1));
        EXPECT_EQ(Requests().size(), 1u);  // only the role request of load
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandSweep, ::testing::ValuesIn(kCommandSweepCases), CaseName());

}  // namespace
