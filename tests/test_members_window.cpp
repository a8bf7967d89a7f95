// The group members window opened by command kGroupMembers, driven through its controls: its
// template, adding members from the tree, removing them, searching the list, and the member-list
// answer (kAnswerMemberList).
#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infoshare/InfoShareDlg.h"
#include "module/CommandTable.h"
#include "refhost/Answers.h"
#include "refhost/Data.h"
#include "refhost/Faults.h"
#include "res/resource.h"
#include "support/MembersFixture.h"
#include "winread/WinRead.h"

using Microsoft::WRL::ComPtr;
using refhost::Department;
using members::Row;

namespace {

// Six users in three departments under one company. Both the tree and a department add take
// sub-departments before a department's own users, so the order is zhangsan, lisi, wangwu,
// zhaoliu, li(si), ceo, and the expected rows and request lists below rely on it. The account
// li(si) has a bracket of its own, which matters because tree labels have the form account(name).
Department Sample() {
    return org::Dept(L"公司",
                     {org::Dept(L"研发部", {org::Dept(L"前端组", {}, {{L"zhangsan", L"张三"}, {L"lisi", L"李四"}})},
                                {{L"wangwu", L"王五"}}),
                      org::Dept(L"市场部", {}, {{L"zhaoliu", L"赵六"}, {L"li(si)", L"李思"}})},
                     {{L"ceo", L"钱总"}});
}

// Tests here reach the window through its handle and controls. A typical test opens the window,
// notes RequestCount() as a mark, acts, then compares the rows with the requests sent since that
// mark, so list and server traffic are checked together.
class MembersWindow : public MembersFixture {
protected:
    // The window on the sample organisation, editable or not.
    HWND OpenSample(bool editable = true) {
        // The role has to be in place before Open(), because the opening reads it to decide
        // whether the add and remove buttons are enabled. With editable false no role is written
        // at all.
        if (editable) Role(false, {L"42"});
        SetOrganization(org::Company(Sample()));
        const HWND w = Open();
        // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void and
        // this one returns the handle.
        EXPECT_TRUE(ui::Visible(w));
        return w;
    }
    // Looks an item up by its full label: a department's name, or account(name) for a user. A
    // label that is not in the tree is a fatal failure with the label printed, so a mistyped label
    // does not pass for a window that did nothing.
    void SelectInTree(HWND w, const wchar_t* label) {
        const HTREEITEM item = tree::Find(tree::Of(w), label);
        ASSERT_TRUE(item) << "no item " << testing::PrintToString(std::wstring(label));
        tree::Select(tree::Of(w), item);
    }
    // The button acts on the tree's current selection, which stays after the click. A second click
    // on the button alone therefore repeats the same add.
    void AddFromTree(HWND w, const wchar_t* label) {
        SelectInTree(w, label);
        ui::Click(w, IDC_MEMBERS_ADD);
    }
};

// --- the template ---------------------------------------------------------------------------

TEST_F(MembersWindow, TheTemplateReadsBackFromTheRunningWindow) {
    const HWND w = OpenSample();
    EXPECT_EQ(ui::Text(w), L"群成员设置");
    const LONG style = GetWindowLongW(w, GWL_STYLE);
    // The masked value is compared with the whole mask because WS_CAPTION is made of two bits; a
    // plain non-zero test would pass with one of them set.
    EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU), WS_POPUP | WS_CAPTION | WS_SYSMENU);
    EXPECT_TRUE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);
    // The size is in dialog units and describes the client area, without caption and frame.
    // MapDialogRect turns it into pixels with the dialog's own font, so the check holds for other
    // font metrics too.
    RECT client{}, size{0, 0, 287, 234};
    GetClientRect(w, &client);
    MapDialogRect(w, &size);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_STREQ(font.lfFaceName, L"MS Sans Serif");

    // One row per control, with the ids written as numbers, so that a changed constant in the
    // resource header shows up here as well as a changed template.
    struct Control {
        int id;
        const wchar_t* kind;
        LONG style;  // the bits that make its kind
        const wchar_t* text;
        RECT at;  // x, y, width, height in dialog units
        bool tabStop;
    };
    // The rows stand in template order. The dialog manager creates the controls in that order, and
    // it is also the order in which Tab visits them, so moving a row is a change of behaviour.
    const Control expected[] = {
        {2, L"Button", BS_PUSHBUTTON, L"关  闭", {230, 213, 50, 14}, true},
        {19005, L"SysListView32", LVS_REPORT | LVS_SINGLESEL, L"", {160, 37, 120, 171}, true},
        {19010, L"SysTreeView32", TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_FULLROWSELECT, L"",
         {7, 39, 120, 171}, true},
        {-1, L"Static", SS_LEFT, L"全部用户：", {7, 7, 60, 10}, false},
        {19000, L"Edit", ES_LEFT, L"", {7, 17, 85, 12}, true},
        {-1, L"Static", SS_LEFT, L"群用户：", {159, 7, 50, 8}, false},
        {19002, L"Edit", ES_LEFT, L"", {160, 17, 85, 12}, true},
        {19007, L"Button", BS_PUSHBUTTON, L">>", {134, 87, 20, 15}, true},
        {19008, L"Button", BS_PUSHBUTTON, L"<<", {134, 122, 20, 15}, true},
        {19009, L"Button", BS_PUSHBUTTON, L"查 询", {252, 16, 28, 13}, true},
        {19011, L"Button", BS_PUSHBUTTON, L"查 询", {99, 16, 28, 13}, true},
        {19012, L"Button", BS_PUSHBUTTON, L"刷  新", {7, 213, 50, 14}, true},
    };
    // Walks the child windows in step with the table. A missing control ends the walk at the
    // ASSERT on child, and a surplus one is caught after the loop, where no sibling may be left.
    HWND child = GetWindow(w, GW_CHILD);
    for (const Control& c : expected) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(child);
        const LONG s = GetWindowLongW(child, GWL_STYLE);
        EXPECT_EQ(GetDlgCtrlID(child), c.id);
        EXPECT_EQ(winread::ClassName(child), c.kind);
        // Checks that the listed bits are present. BS_PUSHBUTTON, ES_LEFT and SS_LEFT are zero, so
        // for those rows this line holds for whatever style the control has; buttons and edits get
        // their own checks below.
        EXPECT_EQ(s & c.style, c.style);
        if (std::wstring(c.kind) == L"Button") {
            // The button type is a number in the low bits and not a set of flags, so it is masked
            // out and compared as a whole. This is what tells a push button from a default one,
            // and the window is meant to have no default button.
            EXPECT_EQ(s & BS_TYPEMASK, BS_PUSHBUTTON);
        }
        if (std::wstring(c.kind) == L"Edit") {
            EXPECT_FALSE(s & ES_MULTILINE);
        }
        EXPECT_EQ(ui::Text(child), c.text);
        EXPECT_EQ((s & WS_TABSTOP) != 0, c.tabStop);
        // The template's border on the list, tree and edits: drawn as a sunken edge.
        const bool bordered = c.id == IDC_MEMBERS_LIST || c.id == IDC_MEMBERS_TREE ||
                              c.id == IDC_MEMBERS_TREE_SEARCH || c.id == IDC_MEMBERS_LIST_SEARCH;
        if (bordered) {
            EXPECT_TRUE((s & WS_BORDER) || (GetWindowLongW(child, GWL_EXSTYLE) & WS_EX_CLIENTEDGE));
        }
        // The dialog manager converts position and size each on its own.
        RECT want = c.at, got{};
        MapDialogRect(w, &want);
        // Width and height become right and bottom after the mapping, since rounding the sum can
        // differ by a pixel. With a horizontal base unit of 6, x 7 maps to 11 and width 85 to 128,
        // together 139, while 92 mapped at once gives 138.
        want.right += want.left;
        want.bottom += want.top;
        GetWindowRect(child, &got);
        // Treats the rectangle as two points and moves both from screen to client coordinates of
        // the dialog, the space in which the template positions are given.
        MapWindowPoints(nullptr, w, reinterpret_cast<POINT*>(&got), 2);
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.top, want.top);
        EXPECT_EQ(got.right, want.right);
        EXPECT_EQ(got.bottom, want.bottom);
        child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_FALSE(child);
}

