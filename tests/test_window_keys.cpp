// The keyboard in the module's windows as it arrives through the host's message loop (which
// knows nothing of our dialogs). Enter: in the multi-line edits whose text goes out as typed it
// starts a new line, in the single-line edits it confirms; on the board it starts a new message,
// except while one is being written. Tab reaches every focusable control in template order;
// Space and Enter press the focused button; the board's pop-up menu opens from the keyboard; the
// members window adds and removes what the keyboard selected.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "groupwin/CreateGroupDlg.h"
#include "groupwin/GroupInfoDlg.h"
#include "infoshare/InfoShareDlg.h"
#include "module/CommandTable.h"
#include "refhost/Data.h"
#include "res/resource.h"
#include "support/DllModuleFixture.h"
#include "support/MembersFixture.h"
#include "support/MenuPresser.h"
#include "support/SampleAnswers.h"
#include "support/ScriptedModal.h"
#include "support/WindowFixture.h"
#include "winread/WinRead.h"

using Entries = std::vector<refhost::TextEntry>;

namespace {

class CreateGroupKeys : public WindowFixture {
protected:
    HWND Open() {
        EXPECT_EQ(Command(commands::kCreateGroup), S_OK);
        return Module().CreateGroupDlg() ? Module().CreateGroupDlg()->m_hWnd : nullptr;
    }
};

class GroupInfoKeys : public WindowFixture {
protected:
    HWND Open() {
        EXPECT_EQ(Answer(kInfoAnswer), S_OK);
        return Module().GroupInfoDlg() ? Module().GroupInfoDlg()->m_hWnd : nullptr;
    }
};

// The description goes out exactly as typed, line breaks included: Enter there starts a new line
// and sends nothing; Enter in the name still confirms.
TEST_F(CreateGroupKeys, EnterInTheDescriptionStartsANewLineAndEnterInTheNameConfirms) {
    const HWND w = Open();
    ui::SetText(w, IDC_CREATE_NAME, L"新群");
    ui::SetText(w, IDC_CREATE_DESCRIPTION, L"第一行");
    const size_t before = RequestCount();
    ui::PressKey(w, IDC_CREATE_DESCRIPTION, VK_RETURN);
    EXPECT_EQ(ui::Text(w, IDC_CREATE_DESCRIPTION), L"第一行\r\n");
    EXPECT_EQ(RequestCount(), before);
    EXPECT_TRUE(ui::Visible(w));

    ui::PressKey(w, IDC_CREATE_NAME, VK_RETURN);
    EXPECT_FALSE(ui::Visible(w));
    ASSERT_EQ(RequestCount(), before + 1);
    EXPECT_EQ(LastRequest().entries, (Entries{{L"Sender", L"alice"},
                                              {L"Content", L"CreateGroup"},
                                              {L"GroupName", L"新群"},
                                              {L"GroupInfo", L"第一行\r\n"}}));
}

// The notice every member reads and the description go out exactly as typed, line breaks
// included: Enter in either starts a new line and sends nothing; Enter in the name confirms.
TEST_F(GroupInfoKeys, EnterInTheNoticeAndDescriptionStartsANewLineAndEnterInTheNameConfirms) {
    Role(false, {L"42"});
    const size_t before = RequestCount();
    const HWND w = Open();
    for (const int id : {IDC_INFO_NOTICE, IDC_INFO_DESCRIPTION}) {
        SCOPED_TRACE(id);
        ui::PressKey(w, id, VK_RETURN);
        EXPECT_EQ(RequestCount(), before);
        EXPECT_TRUE(ui::Visible(w));
    }
    EXPECT_EQ(ui::Text(w, IDC_INFO_NOTICE), L"周五下午开会\r\n");
    EXPECT_EQ(ui::Text(w, IDC_INFO_DESCRIPTION), L"负责客户端\r\n");

    ui::PressKey(w, IDC_INFO_NAME, VK_RETURN);
    EXPECT_FALSE(ui::Visible(w));
    ASSERT_EQ(RequestCount(), before + 1);
    EXPECT_EQ(LastRequest().entries, (Entries{{L"Sender", L"alice"},
                                              {L"Content", L"SetGroupInfo"},
                                              {L"GroupID", L"42"},
                                              {L"GroupName", L"研发部"},
                                              {L"GroupMsg", L"周五下午开会\r\n"},
                                              {L"GroupInfo", L"负责客户端\r\n"}}));
}

// --- the information sharing board --------------------------------------------------------

class BoardKeys : public WindowFixture {
protected:
    HWND Open(bool super) {
        Role(super);
        const Microsoft::WRL::ComPtr<IZEBCGroupContext> context = refhost::MakeGroupContext(L"研发一组");
        EXPECT_EQ(Command(commands::kInfoShare, context.Get()), S_OK);
        const HWND w = Module().InfoShareDlg() ? Module().InfoShareDlg()->m_hWnd : nullptr;
        const std::wstring row =
            L"{\"Sender\":\"s\",\"Content\":\"GetInfoResult\",\"Action\":\"2003\",\"GroupID\":\"0\","
            L"\"DataID\":\"1\",\"GroupName\":\"研发一组\",\"Data\":{\"ID\":7,\"Msg_Title\":\"年终总结\","
            L"\"Msg_Content\":\"请各部门周五前提交。\",\"Msg_Memo\":\"行政部\",\"SubUser\":\"alice\","
            L"\"SubTime\":\"2026-12-24 09:30:00\"}}";
        EXPECT_EQ(Answer(row), S_OK);
        ListView_SetItemState(GetDlgItem(w, IDC_INFOSHARE_LIST), 0, LVIS_SELECTED,
                              LVIS_SELECTED);  // the pane shows it
        ui::Pump();
        return w;
    }
    static std::vector<std::wstring> Pane(HWND w) {
        return {
            ui::Text(w, IDC_INFOSHARE_TITLE), ui::Text(w, IDC_INFOSHARE_CONTENT),
            ui::Text(w, IDC_INFOSHARE_MEMO),  ui::Text(w, IDC_INFOSHARE_PUBLISHER),
            ui::Text(w, IDC_INFOSHARE_TIME),  ui::ReadOnly(w, IDC_INFOSHARE_TITLE) ? L"Viewing" : L"Editing"};
    }
};

// A message half written survives Enter in every edit of the window: nothing is emptied or sent.
TEST_F(BoardKeys, EnterWhileAMessageIsBeingWrittenKeepsItsText) {
    const HWND w = Open(true);
    ui::Click(w, IDOK);  // 新 增
    ui::SetText(w, IDC_INFOSHARE_TITLE, L"周会");
    ui::SetText(w, IDC_INFOSHARE_CONTENT, L"周五下午");
    ui::SetText(w, IDC_INFOSHARE_MEMO, L"三楼");
    const size_t before = RequestCount();
    for (const int id :
         {IDC_INFOSHARE_TITLE, IDC_INFOSHARE_CONTENT, IDC_INFOSHARE_MEMO, IDC_INFOSHARE_FIND_TITLE,
          IDC_INFOSHARE_FIND_CONTENT, IDC_INFOSHARE_FIND_PUBLISHER}) {
        SCOPED_TRACE(id);
        ui::PressKey(w, id, VK_RETURN);
        EXPECT_EQ(Pane(w), (std::vector<std::wstring>{L"周会", L"周五下午", L"三楼", L"alice()", L"", L"Editing"}));
    }
    EXPECT_EQ(RequestCount(), before);
    // The button itself still starts a new message.
    ui::Click(w, IDOK);
    EXPECT_EQ(Pane(w), (std::vector<std::wstring>{L"", L"", L"", L"alice()", L"", L"Editing"}));
}

TEST_F(BoardKeys, EnterWhileViewingStartsANewMessageForAnEditorAndDoesNothingForOthers) {
    const std::vector<std::wstring> shown{L"年终总结", L"请各部门周五前提交。", L"行政部", L"",
                                          L"12/24/2026 9:30 AM", L"Viewing"};
    for (const int id : {IDC_INFOSHARE_CONTENT, IDC_INFOSHARE_FIND_TITLE}) {
        SCOPED_TRACE(id);
        const HWND editor = Open(true);
        ASSERT_EQ(Pane(editor), shown);
        ui::PressKey(editor, id, VK_RETURN);
        EXPECT_EQ(Pane(editor), (std::vector<std::wstring>{L"", L"", L"", L"alice()", L"", L"Editing"}));

        const HWND reader = Open(false);
        ASSERT_EQ(Pane(reader), shown);
        ui::PressKey(reader, id, VK_RETURN);
        EXPECT_EQ(Pane(reader), shown);
        EXPECT_FALSE(ui::Enabled(reader, IDOK));
    }
}

// --- keys on whatever has the focus -----------------------------------------------------------

// A key as the keyboard gives it to the focused control (F10 as a system key), with Shift held
// when asked; pumped through the host's loop. Shift+F10 comes without its release: the pop-up
// menu it opens takes that in its own loop (the scripted menu of the tests has none), and a
// release reaching the window would open the window's menu.
void KeyOnFocus(UINT key, bool shift = false) {
    const HWND focus = GetFocus();
    BYTE state[256] = {};
    GetKeyboardState(state);
    state[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(state);
    const bool system = key == VK_F10;
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(focus, system ? WM_SYSKEYDOWN : WM_KEYDOWN, key, scan | 1);
    if (!system) PostMessageW(focus, WM_KEYUP, key, scan | 1 | (LPARAM{3} << 30));
    ui::Pump();
    state[VK_SHIFT] = 0;
    SetKeyboardState(state);
}

// Puts the focus on control id of window as Tab would.
void FocusOn(HWND window, int id) {
    SetForegroundWindow(window);
    SendMessageW(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(window, id)), TRUE);
    ui::Pump();
}

int FocusedId() { return GetFocus() ? GetDlgCtrlID(GetFocus()) : 0; }

// --- Tab through every window ---------------------------------------------------------------

class TabOrder;

struct TabCase {
    const char* name;
    std::function<HWND(TabOrder&)> open;
    std::vector<int> order;  // the focusable controls in template order
};

class TabOrder : public MembersFixture, public testing::WithParamInterface<TabCase> {
public:
    using ModuleFixture::Answer;
    using ModuleFixture::Command;
    using WindowFixture::Role;
    using MembersFixture::Open;
    using MembersFixture::SetOrganization;
};

HWND Newest(const wchar_t* caption) {
    const std::vector<HWND> found = ui::WindowsCaptioned(caption);
    return found.empty() ? nullptr : found.back();
}

std::vector<refhost::Department> SmallCompany() {
    return org::Company(org::Dept(L"星河科技", {}, {{L"zhangsan", L"张三"}, {L"lisi", L"李四"}}));
}

const TabCase kTabCases[] = {
    {"CreateGroup",
     [](TabOrder& t) {
         t.Command(commands::kCreateGroup);
         return Newest(L"创建群");
     },
     {IDOK, IDCANCEL, IDC_CREATE_NAME, IDC_CREATE_DESCRIPTION}},
    {"GroupInfo",
     [](TabOrder& t) {
         t.Role(false, {L"42"});
         t.Answer(kInfoAnswer);
         return Newest(L"群信息设置");
     },
     {IDOK, IDCANCEL, IDC_INFO_ID, IDC_INFO_NAME, IDC_INFO_NOTICE, IDC_INFO_DESCRIPTION}},
    {"ShareSettings",
     [](TabOrder& t) {
         t.Answer(kSettingsAnswer);
         return Newest(L"共享文件设置");
     },
     {IDOK, IDCANCEL, IDC_SHARE_SPACE_LIMIT, IDC_SHARE_SPACE_USED, IDC_SHARE_SPACE_FREE,
      IDC_SHARE_FILE_SIZE_LIMIT, IDC_SHARE_FILE_TYPES}},
    {"GroupNotice",
     [](TabOrder& t) {
         t.Answer(kNoticeAnswer);
         return Newest(L"群公告");
     },
     {IDCANCEL, IDC_NOTICE_TEXT}},
    {"GroupShare",
     [](TabOrder& t) {
         t.Command(commands::kGroupShare);
         return Newest(L"群共享");
     },
     {IDCANCEL, IDC_FILES_LIST, IDC_FILES_DOWNLOAD, IDC_FILES_DELETE, IDC_FILES_UPLOAD}},
    {"GroupMembers",
     [](TabOrder& t) {
         t.Role(false, {L"42"});
         t.SetOrganization(SmallCompany());
         return t.Open();
     },
     {IDCANCEL, IDC_MEMBERS_LIST, IDC_MEMBERS_TREE, IDC_MEMBERS_TREE_SEARCH, IDC_MEMBERS_LIST_SEARCH,
      IDC_MEMBERS_ADD, IDC_MEMBERS_REMOVE, IDC_MEMBERS_FIND, IDC_MEMBERS_QUERY, IDC_MEMBERS_REFRESH}},
    // "保 存" is disabled while a message is viewed: Tab passes it by.
    {"InfoShare",
     [](TabOrder& t) {
         t.Role(true);
         const Microsoft::WRL::ComPtr<IZEBCGroupContext> context = refhost::MakeGroupContext(L"研发一组");
         t.Command(commands::kInfoShare, context.Get());
         return Newest(L"信息共享");
     },
     {IDOK, IDCANCEL, IDC_INFOSHARE_LIST, IDC_INFOSHARE_TITLE, IDC_INFOSHARE_CONTENT, IDC_INFOSHARE_MEMO,
      IDC_INFOSHARE_FIND_TITLE, IDC_INFOSHARE_FIND_CONTENT, IDC_INFOSHARE_FROM, IDC_INFOSHARE_FIND_PUBLISHER,
      IDC_INFOSHARE_TO, IDC_INFOSHARE_QUERY}},
};

// From the first focusable control, Tab visits every other one in template order and comes back
// to the first; Shift+Tab goes the same way back.
TEST_P(TabOrder, TabReachesEveryControlInTemplateOrderAndShiftTabGoesBack) {
    const TabCase& c = GetParam();
    const HWND w = c.open(*this);
    ASSERT_TRUE(ui::Visible(w));
    FocusOn(w, c.order.front());
    ASSERT_EQ(FocusedId(), c.order.front());
    std::vector<int> forward{FocusedId()};
    for (size_t i = 0; i < c.order.size(); ++i) {
        KeyOnFocus(VK_TAB);
        forward.push_back(FocusedId());
    }
    std::vector<int> expected = c.order;
    expected.push_back(c.order.front());
    EXPECT_EQ(forward, expected);

    std::vector<int> backward{FocusedId()};
    for (size_t i = 0; i < c.order.size(); ++i) {
        KeyOnFocus(VK_TAB, true);
        backward.push_back(FocusedId());
    }
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(backward, expected);
}

INSTANTIATE_TEST_SUITE_P(EveryWindow, TabOrder, testing::ValuesIn(kTabCases),
                         [](const testing::TestParamInfo<TabCase>& info) { return std::string(info.param.name); });

// --- Space and Enter on the focused button ----------------------------------------------------

class ButtonKeys : public GroupInfoKeys {};

TEST_F(ButtonKeys, EnterOnTheFocusedCancelClosesWithoutSendingAndSpaceOnOkSends) {
    Role(false, {L"42"});
    const size_t before = RequestCount();
    HWND w = Open();
    FocusOn(w, IDCANCEL);
    KeyOnFocus(VK_RETURN);
    EXPECT_FALSE(ui::Visible(w));
    EXPECT_EQ(RequestCount(), before);

    w = Open();
    FocusOn(w, IDCANCEL);
    KeyOnFocus(VK_SPACE);
    EXPECT_FALSE(ui::Visible(w));
    EXPECT_EQ(RequestCount(), before);

    w = Open();
    FocusOn(w, IDOK);
    KeyOnFocus(VK_SPACE);
    EXPECT_FALSE(ui::Visible(w));
    ASSERT_EQ(RequestCount(), before + 1);
    EXPECT_EQ(LastRequest().entries[1], (refhost::TextEntry{L"Content", L"SetGroupInfo"}));
}

// --- the members window on the keyboard selection ---------------------------------------------

class MembersKeys : public MembersFixture {};

TEST_F(MembersKeys, ArrowKeysSelectAndSpaceOrEnterOnTheArrowButtonsAddAndRemove) {
    Role(false, {L"42"});
    SetOrganization(SmallCompany());
    const HWND w = Open();
    ASSERT_TRUE(ui::Visible(w));
    const size_t mark = RequestCount();
    // The tree: root "部门架构" (expanded), zhangsan(张三), lisi(李四).
    FocusOn(w, IDC_MEMBERS_TREE);
    KeyOnFocus(VK_HOME);
    KeyOnFocus(VK_DOWN);
    KeyOnFocus(VK_DOWN);
    FocusOn(w, IDC_MEMBERS_ADD);
    KeyOnFocus(VK_SPACE);  // ">>" adds lisi
    FocusOn(w, IDC_MEMBERS_TREE);
    KeyOnFocus(VK_UP);
    FocusOn(w, IDC_MEMBERS_ADD);
    KeyOnFocus(VK_RETURN);  // ">>" adds zhangsan
    EXPECT_EQ(members::Rows(members::Of(w)), (std::vector<members::Row>{{L"lisi", L"李四"}, {L"zhangsan", L"张三"}}));

    // The list: Down from nothing selects the first row; "<<" removes it.
    FocusOn(w, IDC_MEMBERS_LIST);
    KeyOnFocus(VK_HOME);
    FocusOn(w, IDC_MEMBERS_REMOVE);
    KeyOnFocus(VK_SPACE);
    EXPECT_EQ(members::Rows(members::Of(w)), (std::vector<members::Row>{{L"zhangsan", L"张三"}}));
    EXPECT_EQ(RequestsSince(mark), (std::vector<Entries>{Update(L"lisi", L"Add"), Update(L"zhangsan", L"Add"),
                                                         Update(L"lisi", L"Del")}));
}

// --- the board's pop-up menu from the keyboard ------------------------------------------------

// The context-menu key and Shift+F10 in the list open the menu under the selected row; what is
// chosen there acts as with the mouse. A reader gets no menu.
TEST_F(BoardKeys, TheContextMenuKeyAndShiftF10OpenTheMenuAtTheSelectedRow) {
    for (const bool shiftF10 : {false, true}) {
        SCOPED_TRACE(shiftF10 ? "Shift+F10" : "context-menu key");
        const HWND w = Open(true);
        const HWND list = GetDlgItem(w, IDC_INFOSHARE_LIST);
        FocusOn(w, IDC_INFOSHARE_LIST);
        ScriptedModal modal;
        modal.AnswerMenus({ID_INFOSHARE_MODIFY});  // 修 改
        if (shiftF10) {
            KeyOnFocus(VK_F10, true);
        } else {
            KeyOnFocus(VK_APPS);
        }
        ASSERT_EQ(modal.menus.size(), 1u);
        std::vector<std::wstring> items;
        for (const ScriptedModal::MenuItem& item : modal.menus[0].items) items.push_back(item.text);
        EXPECT_EQ(items, (std::vector<std::wstring>{L"新 增", L"修 改", L"删 除"}));
        EXPECT_EQ(modal.menus[0].owner, w);
        // At the row's bottom edge, inside the list.
        RECT row{};
        row.left = LVIR_BOUNDS;
        ASSERT_TRUE(SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row)));
        MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&row), 2);
        EXPECT_EQ(modal.menus[0].at.y, row.bottom);
        EXPECT_GE(modal.menus[0].at.x, row.left);
        EXPECT_LT(modal.menus[0].at.x, row.right);
        ui::Pump();
        EXPECT_EQ(Pane(w), (std::vector<std::wstring>{L"年终总结", L"请各部门周五前提交。", L"行政部", L"",
                                                       L"12/24/2026 9:30 AM", L"Editing"}));
    }

    const HWND reader = Open(false);
    FocusOn(reader, IDC_INFOSHARE_LIST);
    ScriptedModal modal;
    KeyOnFocus(VK_APPS);
    KeyOnFocus(VK_F10, true);
    EXPECT_TRUE(modal.menus.empty());
}

