// The state the module reports for its commands, from the newest role answer and the menu context, and the
// privilege checks behind it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/CommandTable.h"
#include "support/ModuleFixture.h"

using Microsoft::WRL::ComPtr;

namespace {

// Getting it back from a query shows that the module wrote nothing, which kOn or kOff as a start
// value could not tell from a write of the same value.
constexpr LONG kPassedIn = 5;  // a state value the module never writes itself
// What the module writes: the command applies (the host enables it), or does not (greyed).
constexpr LONG kOn = zebc::kStateApplies;
constexpr LONG kOff = zebc::kStateDoesNotApply;

class CommandState : public ModuleFixture {
protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        LoadOrFail();
    }
};

// --- the role record -----------------------------------------------------------------------------

struct RoleCase {
    const char* name;
    std::optional<Entries> role;   // nullopt: no role answer yet
    LONG create, dissolve, leave;  // states of kCreateGroup, kDissolveGroup, kLeaveGroup
    bool managesGroup42;
};
// GoogleTest finds this through the namespace of RoleCase and prints the name in failures instead
// of the raw bytes of the struct.
void PrintTo(const RoleCase& c, std::ostream* os) { *os << c.name; }

// Super must be exactly "1": a blank before it already counts as no. Create and dissolve go
// together and leave is their opposite. An entry named after a group's id, here 42, with "1" lets
// the user manage that group but changes none of the three states, as ManagesTheGroup shows.
const RoleCase kRoleCases[] = {
    {"NoRoleYet", std::nullopt, kOff, kOff, kOn, false},
    {"SuperOne", Entries{{L"Super", L"1"}}, kOn, kOn, kOff, true},
    {"SuperBlankOne", Entries{{L"Super", L" 1"}}, kOff, kOff, kOn, false},
    {"SuperZero", Entries{{L"Super", L"0"}}, kOff, kOff, kOn, false},
    {"SuperEmpty", Entries{{L"Super", L""}}, kOff, kOff, kOn, false},
    {"NoSuperKey", Entries{}, kOff, kOff, kOn, false},
    {"ManagesTheGroup", Entries{{L"Super", L"0"}, {L"42", L"1"}}, kOff, kOff, kOn, true},
    {"GroupKeyZero", Entries{{L"Super", L"0"}, {L"42", L"0"}}, kOff, kOff, kOn, false},
    {"ManagesAnotherGroup", Entries{{L"43", L"1"}}, kOff, kOff, kOn, false},
};

class RoleStates : public CommandState, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(RoleStates, FollowTheNewestRoleAnswer) {
    const RoleCase& c = GetParam();
    if (c.role) {
        ASSERT_EQ(AnswerRole(*c.role), S_OK);
    }

    EXPECT_EQ(State(commands::kCreateGroup, nullptr, kPassedIn), c.create);
    EXPECT_EQ(State(commands::kDissolveGroup, nullptr, kPassedIn), c.dissolve);
    EXPECT_EQ(State(commands::kLeaveGroup, nullptr, kPassedIn), c.leave);
    EXPECT_EQ(Module().CanManageGroup(L"42"), c.managesGroup42);
}

INSTANTIATE_TEST_SUITE_P(Roles, RoleStates, ::testing::ValuesIn(kRoleCases), CaseName());

// The second answer has no 42 entry. If the two were merged, the old "42" = "1" would still let
// the user manage the group, as in the row ManagesTheGroup.
TEST_F(CommandState, ASecondRoleAnswerReplacesTheFirst) {
    ASSERT_EQ(AnswerRole({{L"Super", L"1"}, {L"42", L"1"}}), S_OK);
    ASSERT_EQ(State(commands::kCreateGroup, nullptr, kPassedIn), kOn);

    ASSERT_EQ(AnswerRole({{L"Super", L"0"}}), S_OK);
    EXPECT_EQ(State(commands::kCreateGroup, nullptr, kPassedIn), kOff);
    EXPECT_EQ(State(commands::kLeaveGroup, nullptr, kPassedIn), kOn);
    EXPECT_FALSE(Module().CanManageGroup(L"42"));
}

TEST_F(CommandState, AFailingRoleReadCountsAsNo) {
    ASSERT_EQ(AnswerRole({{L"Super", L"1"}, {L"42", L"1"}}), S_OK);
    refhost::Faults().Fail("IZEBCData::GetString", 1, E_UNEXPECTED);
    EXPECT_EQ(State(commands::kCreateGroup, nullptr, kPassedIn), kOff);
    // CanManageGroup says yes for Super "1" as well as for 42 "1", so a single failed read could
    // be made up for by the other. Two faults are armed to deny both.
    refhost::Faults().Fail("IZEBCData::GetString", 1, E_OUTOFMEMORY);
    refhost::Faults().Fail("IZEBCData::GetString", 2, E_OUTOFMEMORY);
    EXPECT_FALSE(Module().CanManageGroup(L"42"));
}

// --- commands whose state does not depend on the role --------------------------------------------