TEST_F(MembersWindow, IsCreatedHidden) {
    // Made directly and not through Open(), so this sees the state before the opening has asked
    // for members or built the tree. A window that started visible would flash up, or stay on
    // screen, when one of those steps fails.
    CGroupMembersDlg* const dialog = fw::MakeDialog<CGroupMembersDlg>();
    EXPECT_FALSE(IsWindowVisible(dialog->m_hWnd));
    DestroyWindow(dialog->m_hWnd);
}

TEST_F(MembersWindow, TheListHasTwoColumnsAndFullRowSelectionWithHeaderDragging) {
    const HWND list = members::Of(OpenSample());
    const std::pair<const wchar_t*, int> columns[] = {{L"帐号", 70}, {L"姓名", 105}};
    for (int i = 0; i < 2; ++i) {
        wchar_t text[32] = {};
        LVCOLUMNW column{};
        // The mask names the fields the control fills in; without LVCF_TEXT the buffer would stay
        // empty. cchTextMax counts characters, not bytes.
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = text;
        column.cchTextMax = 32;
        ASSERT_TRUE(SendMessageW(list, LVM_GETCOLUMNW, i, reinterpret_cast<LPARAM>(&column)));
        EXPECT_STREQ(text, columns[i].first);
        EXPECT_EQ(column.cx, columns[i].second);
    }
    LVCOLUMNW third{};
    third.mask = LVCF_WIDTH;
    // Asking for column index 2 has to fail, which proves that there are exactly two columns.
    EXPECT_FALSE(SendMessageW(list, LVM_GETCOLUMNW, 2, reinterpret_cast<LPARAM>(&third)));
    const DWORD ex = static_cast<DWORD>(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    // Other extended styles may be set as well; the mask limits the comparison to the two that
    // matter here.
    EXPECT_EQ(ex & (LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP), DWORD{LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP});
    EXPECT_TRUE(members::Rows(list).empty());
}

TEST_F(MembersWindow, OpeningAsksForTheMemberListFirstAndTheEditableFlagFollowsTheRole) {
    struct Case {
        const char* who;
        bool super;
        std::vector<std::wstring> managed;
        bool editable;
    };
    // The case without a role record has to come first, while no role has been written in this
    // test yet. The last case manages group 7 while the window shows group 42, so being a manager
    // somewhere is not enough.
    const Case cases[] = {
        {"no role record", false, {}, false},
        {"superuser", true, {}, true},
        {"manager of the group", false, {L"42"}, true},
        {"manager of another group", false, {L"7"}, false},
    };
    SetOrganization(org::Company(Sample()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        // Skipped for the first case, so that it really runs without a record and not with an
        // empty one.
        if (c.super || !c.managed.empty()) Role(c.super, c.managed);
        const size_t mark = RequestCount();
        const HWND w = Open();
        ASSERT_TRUE(ui::Visible(w));
        // Comparing the whole vector proves that the opening sends exactly one request. Keys,
        // their order, spelling and letter case are compared as they go out, so a tidied key name
        // would fail here.
        EXPECT_EQ(RequestsSince(mark), (std::vector<Entries>{{{L"Sender", L"alice"},
                                                              {L"Content", L"GetInfo"},
                                                              {L"groupID", L"42"},
                                                              {L"Aciton", L"1002"},
                                                              {L"GroupName", L""}}}));
        EXPECT_EQ(ui::Enabled(w, IDC_MEMBERS_ADD), c.editable);
        EXPECT_EQ(ui::Enabled(w, IDC_MEMBERS_REMOVE), c.editable);
        // Searching, querying, refreshing and closing change no membership, so they stay enabled
        // in each case whatever the role says.
        for (int id : {IDC_MEMBERS_TREE_SEARCH, IDC_MEMBERS_LIST_SEARCH, IDC_MEMBERS_FIND, IDC_MEMBERS_QUERY,
                       IDC_MEMBERS_REFRESH, IDCANCEL})
            EXPECT_TRUE(ui::Enabled(w, id)) << id;
        // Leaves a role that is neither super nor manager, so that the rights of this case do not
        // carry over into the next.
        Role(false);
    }
}

// --- adding ---------------------------------------------------------------------------------

TEST_F(MembersWindow, AddingAUserAppendsItsRowAndSendsOneAdd) {
    const HWND w = OpenSample();
    ASSERT_EQ(AnswerMembers({{L"ceo", L"钱总"}}), S_OK);
    // Taken after the opening and the answer, so the opening's own request is not counted as part
    // of the add.
    const size_t mark = RequestCount();
    AddFromTree(w, L"wangwu(王五)");
    EXPECT_EQ(members::Rows(members::Of(w)), (std::vector<Row>{{L"ceo", L"钱总"}, {L"wangwu", L"王五"}}));
    EXPECT_EQ(RequestsSince(mark), std::vector<Entries>{Update(L"wangwu", L"Add")});
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(MembersWindow, AUserAlreadyListedShowsABoxAndSendsNothing) {
    const HWND w = OpenSample();
    AddFromTree(w, L"lisi(李四)");
    // The first add has already sent its request, so the mark comes after it. The tree selection
    // is still on lisi, and the click below tries the same user again.
    const size_t mark = RequestCount();
    AnswerBoxes({IDOK});
    ui::Click(w, IDC_MEMBERS_ADD);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].owner, w);
    EXPECT_EQ(Boxes()[0].text, L"用户已存在");
    EXPECT_EQ(Boxes()[0].caption, L"群插件");
    EXPECT_EQ(Boxes()[0].flags, UINT{MB_OK});
    EXPECT_EQ(RequestCount(), mark);
    EXPECT_EQ(members::Rows(members::Of(w)).size(), 1u);
}

TEST_F(MembersWindow, AnAccountWithABracketGoesOutWhole) {
    const HWND w = OpenSample();
    const size_t mark = RequestCount();
    // The label reads li(si)(李思). Cutting it at the first bracket would send the account li and
    // leave a row that later checks for li(si) do not match; the request and the row both have to
    // carry the full account.
    AddFromTree(w, L"li(si)(李思)");
    EXPECT_EQ(members::Rows(members::Of(w)), (std::vector<Row>{{L"li(si)", L"李思"}}));
    AddFromTree(w, L"lisi(李四)");  // not taken for the one before
    EXPECT_EQ(RequestsSince(mark), (std::vector<Entries>{Update(L"li(si)", L"Add"), Update(L"lisi", L"Add")}));
    AddFromTree(w, L"li(si)(李思)");
    EXPECT_EQ(Boxes().size(), 1u);  // and it is known as listed
}

TEST_F(MembersWindow, ADepartmentAddsItsUsersDepthFirstSkippingListedOnesSilently) {
    const HWND w = OpenSample();
    ASSERT_EQ(AnswerMembers({{L"lisi", L"李四"}}), S_OK);
    const size_t mark = RequestCount();
    // The sub-department comes first: zhangsan is added, lisi is skipped as already listed, then
    // wangwu from the department itself. Unlike the add of a single user, a skipped one raises no
    // box.
    AddFromTree(w, L"研发部");
    EXPECT_EQ(members::Rows(members::Of(w)),
              (std::vector<Row>{{L"lisi", L"李四"}, {L"zhangsan", L"张三"}, {L"wangwu", L"王五"}}));
    EXPECT_EQ(RequestsSince(mark), (std::vector<Entries>{Update(L"zhangsan", L"Add"), Update(L"wangwu", L"Add")}));
    EXPECT_TRUE(Boxes().empty());

    AddFromTree(w, L"部门架构");  // the root: everyone not listed yet
    EXPECT_EQ(members::Rows(members::Of(w)),
              (std::vector<Row>{{L"lisi", L"李四"},
                                {L"zhangsan", L"张三"},
                                {L"wangwu", L"王五"},
                                {L"zhaoliu", L"赵六"},
                                {L"li(si)", L"李思"},
                                {L"ceo", L"钱总"}}));
    // The mark was not moved, so this counts both adds: two requests from the department, then
    // zhaoliu, li(si) and ceo from the root.
    EXPECT_EQ(RequestsSince(mark).size(), 2u + 3u);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(MembersWindow, TheQueryRootAddsEveryResult) {
    const HWND w = OpenSample();
    // The text matches anywhere in an account, so zhaoliu is found as well as lisi and li(si). The
    // results keep the order of the organisation, and the rows follow it.
    ui::SetText(w, IDC_MEMBERS_TREE_SEARCH, L"li");
    ui::Click(w, IDC_MEMBERS_QUERY);
    const size_t mark = RequestCount();
    AddFromTree(w, L"查询结果");
    EXPECT_EQ(members::Rows(members::Of(w)),
              (std::vector<Row>{{L"lisi", L"李四"}, {L"zhaoliu", L"赵六"}, {L"li(si)", L"李思"}}));
    EXPECT_EQ(RequestsSince(mark).size(), 3u);
}

TEST_F(MembersWindow, DoubleClicksAddAUserAndOnlyOpenOrCloseADepartment) {
    const HWND w = OpenSample();
    const HWND t = tree::Of(w);
    const size_t mark = RequestCount();
    const HTREEITEM dept = tree::Find(t, L"研发部");
    tree::Select(t, dept);
    // Read after the selection, so that a change seen below comes from the double click and not
    // from selecting the item.
    const bool wasOpen = tree::Expanded(t, dept);
    tree::DoubleClick(t, dept);
    EXPECT_NE(tree::Expanded(t, dept), wasOpen);  // the tree's own double click still works
    EXPECT_EQ(RequestCount(), mark);
    EXPECT_TRUE(members::Rows(members::Of(w)).empty());

    const HTREEITEM user = tree::Find(t, L"ceo(钱总)");
    tree::Select(t, user);
    tree::DoubleClick(t, user);
    EXPECT_EQ(members::Rows(members::Of(w)), (std::vector<Row>{{L"ceo", L"钱总"}}));
    EXPECT_EQ(RequestsSince(mark), std::vector<Entries>{Update(L"ceo", L"Add")});

    // The row is selected first, because removing acts on the selected row.
    members::Select(members::Of(w), 0);
    members::DoubleClick(members::Of(w), 0);  // a double click on a row removes it
    EXPECT_TRUE(members::Rows(members::Of(w)).empty());
    EXPECT_EQ(RequestsSince(mark).back(), Update(L"ceo", L"Del"));
}

TEST_F(MembersWindow, NotEditableNothingChangesButSearchQueryAndRefreshWork) {
    // No role is written, so the window opens read-only. Rows are still filled from the answer:
    // the right to edit governs changes made by the user, not what the server reports.
    const HWND w = OpenSample(false);
    ASSERT_EQ(AnswerMembers({{L"ceo", L"钱总"}, {L"wangwu", L"王五"}}), S_OK);
    const size_t mark = RequestCount();
    EXPECT_FALSE(ui::Enabled(w, IDC_MEMBERS_ADD));
    EXPECT_FALSE(ui::Enabled(w, IDC_MEMBERS_REMOVE));
    const HWND t = tree::Of(w);
    const HTREEITEM user = tree::Find(t, L"zhaoliu(赵六)");
    tree::Select(t, user);
    ui::Click(w, IDC_MEMBERS_ADD);  // a disabled button takes no click from the user; its handler refuses too
    // A double click does not pass through the buttons, so disabling them does not cover it. The
    // handlers have to refuse by themselves, here for the tree and below for the list.
    tree::DoubleClick(t, user);
    members::Select(members::Of(w), 1);
    members::DoubleClick(members::Of(w), 1);
    EXPECT_EQ(members::Rows(members::Of(w)), (std::vector<Row>{{L"ceo", L"钱总"}, {L"wangwu", L"王五"}}));
    EXPECT_EQ(RequestCount(), mark);

    // Row 1 was selected above, so the selection moving to row 0 shows that the search ran.
    ui::SetText(w, IDC_MEMBERS_LIST_SEARCH, L"钱");
    ui::Click(w, IDC_MEMBERS_FIND);
    EXPECT_EQ(members::Selected(members::Of(w)), 0);
    ui::SetText(w, IDC_MEMBERS_TREE_SEARCH, L"赵");
    ui::Click(w, IDC_MEMBERS_QUERY);
    EXPECT_EQ(tree::Dump(t), L"查询结果 1/1 +\n  zhaoliu(赵六) 3/3\n");
    ui::Click(w, IDC_MEMBERS_REFRESH);
    // The query had replaced the whole tree by its results; finding the department root again
    // shows that refreshing rebuilt it. The count below proves that none of the three actions sent
    // a request.
    EXPECT_NE(tree::Find(t, L"部门架构"), nullptr);
    EXPECT_EQ(RequestCount(), mark);
}

// --- removing -------------------------------------------------------------------------------

TEST_F(MembersWindow, RemovingWithoutASelectedRowDoesNothing) {
    const HWND w = OpenSample();
    const HWND list = members::Of(w);
    ASSERT_EQ(AnswerMembers({{L"ceo", L"钱总"}, {L"wangwu", L"王五"}}), S_OK);
    const size_t mark = RequestCount();
    ui::Click(w, IDC_MEMBERS_REMOVE);  // no row ever selected
    members::Select(list, 1);
    members::ClearSelection(list);  // the selection mark stays on the row
    // Makes sure the trap is set: the selection mark still names row 1 although no row is
    // selected. A remove that went by the mark would delete wangwu here.
    ASSERT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), 1);
    ui::Click(w, IDC_MEMBERS_REMOVE);
    EXPECT_EQ(members::Rows(list).size(), 2u);
    EXPECT_EQ(RequestCount(), mark);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(MembersWindow, RemovingSendsDelWithThatRowsAccountAndAsksNothing) {
    const HWND w = OpenSample();
    const HWND list = members::Of(w);
    ASSERT_EQ(AnswerMembers({{L"ceo", L"钱总"}, {L"li(si)", L"李思"}, {L"wangwu", L"王五"}}), S_OK);
    const size_t mark = RequestCount();
    // A middle row with a bracketed account: a remove that used a wrong index, or cut the account
    // at its bracket, would show in both the rows and the request.
    members::Select(list, 1);
    ui::Click(w, IDC_MEMBERS_REMOVE);
    EXPECT_EQ(members::Rows(list), (std::vector<Row>{{L"ceo", L"钱总"}, {L"wangwu", L"王五"}}));
    EXPECT_EQ(RequestsSince(mark), std::vector<Entries>{Update(L"li(si)", L"Del")});
    EXPECT_TRUE(Boxes().empty());
    AddFromTree(w, L"li(si)(李思)");  // no longer listed: added again, no box
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(RequestsSince(mark).back(), Update(L"li(si)", L"Add"));
}

TEST_F(MembersWindow, NewRowsLandAtTheEndAfterMixedAddsRemovesAndAnswers) {
    const HWND w = OpenSample();
    const HWND list = members::Of(w);
    // The rows go a, b; then a, b, ceo; then b, ceo once row 0 is removed; then b, ceo, wangwu;
    // then b, ceo once row 2 is removed. The second answer appends c and b without clearing the
    // list, so b is now listed twice.
    ASSERT_EQ(AnswerMembers({{L"a", L"甲"}, {L"b", L"乙"}}), S_OK);
    AddFromTree(w, L"ceo(钱总)");
    members::Select(list, 0);
    ui::Click(w, IDC_MEMBERS_REMOVE);
    AddFromTree(w, L"wangwu(王五)");
    members::Select(list, 2);
    ui::Click(w, IDC_MEMBERS_REMOVE);
    ASSERT_EQ(AnswerMembers({{L"c", L"丙"}, {L"b", L"乙"}}), S_OK);  // duplicates stay
    AddFromTree(w, L"市场部");
    EXPECT_EQ(members::Rows(list), (std::vector<Row>{{L"b", L"乙"},
                                                     {L"ceo", L"钱总"},
                                                     {L"c", L"丙"},
                                                     {L"b", L"乙"},
                                                     {L"zhaoliu", L"赵六"},
                                                     {L"li(si)", L"李思"}}));
    // One of two equal rows removed: the other still counts as listed.
    members::Select(list, 0);
    // Removes the first b and leaves ceo, c, b, zhaoliu, li(si). The window has to take account of
    // how often an account is listed; forgetting b at the first removal would let it be added once
    // more.
    ui::Click(w, IDC_MEMBERS_REMOVE);
    EXPECT_TRUE(Window()->IsListed(L"b"));
    // The remaining b has moved up to row 2. Once it goes, the account no longer counts as listed.
    members::Select(list, 2);
    ui::Click(w, IDC_MEMBERS_REMOVE);
    EXPECT_FALSE(Window()->IsListed(L"b"));
    EXPECT_EQ(members::Rows(list),
              (std::vector<Row>{{L"ceo", L"钱总"}, {L"c", L"丙"}, {L"zhaoliu", L"赵六"}, {L"li(si)", L"李思"}}));
    AddFromTree(w, L"lisi(李四)");
    EXPECT_EQ(members::Rows(list).back(), (Row{L"lisi", L"李四"}));
}

// --- searching the list ---------------------------------------------------------------------

TEST_F(MembersWindow, FindSelectsTheFirstMatchOfAccountAndNameJoined) {
    const HWND w = OpenSample();
    const HWND list = members::Of(w);
    ASSERT_EQ(AnswerMembers({{L"ceo", L"钱总"}, {L"zhangsan", L"张三"}, {L"wangwu", L"王五"}}), S_OK);
    // The cases run in order on one window and the selection carries over: the two that find
    // nothing expect row 2, which the search for 王五 selected. Adding or moving a case can change
    // what they expect.
    struct Case {
        const char* name;
        const wchar_t* text;
        int selected;
    };
    const Case cases[] = {
        {"empty text: the first row", L"", 0},
        {"the end of an account and the start of its name", L"san张", 1},
        {"a name", L"王五", 2},
        {"no match leaves the selection", L"不存在", 2},
        {"letter case counts", L"CEO", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Focus is put into the edit before each search, so that finding it on the list afterwards
        // is the work of this search and not of the one before.
        SetFocus(GetDlgItem(w, IDC_MEMBERS_LIST_SEARCH));
        ui::SetText(w, IDC_MEMBERS_LIST_SEARCH, c.text);
        SendMessageW(GetDlgItem(w, IDC_MEMBERS_FIND), BM_CLICK, 0, 0);
        ui::Pump();
        EXPECT_EQ(members::Selected(list), c.selected);
        // Whether a match is expected is read from the case's name, so the words "no match" and
        // "case" must stay in the names of cases that find nothing and out of the others.
        const bool matched = std::string(c.name).find("no match") == std::string::npos &&
                             std::string(c.name).find("case") == std::string::npos;
        EXPECT_EQ(GetFocus() == list, matched);
        if (matched) {
            // The focused row has to move with the selection; otherwise the arrow keys would carry
            // on from the old row.
            EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), c.selected);
        }
    }
}