// --- real menus, through Plexaro.dll ---------------------------------------------------------

// The keys a menu's own loop takes, and those of the move loop the system menu's "Move" starts,
// are the menu's alone: Escape closes the menu and leaves the board open, the arrows move in the
// menu and leave the list's selection where it was, and "删 除" deletes the row the menu was
// opened on. The menus are the system's own (no scripted answerer reaches into the DLL); the
// keys go in one by one while their loop runs.
class MenuKeysInDll : public DllModuleFixture {
protected:
    void TearDown() override {
        // Closed and let go of with the module: the board goes with it.
        for (const HWND w : ui::WindowsCaptioned(L"信息共享")) SendMessageW(w, WM_CLOSE, 0, 0);
        ui::Pump();
        DllModuleFixture::TearDown();
    }
    HWND OpenBoardWithRows() {
        EXPECT_EQ(host->Site().FireDataReceived(L"{\"Sender\":\"s\",\"Content\":\"GetUserRole\",\"Super\":\"1\"}"), S_OK);
        const Microsoft::WRL::ComPtr<IZEBCGroupContext> context = refhost::MakeGroupContext(L"研发一组");
        EXPECT_EQ(host->Menu().Command(commands::kInfoShare, context.Get()), S_OK);
        for (const auto& [dataId, id, title] : {std::tuple{L"1", 7, L"年终总结"}, std::tuple{L"2", 8, L"放假安排"},
                                               std::tuple{L"2", 9, L"服务器维护"}}) {
            const std::wstring row =
                std::wstring(L"{\"Sender\":\"s\",\"Content\":\"GetInfoResult\",\"Action\":\"2003\",\"GroupID\":\"0\","
                             L"\"DataID\":\"") +
                dataId + L"\",\"GroupName\":\"研发一组\",\"Data\":{\"ID\":" + std::to_wstring(id) +
                L",\"Msg_Title\":\"" + title +
                L"\",\"Msg_Content\":\"内容\",\"Msg_Memo\":\"\",\"SubUser\":\"alice\",\"SubTime\":\"2026-12-24 09:30:00\"}}";
            EXPECT_EQ(host->Site().FireDataReceived(row.c_str()), S_OK);
        }
        ui::Pump();
        for (const HWND window : winread::ThreadWindows())
            if (winread::Text(window) == L"信息共享") return window;
        return nullptr;
    }
};