struct ContextCase {
    const char* name;
    // A function, not an object: the table is built before main, while the objects are made when a
    // test calls it, after OleInitialize.
    std::function<ComPtr<IUnknown>()> make;
};

const ContextCase kContexts[] = {
    {"none", [] { return ComPtr<IUnknown>(); }},
    {"group", [] { return ComPtr<IUnknown>(refhost::MakeGroupContext(L"研发一组")); }},
    {"list", [] { return ComPtr<IUnknown>(refhost::MakeListContext({zebc::kGroupObjectBase + 42})); }},
};

TEST_F(CommandState, ShareCommandsNeverApplyAndInformationAndMembersAlwaysDo) {
    // Two roles by three contexts, six rounds. The role answer is sent again for each role, so the
    // loop also shows that these states do not follow a change of role.
    for (const bool super : {false, true}) {
        ASSERT_EQ(AnswerRole({{L"Super", super ? L"1" : L"0"}}), S_OK);
        for (const ContextCase& context : kContexts) {
            SCOPED_TRACE(std::string(context.name) + (super ? ", superuser" : ", plain user"));
            const ComPtr<IUnknown> object = context.make();
            EXPECT_EQ(State(commands::kGroupShare, object.Get(), kPassedIn), kOff);
            EXPECT_EQ(State(commands::kGroupListShare, object.Get(), kPassedIn), kOff);
            EXPECT_EQ(State(commands::kGroupInfo, object.Get(), kPassedIn), kOn);
            EXPECT_EQ(State(commands::kGroupMembers, object.Get(), kPassedIn), kOn);
        }
    }
}

// --- notice and information sharing: a named group context ---------------------------------------

struct GroupContextCase {
    const char* name;
    std::function<ComPtr<IUnknown>()> make;
    const char* failingCall;  // armed to fail once, or null
    LONG expected;
};
void PrintTo(const GroupContextCase& c, std::ostream* os) { *os << c.name; }

// For a usable group the module writes nothing and the host's value stays, hence kPassedIn and not
// kOn in the first row. The other rows must be turned to kOff, whether the name is empty, absent
// or unreadable or the context is of another kind or null.
const GroupContextCase kGroupContextCases[] = {
    {"NamedGroup", [] { return ComPtr<IUnknown>(refhost::MakeGroupContext(L"研发一组")); }, nullptr,
     kPassedIn},
    {"EmptyName", [] { return ComPtr<IUnknown>(refhost::MakeGroupContext(L"")); }, nullptr, kOff},
    {"NoName", [] { return ComPtr<IUnknown>(refhost::MakeGroupContext(std::nullopt)); }, nullptr, kOff},
    {"ListInsteadOfGroup",
     [] { return ComPtr<IUnknown>(refhost::MakeListContext({zebc::kGroupObjectBase + 42})); }, nullptr, kOff},
    {"PlainObject", [] { return ComPtr<IUnknown>(refhost::MakePlainObject()); }, nullptr, kOff},
    {"NoObject", [] { return ComPtr<IUnknown>(); }, nullptr, kOff},
    {"NameCannotBeRead", [] { return ComPtr<IUnknown>(refhost::MakeGroupContext(L"研发一组")); },
     "IZEBCGroupContext::GetGroupName", kOff},
};

class GroupContextStates : public CommandState, public ::testing::WithParamInterface<GroupContextCase> {};

TEST_P(GroupContextStates, NeedANamedGroup) {
    const GroupContextCase& c = GetParam();
    const ComPtr<IUnknown> context = c.make();
    for (const LONG id : {commands::kGroupNotice, commands::kInfoShare}) {
        SCOPED_TRACE(id);
        // Armed anew for each command: a fault fails one call, so with a single arming the second
        // command would read the name and leave kPassedIn.
        if (c.failingCall) refhost::Faults().Fail(c.failingCall, 1, E_FAIL);
        EXPECT_EQ(State(id, context.Get(), kPassedIn), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Contexts, GroupContextStates, ::testing::ValuesIn(kGroupContextCases), CaseName());

// --- ids that are not the module's ---------------------------------------------------------------

TEST_F(CommandState, OtherIdsLeaveTheStateAsPassedIn) {
    // With a superuser, kCreateGroup itself would give kOn. Adding 65536 keeps its low 16 bits, so
    // an id cut to 16 bits would be taken for it and change the state.
    ASSERT_EQ(AnswerRole({{L"Super", L"1"}}), S_OK);
    for (const LONG id : std::initializer_list<LONG>{0, -1, 88880, 88890, commands::kCreateGroup + 65536}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(State(id, nullptr, kPassedIn),
                  kPassedIn);  // State checks the result is S_OK
    }
}

TEST_F(CommandState, NoStateToWriteIsNoFault) {
    fw::Variant none;
    // Calls the interface itself, as the point is the null state pointer: the module must skip the
    // write and still succeed for an id of its own.
    EXPECT_EQ(CommandHandler()->QueryState(0, commands::kCreateGroup, *none.get(), 0, nullptr), S_OK);
}

}  // namespace
