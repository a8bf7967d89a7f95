// The menu commands: the group a list context names, the confirmations before dissolving or leaving a group,
// and commands that are not the module's.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/CommandTable.h"
#include "support/ModuleFixture.h"

using Microsoft::WRL::ComPtr;

namespace {

class Commands : public ModuleFixture {
protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        LoadOrFail();
        refhost::Faults().Reset();  // the calls of load are not the command's
    }
    // The entry key of the last request.
    std::wstring Sent(const wchar_t* key) {
        if (Requests().empty()) return L"<nothing sent>";
        for (const auto& [k, v] : Requests().back().entries)
            if (k == key) return v;
        return L"<no such entry>";
    }
};

// --- the group id of a list context --------------------------------------------------------------

struct GroupIdCase {
    const char* name;
    LONG value;
    const wchar_t* groupId;
};
void PrintTo(const GroupIdCase& c, std::ostream* os) { *os << c.name; }

const GroupIdCase kGroupIdCases[] = {
    {"AtTheOffset", 70000001, L"0"},
    {"OneBelow", 70000000, L"-1"},
    {"OneAbove", 70000002, L"1"},
    {"SomeGroup", 70000043, L"42"},
    {"Zero", 0, L"-70000001"},
    {"Largest", 2147483647, L"2077483646"},
    {"Smallest", -2147483647 - 1, L"-2217483649"},
};

class GroupIds : public Commands, public ::testing::WithParamInterface<GroupIdCase> {};

TEST_P(GroupIds, AreTheFirstItemsValueLessTheOffset) {
    const GroupIdCase& c = GetParam();
    const ComPtr<IUnknown> list = refhost::MakeListContext({c.value, 70000099});

    ASSERT_EQ(Command(commands::kGroupInfo, list.Get()), S_OK);
    EXPECT_EQ(Sent(L"groupID"), c.groupId);
    AnswerBoxes({IDOK});
    ASSERT_EQ(Command(commands::kDissolveGroup, list.Get()), S_OK);
    EXPECT_EQ(Sent(L"GroupID"), c.groupId);
}

INSTANTIATE_TEST_SUITE_P(ListContext, GroupIds, ::testing::ValuesIn(kGroupIdCases), CaseName());

TEST_F(Commands, AContextWithoutTheExpectedObjectSendsNothing) {
    const ComPtr<IUnknown> group = refhost::MakeGroupContext(L"研发一组");
    const ComPtr<IUnknown> list = refhost::MakeListContext({zebc::kGroupObjectBase + 42});
    const ComPtr<IUnknown> plain = refhost::MakePlainObject();
    for (IUnknown* wrong : {group.Get(), plain.Get(), static_cast<IUnknown*>(nullptr)}) {
        EXPECT_EQ(Command(commands::kGroupInfo, wrong), S_OK);
        EXPECT_EQ(Command(commands::kGroupListShare, wrong), S_OK);
        AnswerBoxes({IDOK, IDOK});
        EXPECT_EQ(Command(commands::kDissolveGroup, wrong), S_OK);
        EXPECT_EQ(Command(commands::kLeaveGroup, wrong), S_OK);
    }
    for (IUnknown* wrong : {list.Get(), plain.Get(), static_cast<IUnknown*>(nullptr)}) {
        EXPECT_EQ(Command(commands::kGroupNotice, wrong), S_OK);
    }
    EXPECT_EQ(Requests().size(), 1u);  // only the role request of load
}

TEST_F(Commands, NoticeOfAGroupWithoutNameAsksWithAnEmptyName) {
    const ComPtr<IUnknown> unnamed = refhost::MakeGroupContext(std::nullopt);
    ASSERT_EQ(Command(commands::kGroupNotice, unnamed.Get()), S_OK);
    EXPECT_EQ(Sent(L"GroupName"), L"");
}

// --- confirmations -------------------------------------------------------------------------------

struct ConfirmCase {
    const char* name;
    LONG command;
    const wchar_t* question;
    const wchar_t* action;
};
void PrintTo(const ConfirmCase& c, std::ostream* os) { *os << c.name; }

const ConfirmCase kConfirmCases[] = {
    {"Dissolve", commands::kDissolveGroup, L"确定解散该群?", L"DelGroup"},
    {"Leave", commands::kLeaveGroup, L"确定退出该群?", L"DelGroupUser"},
};

class Confirmations : public Commands, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(Confirmations, AskWithoutOwnerAndSendOnOkOnARootFetchedThen) {
    const ConfirmCase& c = GetParam();
    const ComPtr<IUnknown> list = refhost::MakeListContext({zebc::kGroupObjectBase + 42});
    AnswerBoxes({IDOK});