TEST_F(MembersWindow, FindInAnEmptyListDoesNothing) {
    const HWND w = OpenSample();
    // The edit is empty, and empty text matches the first row, but here there is no first row to
    // select.
    ui::Click(w, IDC_MEMBERS_FIND);
    EXPECT_EQ(members::Selected(members::Of(w)), -1);
}

// --- the member-list answer -----------------------------------------------------------------

// A closed window keeps its place until the group's window is opened again; the answer then
// fills the new one, and the closed one goes.
TEST_F(MembersWindow, AfterClosingTheAnswerGoesToTheWindowOpenedAgain) {
    const HWND first = OpenSample();
    SendMessageW(first, WM_CLOSE, 0, 0);
    ui::Pump();
    ASSERT_TRUE(IsWindow(first));
    const HWND second = Open();
    ASSERT_NE(first, second);
    EXPECT_FALSE(IsWindow(first));
    ASSERT_EQ(AnswerMembers({{L"zhangsan", L"张三"}, {L"lisi", L"李四"}}), S_OK);
    EXPECT_EQ(members::Rows(members::Of(second)), (std::vector<Row>{{L"zhangsan", L"张三"}, {L"lisi", L"李四"}}));
}

TEST_F(MembersWindow, AnAnswerWithoutWindowOrWithoutListIsDropped) {
    ASSERT_EQ(AnswerMembers({{L"zhangsan", L"张三"}}), S_OK);  // no window was ever opened
    const HWND w = OpenSample();
    // The read itself succeeds here but yields no list, which the handler accepts with S_OK. An
    // answer that lacks the key, further down, makes the read fail, and that result is passed on.
    // Neither touches the rows.
    refhost::Faults().Empty("IZEBCData::GetList", 1);  // the host has no list
    ASSERT_EQ(AnswerMembers({{L"zhangsan", L"张三"}}), S_OK);
    EXPECT_TRUE(members::Rows(members::Of(w)).empty());
    // No "Userlist" at all: the host's read fails and the event reports it, nothing more.
    EXPECT_NE(Answer(L"{\"Sender\":\"s\",\"Content\":\"GetInfoResult\",\"Action\":\"1002\",\"GroupID\":\"42\","
                     L"\"DataID\":1,\"DataCount\":0}"),
              S_OK);
    EXPECT_TRUE(members::Rows(members::Of(w)).empty());
    EXPECT_TRUE(Boxes().empty());
}