struct MenuOpening {
    const char* name;
    void (*open)(HWND board);
    bool boardMenu;  // the board's pop-up menu; otherwise the window's system menu
};

const MenuOpening kRightClick{"RightClick",
                              [](HWND w) {
                                  const HWND list = GetDlgItem(w, IDC_INFOSHARE_LIST);
                                  const RECT row = winread::RowLabelRect(list, 0);
                                  const LPARAM at = MAKELPARAM(row.left + 4, (row.top + row.bottom) / 2);
                                  PostMessageW(list, WM_RBUTTONDOWN, MK_RBUTTON, at);
                                  PostMessageW(list, WM_RBUTTONUP, 0, at);
                                  ui::Pump();
                              },
                              true};
const MenuOpening kContextKey{"ContextMenuKey", [](HWND) { KeyOnFocus(VK_APPS); }, true};
const MenuOpening kShiftF10{"ShiftF10", [](HWND) { KeyOnFocus(VK_F10, true); }, true};
// Alt+Space as the keyboard gives it: a system key with Alt held; its translation opens the menu.
const MenuOpening kAltSpace{"AltSpace",
                            [](HWND) {
                                const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(VK_SPACE, MAPVK_VK_TO_VSC)) << 16;
                                PostMessageW(GetFocus(), WM_SYSKEYDOWN, VK_SPACE, scan | 1 | (LPARAM{1} << 29));
                                ui::Pump();
                            },
                            false};