    ASSERT_EQ(Command(c.command, list.Get()), S_OK);

    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].owner, nullptr);
    EXPECT_EQ(Boxes()[0].text, c.question);
    EXPECT_EQ(Boxes()[0].caption, L"提示");
    EXPECT_EQ(Boxes()[0].flags, static_cast<UINT>(MB_OKCANCEL | MB_ICONQUESTION));
    EXPECT_EQ(Sent(L"Content"), c.action);
    // The group is looked up after the answer, the root fetched just before building.
    ASSERT_GE(Calls().size(), 4u);
    EXPECT_EQ(Calls()[0], "IZEBCDataList::Item");
    EXPECT_EQ(Calls()[1], "IZEBCData::GetLong");
    EXPECT_EQ(Calls()[2], "IZEBCModuleSite::GetRoot");
    EXPECT_EQ(Calls()[3], "IZEBCRoot::CreateData");
}

TEST_P(Confirmations, CancelOrClosingSendsNothingAndKeepsTheRoot) {
    const ConfirmCase& c = GetParam();
    const ComPtr<IUnknown> list = refhost::MakeListContext({zebc::kGroupObjectBase + 42});
    const IZEBCRoot* rootBefore = Module().Root().Get();
    AnswerBoxes({IDCANCEL});  // then the script runs out: the box is closed

    ASSERT_EQ(Command(c.command, list.Get()), S_OK);
    ASSERT_EQ(Command(c.command, list.Get()), S_OK);

    EXPECT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Requests().size(), 1u);  // only the role request of load
    EXPECT_TRUE(Calls().empty());      // neither the group nor the root was looked at
    EXPECT_EQ(Module().Root().Get(), rootBefore);
}

// The stored root is what the module's own requests go out on: until a confirmed command fetches
// the site's current root, a newer root of the site is not used.
TEST_P(Confirmations, OkReplacesTheStoredRootWithTheSitesCurrentOneForLaterRequests) {
    const ConfirmCase& c = GetParam();
    const ComPtr<IUnknown> list = refhost::MakeListContext({zebc::kGroupObjectBase + 42});
    refhost::RootObject& newer = host->ReplaceRoot(L"bob");
    ASSERT_EQ(Command(commands::kGroupInfo, list.Get()), S_OK);
    EXPECT_EQ(Sent(L"Sender"), L"alice");

    AnswerBoxes({IDOK});
    ASSERT_EQ(Command(c.command, list.Get()), S_OK);
    EXPECT_EQ(Sent(L"Content"), c.action);
    EXPECT_EQ(Sent(L"Sender"), L"bob");
    EXPECT_EQ(Module().Root().Get(), static_cast<IZEBCRoot*>(&newer));

    ASSERT_EQ(Command(commands::kGroupInfo, list.Get()), S_OK);
    EXPECT_EQ(Sent(L"Content"), L"GetInfo");
    EXPECT_EQ(Sent(L"Sender"), L"bob");
    EXPECT_EQ(Requests().size(), 4u);
}

TEST_P(Confirmations, CancelKeepsTheStoredRootForLaterRequests) {
    const ConfirmCase& c = GetParam();
    const ComPtr<IUnknown> list = refhost::MakeListContext({zebc::kGroupObjectBase + 42});
    host->ReplaceRoot(L"bob");
    AnswerBoxes({IDCANCEL});

    ASSERT_EQ(Command(c.command, list.Get()), S_OK);
    ASSERT_EQ(Command(commands::kGroupInfo, list.Get()), S_OK);

    EXPECT_EQ(Requests().size(), 2u);  // the role request of load and the GetInfo
    EXPECT_EQ(Sent(L"Content"), L"GetInfo");
    EXPECT_EQ(Sent(L"Sender"), L"alice");
    EXPECT_EQ(Module().Root().Get(), static_cast<IZEBCRoot*>(&host->Root()));
}

INSTANTIATE_TEST_SUITE_P(DissolveAndLeave, Confirmations, ::testing::ValuesIn(kConfirmCases), CaseName());

// --- ids that are not the module's ---------------------------------------------------------------

TEST_F(Commands, OtherIdsDoNothingAndSucceed) {
    const ComPtr<IUnknown> list = refhost::MakeListContext({zebc::kGroupObjectBase + 42});
    AnswerBoxes({IDOK});
    for (const LONG id : std::initializer_list<LONG>{0, -1, 88880, 88890, commands::kDissolveGroup + 65536}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Command(id, list.Get()), S_OK);
    }
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Requests().size(), 1u);
}

}  // namespace
