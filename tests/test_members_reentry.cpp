// The group members window against a host that runs window messages inside its calls (a call
// into another apartment runs a message loop): a click that arrives inside SendData or inside an
// organisation call while an add, a remove or a tree build runs starts nothing, and the window
// ends exactly as after the one operation.
#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "module/CommandTable.h"
#include "refhost/Data.h"
#include "refhost/Faults.h"
#include "res/resource.h"
#include "support/DllModuleFixture.h"
#include "support/MembersFixture.h"
#include "support/SampleOrganization.h"

using members::Row;
using refhost::Department;
using org::Sample;
using refhost::Faults;

namespace {

// The shared sample organisation's tree (support/SampleOrganization.h).
constexpr const wchar_t* kFullTree = org::kSampleTree;

// The query text "li" matches an account anywhere inside it: "lisi" at its start and "zhaoliu" in
// its middle, so two users are expected below the query root.
constexpr wchar_t kQueryLi[] = L"查询结果 1/1 +\n  lisi(李四) 3/3\n  zhaoliu(赵六) 3/3\n";

// Row x comes from the member-list answer, the other five from adding the root, in the order the
// tree is walked. The DLL test gets no such answer and therefore compares from the second element
// on.
const std::vector<Row> kEveryone = {{L"x", L"某人"},      {L"zhangsan", L"张三"}, {L"lisi", L"李四"},
                                    {L"wangwu", L"王五"}, {L"zhaoliu", L"赵六"},  {L"ceo", L"钱总"}};

// Outer is the button clicked by the test itself; Inside names the host call during which the
// second click is delivered.
enum class Outer { AddRoot, RemoveFirstRow, Refresh, QueryLi };
enum class Inside { SendData, GetUsers };

// Tree, rows and requests describe the state after the outer operation alone. Any effect of the
// nested click would change at least one of them or raise a box.
struct Case {
    const char* name;
    Outer outer;
    Inside inside;
    int nestedClick;  // the button clicked inside the host call
    const wchar_t* tree;
    std::vector<Row> rows;
    size_t requests;
};

class MembersReentry : public MembersFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(MembersReentry, ANestedClickStartsNothingAndTheWindowEndsAsAfterOneOperation) {
    const Case& c = GetParam();
    Role(false, {L"42"});
    SetOrganization(org::Company(Sample()));
    const HWND w = Open();
    ASSERT_TRUE(ui::Visible(w));
    ASSERT_EQ(AnswerMembers({{L"x", L"某人"}}), S_OK);
    // The remaining setup gives every nested button something to do, so that a click let through
    // would show.
    const HWND t = tree::Of(w);
    const HWND list = members::Of(w);
    // For the remove cases the tree selection is a user who is not listed, so a nested add that
    // ran would append ceo and send a second request.
    tree::Select(t, tree::Find(t, c.outer == Outer::RemoveFirstRow ? L"ceo(钱总)" : L"部门架构"));
    // Row 0 is what the outer remove takes, and what a nested remove would take during an add.
    members::Select(list, 0);
    ui::SetText(w, IDC_MEMBERS_TREE_SEARCH, L"li");