struct MenuKeysCase {
    const char* name;
    MenuOpening opening;
    std::vector<UINT> keys;
    std::vector<int> loops;                   // the loops the keys went into (MSGF_MENU, MSGF_SIZE)
    std::vector<refhost::TextEntry> request;  // what goes out; none when empty
};
void PrintTo(const MenuKeysCase& c, std::ostream* os) { *os << c.name; }

class MenuKeys : public MenuKeysInDll, public testing::WithParamInterface<MenuKeysCase> {};

TEST_P(MenuKeys, TheMenusKeysStayInTheMenuAndItsChoiceActsOnTheRowItWasOpenedOn) {
    const MenuKeysCase& c = GetParam();
    const HWND w = OpenBoardWithRows();
    ASSERT_TRUE(w);
    const HWND list = GetDlgItem(w, IDC_INFOSHARE_LIST);
    ASSERT_EQ(winread::RowCount(list), 3);
    FocusOn(w, IDC_INFOSHARE_LIST);
    ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ui::Pump();
    const size_t before = host->Requests().size();
    {
        MenuPresser presser(c.keys);
        c.opening.open(w);
        ui::Pump();
        EXPECT_EQ(presser.menusShown, 1);
        EXPECT_EQ(presser.loops, c.loops);
        if (c.opening.boardMenu) {
            EXPECT_EQ(presser.items, (std::vector<std::vector<std::wstring>>{{L"新 增", L"修 改", L"删 除"}}));
        }
    }
    EXPECT_TRUE(ui::Visible(w));
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    ASSERT_TRUE(GetGUIThreadInfo(GetCurrentThreadId(), &gui));
    EXPECT_EQ(gui.flags & (GUI_INMENUMODE | GUI_INMOVESIZE), 0u);  // every loop is over
    if (c.request.empty()) {
        EXPECT_EQ(host->Requests().size(), before);
        EXPECT_EQ(winread::SelectedRows(list), (std::vector<int>{0}));
        EXPECT_EQ(winread::RowCount(list), 3);
    } else {
        ASSERT_EQ(host->Requests().size(), before + 1);
        EXPECT_EQ(host->Requests().back().entries, c.request);
    }
}