// The answer may come back inside the request (a host may deliver it at once): it lands in the
// window just made, never in an older one. An answer naming the older window's group fills that
// one, which asked for it; one naming a group no window shows is dropped.
TEST_F(MembersWindow, AMemberListAnswerFillsTheWindowOfItsOwnGroupEvenInsideTheRequest) {
    struct Case {
        const char* name;
        const wchar_t* group;  // what the answer names
        bool early;            // inside the opening's request, or once the window is open
        bool filled;
        bool olderFilled;
    };
    const Case cases[] = {
        {"early, the window's own group", L"42", true, true, false},
        {"early, another group", L"7", true, false, false},
        {"late, the window's own group", L"42", false, true, false},
        {"late, another group", L"7", false, false, false},
        {"late, the older window's group", L"8", false, false, true},
    };
    const std::vector<refhost::User> users = {{L"zhangsan", L"张三"}, {L"lisi", L"李四"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Role(true);
        SetOrganization(org::Company(Sample()));
        // Opened before the server callback is installed, so its own opening request is left
        // unanswered and its list is empty when the case begins.
        const HWND older = Open(zebc::kGroupObjectBase + 8);  // group 8
        ASSERT_TRUE(ui::Visible(older));
        if (c.early) {
            // The callback runs inside the sending of the request, so the answer arrives while
            // Open() is still at work and the new window is still hidden.
            host->Site().SetServer([&](const refhost::Request& request) {
                // Entry 3 is the action, and 1002 is the value the opening sends for the member
                // list. The size is checked first because requests with fewer entries would make
                // the index run past the end.
                if (request.entries.size() > 3 && request.entries[3].second == L"1002") {
                    EXPECT_EQ(Answer(refhost::MemberListAnswer(c.group, users)), S_OK);
                }
            });
        }
        const HWND w = Open();
        // The callback holds references to locals of this loop, so it is taken out as soon as the
        // opening is over and before the late answers are sent.
        host->Site().SetServer(nullptr);
        ASSERT_TRUE(ui::Visible(w));
        if (!c.early) {
            ASSERT_EQ(AnswerMembers(users, c.group), S_OK);
        }
        const std::vector<Row> filled = {{L"zhangsan", L"张三"}, {L"lisi", L"李四"}};
        EXPECT_EQ(members::Rows(members::Of(w)), c.filled ? filled : std::vector<Row>{});
        EXPECT_EQ(members::Rows(members::Of(older)), c.olderFilled ? filled : std::vector<Row>{});
        const Entries request{{L"Sender", L"alice"},
                              {L"Content", L"GetInfo"},
                              {L"groupID", L"42"},
                              {L"Aciton", L"1002"},
                              {L"GroupName", L""}};
        // The last request is still the opening's own: taking in an answer sends nothing further.
        EXPECT_EQ(RequestsSince(0).back(), request);
        // Both windows go before the next case, so that an answer there cannot reach a window left
        // over from this one.
        DestroyWindow(older);
        DestroyWindow(w);
        ui::Pump();
    }
}

// Enter: the template has no default button. In a search edit it runs that edit's search; in the
// tree and the list it does nothing; the window stays open. Escape and "关  闭" still close it.
TEST_F(MembersWindow, EnterSearchesFromEachSearchEditAndDoesNothingElsewhere) {
    struct Case {
        const char* name;
        int id;
        UINT key;
        bool open;
        const wchar_t* tree;  // null: the full tree, as built
        int selectedRow;
    };
    const wchar_t* const zhao = L"查询结果 1/1 +\n  zhaoliu(赵六) 3/3\n";
    const Case cases[] = {
        {"Enter in the tree's search edit runs the tree query", IDC_MEMBERS_TREE_SEARCH, VK_RETURN, true,
         zhao, -1},
        {"Enter in the list's search edit runs the list search", IDC_MEMBERS_LIST_SEARCH, VK_RETURN, true,
         nullptr, 1},
        {"Enter in the tree", IDC_MEMBERS_TREE, VK_RETURN, true, nullptr, -1},
        {"Enter in the list", IDC_MEMBERS_LIST, VK_RETURN, true, nullptr, -1},
        {"Escape in a search edit closes", IDC_MEMBERS_TREE_SEARCH, VK_ESCAPE, false, nullptr, -1},
        {"关  闭 closes", IDCANCEL, 0, false, nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HWND w = OpenSample();
        ASSERT_EQ(AnswerMembers({{L"ceo", L"钱总"}, {L"wangwu", L"王五"}}), S_OK);
        const std::wstring full = tree::Dump(tree::Of(w));
        // Both edits are filled in each case, so a key that ran the wrong search would show: the
        // tree would change to zhaoliu, or row 1 would be selected.
        ui::SetText(w, IDC_MEMBERS_TREE_SEARCH, L"赵");
        ui::SetText(w, IDC_MEMBERS_LIST_SEARCH, L"王五");
        const size_t requests = RequestCount();
        if (c.key) {
            ui::PressKey(w, c.id, c.key);
        } else {
            ui::Click(w, c.id);
        }
        // Closing hides the window without destroying it, so visibility is what tells the two
        // outcomes apart.
        EXPECT_EQ(ui::Visible(w), c.open);
        if (c.open) {
            EXPECT_EQ(tree::Dump(tree::Of(w)), c.tree ? std::wstring(c.tree) : full);
            EXPECT_EQ(members::Selected(members::Of(w)), c.selectedRow);
        }
        EXPECT_EQ(RequestCount(), requests);
        EXPECT_TRUE(Boxes().empty());
    }
}

// A whole department added by one click asks first when it would add more than 100 users;
// Cancel adds and sends nothing. Users already listed do not count.
TEST_F(MembersWindow, ADepartmentAddOfMoreThanAHundredUsersAsksFirst) {
    struct Case {
        const char* name;
        int users;   // in the department
        int listed;  // of them already in the list
        int answer;  // the box's button, 0: no box is expected
        int added;
    };
    // The limit is on users that would really be added, and exactly 100 passes without a question:
    // 150 less 60 listed is 90, no box; 150 less 49 is 101, and the box appears.
    const Case cases[] = {
        {"150 users, OK", 150, 0, IDOK, 150},
        {"150 users, Cancel", 150, 0, IDCANCEL, 0},
        {"100 users: no box", 100, 0, 0, 100},
        {"150 users of which 60 listed: 90, no box", 150, 60, 0, 90},
        {"150 users of which 49 listed: 101, OK", 150, 49, IDOK, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<refhost::User> users;
        // Numbering from 1 makes the expected ends easy to derive. With the first 49 listed, the
        // add runs from u50 to u150, which is 101 users.
        for (int i = 1; i <= c.users; ++i) users.push_back({L"u" + std::to_wstring(i), L"用户" + std::to_wstring(i)});
        Role(true);
        SetOrganization(org::Company(org::Dept(L"公司", {org::Dept(L"大部门", {}, users)}, {{L"ceo", L"钱总"}})));
        const HWND w = Open();
        ASSERT_EQ(AnswerMembers(std::vector<refhost::User>(users.begin(), users.begin() + c.listed)), S_OK);
        const size_t mark = RequestCount();
        // Boxes from earlier cases stay recorded, so the number before the click is the base for
        // the comparison.
        const size_t boxes = Boxes().size();
        if (c.answer) AnswerBoxes({c.answer});
        AddFromTree(w, L"大部门");
        if (c.answer) {
            ASSERT_EQ(Boxes().size(), boxes + 1);
            const ScriptedModal::Box& box = Boxes().back();
            EXPECT_EQ(box.owner, w);
            // The box names the number still to be added, not the size of the department: 101 in
            // the case with 49 users already listed.
            EXPECT_EQ(box.text, c.users - c.listed == 150 ? L"确定将 150 名用户加入本群？" : L"确定将 101 名用户加入本群？");
            EXPECT_EQ(box.caption, L"群插件");
            EXPECT_EQ(box.flags, UINT{MB_OKCANCEL | MB_ICONQUESTION});
        } else {
            EXPECT_EQ(Boxes().size(), boxes);
        }
        const std::vector<Row> rows = members::Rows(members::Of(w));
        ASSERT_EQ(rows.size(), static_cast<size_t>(c.listed + c.added));
        const std::vector<Entries> sent = RequestsSince(mark);
        ASSERT_EQ(sent.size(), static_cast<size_t>(c.added));
        // After Cancel nothing was sent, and front() or back() of an empty vector is undefined.
        if (c.added) {
            EXPECT_EQ(sent.front(), Update(L"u" + std::to_wstring(c.listed + 1), L"Add"));
            EXPECT_EQ(sent.back(), Update(L"u" + std::to_wstring(c.users), L"Add"));
            EXPECT_EQ(rows.back(), (Row{L"u" + std::to_wstring(c.users), L"用户" + std::to_wstring(c.users)}));
        }
        DestroyWindow(w);
        ui::Pump();
    }
}

// 30 Chinese characters typed, then pasted, into each search edit of the members window and of
// the board: the whole text is kept, not cut at the box's width.
TEST_F(MembersWindow, SearchEditsKeepThirtyChineseCharactersTypedOrPasted) {
    const std::wstring text = L"研发部前端组张三李四王五赵六钱七孙八周九吴十郑冯陈褚卫蒋沈韩";
    // Guards the test's own data: each of these characters is one wchar_t, so any other length
    // would mean that the literal was altered or read in the wrong encoding.
    ASSERT_EQ(text.size(), 30u);
    Role(true);
    SetOrganization(org::Company(Sample()));
    const HWND membersWindow = Open();
    const ComPtr<IZEBCGroupContext> group = refhost::MakeGroupContext(L"研发一组");
    ASSERT_EQ(Command(commands::kInfoShare, group.Get()), S_OK);
    ASSERT_TRUE(Module().InfoShareDlg());
    const HWND board = Module().InfoShareDlg()->m_hWnd;
    struct Case {
        const char* name;
        HWND window;
        int id;
    };
    const Case cases[] = {
        {"members: the tree's search", membersWindow, IDC_MEMBERS_TREE_SEARCH},
        {"members: the list's search", membersWindow, IDC_MEMBERS_LIST_SEARCH},
        {"board: title", board, IDC_INFOSHARE_FIND_TITLE},
        {"board: content", board, IDC_INFOSHARE_FIND_CONTENT},
        {"board: publisher", board, IDC_INFOSHARE_FIND_PUBLISHER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HWND edit = GetDlgItem(c.window, c.id);
        ui::SetText(c.window, c.id, L"");
        // Characters are sent one by one because an edit without automatic horizontal scrolling
        // refuses typed input once its width is full. Setting the text in one go would not show
        // that limit.
        for (const wchar_t ch : text) SendMessageW(edit, WM_CHAR, ch, 1);
        EXPECT_EQ(ui::Text(c.window, c.id), text);

        ui::SetText(c.window, c.id, L"");
        // The clipboard has to be opened and emptied before data is placed on it; emptying also
        // makes this window its owner.
        ASSERT_TRUE(OpenClipboard(c.window));
        EmptyClipboard();
        // SetClipboardData wants movable global memory, and CF_UNICODETEXT must end with a null:
        // 31 characters of 2 bytes, 62 bytes in all.
        const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
        ASSERT_TRUE(memory);
        memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        GlobalUnlock(memory);
        // On success the system owns the memory, so it is not freed here.
        ASSERT_TRUE(SetClipboardData(CF_UNICODETEXT, memory));
        // Closed before the paste, because the edit opens the clipboard itself to handle WM_PASTE.
        CloseClipboard();
        SendMessageW(edit, WM_PASTE, 0, 0);
        EXPECT_EQ(ui::Text(c.window, c.id), text);
    }
}

}  // namespace