    // The click as a nested message loop delivers it: posted, then pumped inside the host's call.
    bool fired = false;
    // The flag is set before pumping: an add of the root sends five requests, and only the first
    // may post a click. Setting it later would also let a host call made while pumping recurse
    // into this lambda.
    auto nested = [&] {
        if (fired) return;
        fired = true;
        PostMessageW(GetDlgItem(w, c.nestedClick), BM_CLICK, 0, 0);
        ui::Pump();
    };
    // Taken after opening, so the window's own member-list request is not counted.
    const size_t mark = RequestCount();
    if (c.inside == Inside::SendData) {
        host->Site().SetServer([&](const refhost::Request&) { nested(); });
    } else {
        // The observer is told the name of host calls as they are made; the filter picks the one
        // reached while the tree is being built.
        Faults().SetObserver([&](const std::string& op) {
            if (op == "IZEBCDept::GetUsers") nested();
        });
    }
    switch (c.outer) {
        case Outer::AddRoot:
            ui::Click(w, IDC_MEMBERS_ADD);
            break;
        case Outer::RemoveFirstRow:
            ui::Click(w, IDC_MEMBERS_REMOVE);
            break;
        case Outer::Refresh:
            ui::Click(w, IDC_MEMBERS_REFRESH);
            break;
        case Outer::QueryLi:
            ui::Click(w, IDC_MEMBERS_QUERY);
            break;
    }
    // Both hooks refer to locals of this test, so they go before it ends. The pump then runs any
    // message still queued, so a click that was merely postponed would show in the checks below.
    host->Site().SetServer(nullptr);
    Faults().SetObserver(nullptr);
    ui::Pump();
    // Without this the case would pass even if the host call was never reached and no second click
    // was made.
    EXPECT_TRUE(fired);
    EXPECT_TRUE(ui::Visible(w));
    EXPECT_EQ(tree::Dump(t), c.tree);
    EXPECT_EQ(members::Rows(list), c.rows);
    EXPECT_EQ(RequestCount() - mark, c.requests);
    EXPECT_TRUE(Boxes().empty());
}

// The answer listed only x, so removing the first row leaves nothing.
const std::vector<Row> kAfterRemove = {};

// Adding the root sends one request for each of the five sample users, and a remove sends one.
// Refresh and query read the organisation only and send none.
const Case kCases[] = {
    {"AddThenRefreshInsideSendData", Outer::AddRoot, Inside::SendData, IDC_MEMBERS_REFRESH, kFullTree,
     kEveryone, 5},
    {"AddThenQueryInsideSendData", Outer::AddRoot, Inside::SendData, IDC_MEMBERS_QUERY, kFullTree, kEveryone,
     5},
    {"AddThenAddInsideSendData", Outer::AddRoot, Inside::SendData, IDC_MEMBERS_ADD, kFullTree, kEveryone, 5},
    {"AddThenRemoveInsideSendData", Outer::AddRoot, Inside::SendData, IDC_MEMBERS_REMOVE, kFullTree,
     kEveryone, 5},
    {"RemoveThenAddInsideSendData", Outer::RemoveFirstRow, Inside::SendData, IDC_MEMBERS_ADD, kFullTree,
     kAfterRemove, 1},
    {"RemoveThenRefreshInsideSendData", Outer::RemoveFirstRow, Inside::SendData, IDC_MEMBERS_REFRESH,
     kFullTree, kAfterRemove, 1},
    {"RefreshThenRefreshInsideGetUsers",
     Outer::Refresh,
     Inside::GetUsers,
     IDC_MEMBERS_REFRESH,
     kFullTree,
     {{L"x", L"某人"}},
     0},
    {"RefreshThenQueryInsideGetUsers",
     Outer::Refresh,
     Inside::GetUsers,
     IDC_MEMBERS_QUERY,
     kFullTree,
     {{L"x", L"某人"}},
     0},
    {"QueryThenRefreshInsideGetUsers",
     Outer::QueryLi,
     Inside::GetUsers,
     IDC_MEMBERS_REFRESH,
     kQueryLi,
     {{L"x", L"某人"}},
     0},
    {"RefreshThenAddInsideGetUsers",
     Outer::Refresh,
     Inside::GetUsers,
     IDC_MEMBERS_ADD,
     kFullTree,
     {{L"x", L"某人"}},
     0},
};

INSTANTIATE_TEST_SUITE_P(Nested, MembersReentry, ::testing::ValuesIn(kCases), CaseName());

// The same through Plexaro.dll, as a host has it: "刷  新" clicked inside the first "Add" of the
// root's users, which freed the table the add was walking.
class MembersReentryInDll : public DllModuleFixture {};

TEST_F(MembersReentryInDll, ARefreshClickedInsideADepartmentAddsSendDataStartsNothing) {
    host->Root().SetOrganization(refhost::MakeOrganization(org::Company(Sample())));
    ASSERT_EQ(host->Site().FireDataReceived(L"{\"Sender\":\"s\",\"Content\":\"GetUserRole\",\"Super\":\"1\"}"), S_OK);
    // The context carries the group's object number, the base plus 42, which makes this the window
    // of group 42.
    const Microsoft::WRL::ComPtr<IZEBCDataList> context = refhost::MakeListContext({zebc::kGroupObjectBase + 42});
    ASSERT_EQ(host->Menu().Command(commands::kGroupMembers, context.Get()), S_OK);
    const std::vector<HWND> windows = ui::WindowsCaptioned(L"群成员设置");
    ASSERT_EQ(windows.size(), 1u);
    const HWND w = windows[0];
    const HWND t = tree::Of(w);
    tree::Select(t, tree::Find(t, L"部门架构"));
    bool fired = false;
    host->Site().SetServer([&](const refhost::Request&) {
        // exchange returns the old value and sets the flag in one step, so the later four requests
        // of this add return here.
        if (std::exchange(fired, true)) return;
        PostMessageW(GetDlgItem(w, IDC_MEMBERS_REFRESH), BM_CLICK, 0, 0);
        ui::Pump();
    });
    const size_t mark = host->Requests().size();
    ui::Click(w, IDC_MEMBERS_ADD);
    host->Site().SetServer(nullptr);
    EXPECT_TRUE(fired);
    EXPECT_EQ(tree::Dump(t), kFullTree);
    EXPECT_EQ(members::Rows(members::Of(w)), (std::vector<Row>(kEveryone.begin() + 1, kEveryone.end())));
    EXPECT_EQ(host->Requests().size() - mark, 5u);
    // The window is destroyed while the fixture's host still exists, and the pump handles what its
    // destruction left in the queue.
    DestroyWindow(w);
    ui::Pump();
}

}  // namespace