// The code the move/size loop calls its message filters with (4; the headers do not name it).
constexpr int kMoveSizeLoop = 4;

const std::vector<refhost::TextEntry> kDeleteRow0{{L"Sender", L"alice"}, {L"Content", L"DelShareMsg"},
                                                 {L"GroupID", L""},      {L"GroupName", L"研发一组"},
                                                 {L"ID", L"7"}};

INSTANTIATE_TEST_SUITE_P(
    RealMenus, MenuKeys,
    testing::Values(
        // Down three times from no item: "删 除".
        MenuKeysCase{"RightClickEscape", kRightClick, {VK_ESCAPE}, {MSGF_MENU}, {}},
        MenuKeysCase{"RightClickArrowsEnter", kRightClick, {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, {MSGF_MENU}, kDeleteRow0},
        MenuKeysCase{"ContextMenuKeyEscape", kContextKey, {VK_ESCAPE}, {MSGF_MENU}, {}},
        MenuKeysCase{"ContextMenuKeyArrowsEnter", kContextKey, {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, {MSGF_MENU},
                     kDeleteRow0},
        MenuKeysCase{"ShiftF10Escape", kShiftF10, {VK_ESCAPE}, {MSGF_MENU}, {}},
        MenuKeysCase{"ShiftF10ArrowsEnter", kShiftF10, {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, {MSGF_MENU}, kDeleteRow0},
        // The system menu opens with its first item lit; Escape closes it, the second Escape leaves
        // the menu. Down, Enter: "Move", whose loop takes the arrows, and Enter ends it.
        MenuKeysCase{"AltSpaceEscape", kAltSpace, {VK_ESCAPE, VK_ESCAPE}, {MSGF_MENU}, {}},
        MenuKeysCase{"AltSpaceArrowsEnter", kAltSpace, {VK_DOWN, VK_RETURN, VK_LEFT, VK_DOWN, VK_RETURN},
                     {MSGF_MENU, kMoveSizeLoop}, {}}),
    [](const testing::TestParamInfo<MenuKeysCase>& info) { return std::string(info.param.name); });

}  // namespace
