// The information sharing board (command kInfoShare, answers kAnswerShareMsg), driven through its controls as
// a user's clicks and the server's rows arrive: the template, set-up, the pane and its modes, the requests,
// the list fill and failing host calls.
#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/ComError.h"
#include "framework/OpenWindow.h"
#include "infoshare/InfoShareDlg.h"
#include "module/CommandTable.h"
#include "refhost/Data.h"
#include "refhost/Faults.h"
#include "refhost/Organization.h"
#include "res/resource.h"
#include "support/DestroyAllDialogs.h"
#include "support/DllModuleFixture.h"
#include "support/PlexaroDll.h"
#include "support/ScriptedModal.h"
#include "support/WindowFixture.h"
#include "winread/WinRead.h"

using Microsoft::WRL::ComPtr;
using refhost::TextEntry;

namespace {

// Most tests open their board on this group, and RowAnswer names it unless told otherwise. The
// name has to match for a row to land: an answer that names another group is dropped by this
// board, as RowsFillTheListInTheOrderTheyArrive checks.
constexpr wchar_t kGroup[] = L"研发一组";
// Short names for the resource header's constants. The template test compares the controls with
// literal numbers instead, so a renumbered constant shows up there even though these aliases
// follow it without notice.
constexpr int kList = IDC_INFOSHARE_LIST, kTitle = IDC_INFOSHARE_TITLE, kContent = IDC_INFOSHARE_CONTENT,
              kMemo = IDC_INFOSHARE_MEMO, kPublisher = IDC_INFOSHARE_PUBLISHER, kTime = IDC_INFOSHARE_TIME,
              kSave = IDC_INFOSHARE_SAVE, kQuery = IDC_INFOSHARE_QUERY, kFindTitle = IDC_INFOSHARE_FIND_TITLE,
              kFindContent = IDC_INFOSHARE_FIND_CONTENT, kFindPublisher = IDC_INFOSHARE_FIND_PUBLISHER,
              kFrom = IDC_INFOSHARE_FROM, kTo = IDC_INFOSHARE_TO;

// One message as the server sends it.
struct Msg {
    // The only field that goes into the row as a number; the others are text. The list and the
    // requests show it as decimal text, so 7 is read back as L"7".
    LONG id;
    std::wstring title, content, memo, user, time;
};

const Msg kFirst{7, L"年终总结", L"请各部门周五前提交。", L"行政部", L"zhangsan", L"2026-12-24 09:30:00"};
const Msg kSecond{8, L"放假安排", L"元旦放假三天。", L"", L"alice", L"2026-12-28 17:05:12"};
// The odd one of the three: its account is not in the directory that SetUp installs, so its
// publisher cell is empty, and its date has no leading zeros and no time of day, which gives the
// short time "1/2".
const Msg kThird{9, L"服务器维护", L"周六上午暂停服务。", L"运维组", L"nobody", L"2026-1-2"};

// The answer carrying one row; skip leaves that key out of the row, so that its read fails.
std::wstring RowAnswer(const wchar_t* dataId, const Msg& m, const wchar_t* skip = L"",
                       const wchar_t* group = kGroup) {
    const ComPtr<IZEBCData> row = refhost::MakeData();
    // Compares the contents of skip and key, not the pointers, so a test can name the key to leave
    // out with a literal of its own.
    auto text = [&](const wchar_t* key, const std::wstring& value) {
        if (std::wstring_view(skip) != key) refhost::Put(row.Get(), key, std::wstring_view(value));
    };
    // The ID is checked apart from the text fields because it is stored as a number and cannot go
    // through the text helper.
    if (std::wstring_view(skip) != L"ID") refhost::Put(row.Get(), L"ID", m.id);
    text(L"Msg_Title", m.title);
    text(L"Msg_Content", m.content);
    text(L"Msg_Memo", m.memo);
    text(L"SubUser", m.user);
    text(L"SubTime", m.time);
    const ComPtr<IZEBCData> answer = refhost::MakeData();
    refhost::Put(answer.Get(), L"Sender", L"server");
    refhost::Put(answer.Get(), L"Content", L"GetInfoResult");
    refhost::Put(answer.Get(), L"Action", L"2003");
    refhost::Put(answer.Get(), L"GroupID", L"0");
    refhost::Put(answer.Get(), L"DataID", dataId);
    // The name decides which board takes the row; GroupID is the same for every answer built here.
    // RowsGoToTheBoardOfTheirGroup has two boards open and tells their rows apart by this entry
    // alone.
    refhost::Put(answer.Get(), L"GroupName", group);
    // Skipping "Data" leaves out the whole row record and not just one of its fields, so the
    // answer fails before any cell can be read.
    if (std::wstring_view(skip) != L"Data") refhost::Put(answer.Get(), L"Data", row.Get());
    return refhost::ToText(answer.Get());
}

using Cells = winread::Table;

// Every cell of the list, row by row, columns 0 to 6.
Cells ListCells(HWND w) { return winread::Rows(GetDlgItem(w, kList), 7); }

// The pane as the user sees it, with the ID a save would send.
struct Pane {
    std::wstring title, content, memo, publisher, time, msgId;
    std::string mode;  // "Viewing", "Editing", or "mixed" when the controls disagree
    // Compares all seven members, so one EXPECT_EQ on a Pane covers the texts, the ID a save would
    // send and the mode together. A member added to Pane is compared from then on in every
    // expectation.
    bool operator==(const Pane&) const = default;
};
// GoogleTest finds this through the namespace of Pane, so the two must stay in the same one;
// otherwise a failing comparison prints the object's bytes in place of its texts.
void PrintTo(const Pane& p, std::ostream* os) {
    auto narrow = [](const std::wstring& s) { return testing::PrintToString(s); };
    *os << "{" << narrow(p.title) << ", " << narrow(p.content) << ", " << narrow(p.memo) << ", "
        << narrow(p.publisher) << ", " << narrow(p.time) << ", id " << narrow(p.msgId) << ", " << p.mode << "}";
}

// Drives the board inside the test program, where the dialog object can be reached as well as its
// window. Dlg() follows the module's newest board, so a test with two boards open must keep the
// window handles itself. The helpers fall into two kinds: Press and what is built on it go through
// the message queue and pump it, while SelectRow and SetPicker send directly and have taken effect
// on return.
class Board : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // Names for two accounts, alice being the signed-in one. A row by zhangsan is therefore
        // listed under 张三, and one by an account missing here has an empty publisher cell.
        host->Root().SetUserDirectory(
            refhost::MakeUserDirectory({{L"alice", L"爱丽丝"}, {L"zhangsan", L"张三"}}));
    }

    // Command kInfoShare on the group, as the host's group menu gives it.
    HWND Open(const wchar_t* group = kGroup) {
        // S_OK is expected even when a host call fails during the opening. Such a failure shows in
        // what is returned instead: null if the group's name could not be read, or a window that
        // stayed hidden if its set-up broke off.
        const ComPtr<IZEBCGroupContext> context = refhost::MakeGroupContext(group);
        EXPECT_EQ(Command(commands::kInfoShare, context.Get()), S_OK);
        return Dlg() ? Dlg()->m_hWnd : nullptr;
    }
    // A borrowed pointer, null before the first opening. It follows the module's reference, so
    // fetch it again after another board has been opened and do not keep it.
    CInfoShareDlg* Dlg() { return Module().InfoShareDlg().get(); }
    // A row for kGroup. A dataId of exactly "1" empties the list before adding the row, any other
    // value appends, so a test that needs a known list starts with "1".
    HRESULT Row(const wchar_t* dataId, const Msg& m) { return Answer(RowAnswer(dataId, m)); }
    // A superuser's board with the three messages.
    HWND OpenWithRows() {
        // The role must be in place before the opening, because the right to edit is read once
        // while the board is set up. The list then holds the IDs 7, 8 and 9 in rows 0, 1 and 2.
        // The last pump lets the board turn the list's redraw back on before a test clicks or
        // measures anything.
        Role(true);
        const HWND w = Open();
        EXPECT_EQ(Row(L"1", kFirst), S_OK);
        EXPECT_EQ(Row(L"2", kSecond), S_OK);
        EXPECT_EQ(Row(L"2", kThird), S_OK);
        ui::Pump();
        return w;
    }

    // dlg: a window the module does not refer to; by default the module's newest.
    Pane PaneOf(HWND w, const CInfoShareDlg* dlg = nullptr) {
        if (!dlg) dlg = Dlg();
        // A mode counts only if all four controls agree on it. With a writable title and a
        // disabled 保 存, for example, both flags are false and the pane reads "mixed", which equals
        // no expected pane and so fails the comparison.
        const bool viewing = ui::ReadOnly(w, kTitle) && ui::ReadOnly(w, kContent) && ui::ReadOnly(w, kMemo) &&
                             !ui::Enabled(w, kSave);
        const bool editing = !ui::ReadOnly(w, kTitle) && !ui::ReadOnly(w, kContent) &&
                             !ui::ReadOnly(w, kMemo) && ui::Enabled(w, kSave);
        return {ui::Text(w, kTitle),     ui::Text(w, kContent), ui::Text(w, kMemo),
                ui::Text(w, kPublisher), ui::Text(w, kTime),    dlg->MsgID(),
                viewing ? "Viewing" : editing ? "Editing" : "mixed"};
    }

    // A press of a mouse button on the list, as the control gets it (it sends the notifications).
    static void Press(HWND w, POINT at, bool right) {
        const HWND list = GetDlgItem(w, kList);
        const LPARAM where = MAKELPARAM(at.x, at.y);
        // Both at once: the control tracks the button from the press until it goes up.
        PostMessageW(list, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, right ? MK_RBUTTON : MK_LBUTTON, where);
        // No button flag here: by the time a button-up message arrives, the button is no longer
        // held.
        PostMessageW(list, right ? WM_RBUTTONUP : WM_LBUTTONUP, 0, where);
        // Both presses are only queued until this runs. Tests that choose an item from the menu
        // pump once more after the press, because the chosen item arrives as a command message of
        // its own.
        ui::Pump();
    }
    static POINT RowPoint(HWND w, int row) {
        // A point just inside the row's label, at half its height: a label from 2 across and 20 to
        // 37 down gives (6, 28). The row must exist and be scrolled into view, or the press lands
        // elsewhere.
        const RECT r = winread::RowLabelRect(GetDlgItem(w, kList), row);
        return {r.left + 4, (r.top + r.bottom) / 2};
    }
    // Below the last of a few rows.
    static POINT EmptyPoint(HWND w) {
        // Eight pixels above the list's lower edge. This is empty only while the rows end above
        // it; in a list long enough to scroll, the press would hit a row.
        RECT r{};
        GetClientRect(GetDlgItem(w, kList), &r);
        return {r.left + 20, r.bottom - 8};
    }
    static void ClickRow(HWND w, int row) { Press(w, RowPoint(w, row), false); }
    // Selects a row the quick way; the control reports the change as a click would.
    static void SelectRow(HWND w, int row) {
        // State and mask name the same two bits, so the row's other state stays as it is. The
        // message is sent, not posted: the board has handled the change by the time this returns,
        // and no pump is needed.
        ListView_SetItemState(GetDlgItem(w, kList), row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    static void ClickEmpty(HWND w) { Press(w, EmptyPoint(w), false); }
    static void RightClickRow(HWND w, int row) { Press(w, RowPoint(w, row), true); }

    // Keep this static. The request cases call it through a Board& inside a test's lambda, which
    // C++ allows for a protected static member but refuses for a protected non-static one. Row is
    // not static, which is why the lambdas that need it capture this. An assertion failing in here
    // leaves only this helper; the test goes on.
    static void SetPicker(HWND w, int id, WORD year, WORD month, WORD day) {
        SYSTEMTIME t{};
        t.wYear = year;
        t.wMonth = month;
        t.wDay = day;
        // One minute before midnight: the queries must still send the plain date, so a picker set
        // to 5 January 2026 goes out as "2026-01-05" whatever the time of day it carries.
        t.wHour = 23;
        t.wMinute = 59;
        ASSERT_TRUE(SendMessageW(GetDlgItem(w, id), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t)));
    }
};

// --- the template --------------------------------------------------------------------------

struct ControlRow {
    // -1 marks the labels and group boxes that have no number of their own, and the comparison
    // skips nothing for them.
    int id;
    const wchar_t* kind;
    // Null means the text is not compared: the two date pickers show the current day, which
    // differs from run to run.
    const wchar_t* text;
    // right and bottom hold a size here, not an edge. The test adds left and top only after the
    // conversion to pixels.
    RECT units;  // left, top, width, height in dialog units
    // The state right after the opening by a user without the right to edit, which is why 新 增 and
    // 保 存 are expected disabled.
    bool enabled;
};

// What a control is, in the template's words, read from its class and style.
std::wstring KindOf(HWND control) {
    // The words are added in a fixed order, and the expected strings must use the same one: a
    // read-only edit that scrolls sideways is "edit read-only hscroll", not "edit hscroll
    // read-only".
    const std::wstring name = winread::ClassName(control);
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    // The dialog manager draws a template's border as a sunken client edge.
    const bool border = (style & WS_BORDER) || (GetWindowLongW(control, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    std::wstring kind;
    auto add = [&](bool on, const wchar_t* word) {
        if (on) kind += kind.empty() ? word : std::wstring(L" ") + word;
    };
    if (name == L"Button") {
        // Button types are numbers within the masked bits, not flags, and BS_PUSHBUTTON is 0.
        // Testing a type with a plain & would miss the push button and confuse types that share
        // bits, so the masked value is compared whole. SS_LEFT, also 0, is treated the same way
        // below.
        const LONG type = style & BS_TYPEMASK;
        add(type == BS_DEFPUSHBUTTON, L"default-button");
        add(type == BS_PUSHBUTTON, L"button");
        add(type == BS_GROUPBOX, L"groupbox");
    } else if (name == L"Static") {
        add((style & SS_TYPEMASK) == SS_LEFT, L"label");
        add((style & SS_TYPEMASK) == SS_RIGHT, L"right-label");
    } else if (name == L"Edit") {
        add(true, L"edit");
        add(style & ES_MULTILINE, L"multi-line");
        add(style & ES_READONLY, L"read-only");
        add(style & ES_AUTOHSCROLL, L"hscroll");
        add(style & WS_VSCROLL, L"vscroll-bar");
        add(style & ES_WANTRETURN, L"want-return");
        add(border, L"border");
    } else if (name == L"SysListView32") {
        add(true, L"list");
        add((style & LVS_TYPEMASK) == LVS_REPORT, L"report");
        add(style & LVS_SINGLESEL, L"single");
        add(border, L"border");
    } else if (name == L"SysDateTimePick32") {
        add(true, L"date");
        // DTS_SHORTDATEFORMAT is 0 as well: a picker is short exactly when none of the bits of the
        // other formats is set.
        add((style & (DTS_LONGDATEFORMAT | DTS_TIMEFORMAT | DTS_SHORTDATECENTURYFORMAT)) == DTS_SHORTDATEFORMAT,
            L"short");
        add(style & DTS_RIGHTALIGN, L"right-calendar");
        add(style & DTS_SHOWNONE, L"show-none");
    } else {
        // A class not handled above is reported by its name, so an unexpected control shows in the
        // failure message for what it is.
        kind = name;
    }
    return kind;
}

// Compares the live window with a table written out by hand, so a change to the template has to be
// made here too. The order of the table counts: controls are matched by position, and their
// numbers are checked only afterwards.
TEST_F(Board, TemplateAndColumnsReadBackFromTheRunningWindow) {
    const HWND w = Open();
    ASSERT_TRUE(ui::Visible(w));
    EXPECT_EQ(ui::Text(w), L"信息共享");
    const LONG style = GetWindowLongW(w, GWL_STYLE);
    // Of the three bits asked for, the caption and the system menu must be set and WS_CHILD clear,
    // which makes the board a top-level window.
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_CHILD), WS_CAPTION | WS_SYSMENU);
    // A dialog template's size is that of the client area, so it is compared with the client
    // rectangle and not with the window's, which includes the frame.
    RECT size{0, 0, 387, 235};
    MapDialogRect(w, &size);
    RECT client{};
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_STREQ(font.lfFaceName, L"MS Sans Serif");

    const ControlRow expected[] = {
        {1, L"default-button", L"新 增", {239, 199, 40, 14}, false},
        {2, L"button", L"关 闭", {336, 199, 40, 14}, true},
        {19005, L"list report single border", L"", {7, 41, 224, 176}, true},
        {-1, L"groupbox", L"详细信息", {236, 39, 144, 178}, true},
        {19007, L"button", L"保 存", {288, 199, 40, 14}, false},
        {-1, L"label", L"标 题：", {242, 51, 36, 9}, true},
        {19000, L"edit read-only hscroll", L"", {242, 61, 133, 13}, true},
        {-1, L"label", L"内 容：", {242, 80, 32, 9}, true},
        {19002, L"edit multi-line read-only vscroll-bar", L"", {242, 90, 133, 34}, true},
        {-1, L"label", L"备 注：", {242, 132, 34, 10}, true},
        {19003, L"edit multi-line read-only vscroll-bar", L"", {242, 143, 133, 24}, true},
        {-1, L"label", L"发布人：", {242, 173, 32, 9}, true},
        {-1, L"label", L"时  间：", {242, 186, 32, 11}, true},
        {19013, L"label", L"", {274, 173, 93, 8}, true},
        {19014, L"label", L"", {274, 186, 93, 9}, true},
        {-1, L"groupbox", L"", {7, 0, 373, 36}, true},
        {-1, L"right-label", L"标 题：", {14, 9, 29, 9}, true},
        {19004, L"edit hscroll border", L"", {44, 7, 92, 12}, true},
        {-1, L"right-label", L"内 容：", {145, 9, 28, 9}, true},
        {19006, L"edit hscroll border", L"", {174, 7, 156, 12}, true},
        {-1, L"right-label", L"时 间：", {146, 23, 28, 8}, true},
        {19017, L"date short right-calendar", nullptr, {174, 21, 62, 12}, true},
        {-1, L"right-label", L"发布人：", {9, 23, 34, 10}, true},
        {19018, L"edit hscroll border", L"", {44, 21, 92, 12}, true},
        {-1, L"label", L"至", {249, 24, 12, 8}, true},
        {19019, L"date short right-calendar", nullptr, {268, 21, 62, 12}, true},
        {19008, L"button", L"查  询", {334, 7, 42, 25}, true},
        {-1, L"label", L"说明：在信息列表中，群主、群管理员可以通过鼠标右键实现对记录的增、删、改功能。",
         {7, 221, 338, 9}, true},
    };
    // The children in template order, which is also the tab order.
    std::vector<HWND> children;
    for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (GetParent(c) == w) children.push_back(c);
    // Must hold before the loop, which reads the expected table by the index of the child.
    ASSERT_EQ(children.size(), std::size(expected));
    for (size_t i = 0; i < children.size(); ++i) {
        const ControlRow& e = expected[i];
        const HWND c = children[i];
        SCOPED_TRACE(testing::Message() << "control " << i << " (" << e.id << ")");
        // Only the low 16 bits are kept and read as signed, so a label's number compares as -1
        // whether it comes back as 65535 or as -1; numbers such as 19005 stay unchanged.
        EXPECT_EQ(static_cast<int>(static_cast<short>(GetDlgCtrlID(c))), e.id);
        EXPECT_EQ(KindOf(c), e.kind);
        if (e.text) {
            EXPECT_EQ(ui::Text(c), e.text);
        }
        // Position and size are converted each on its own, as the dialog manager does.
        RECT units = e.units;
        // At this point right and bottom are still width and height. Converting the edges instead
        // could be a pixel off: if 4 units were 6 pixels, a left of 7 gives 10.5, rounded to 11,
        // and a width of 373 gives 559.5, rounded to 560, together 571, while the edge at 380
        // gives 570.
        MapDialogRect(w, &units);
        units.right += units.left;
        units.bottom += units.top;
        RECT actual{};
        GetWindowRect(c, &actual);
        MapWindowPoints(nullptr, w, reinterpret_cast<POINT*>(&actual), 2);
        EXPECT_EQ(actual.left, units.left);
        EXPECT_EQ(actual.top, units.top);
        EXPECT_EQ(actual.right, units.right);
        EXPECT_EQ(actual.bottom, units.bottom);
        EXPECT_EQ(IsWindowEnabled(c) != FALSE, e.enabled);
        const bool tabStop = (GetWindowLongW(c, GWL_STYLE) & WS_TABSTOP) != 0;
        // The labels for publisher and time have numbers of their own because the board writes to
        // them, but they take no input, so the Tab key must pass them by.
        const bool focusable = e.id > 0 && e.id != kPublisher && e.id != kTime;
        EXPECT_EQ(tabStop, focusable);
    }

    const HWND list = GetDlgItem(w, kList);
    const DWORD extended = static_cast<DWORD>(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    const DWORD added = LVS_EX_GRIDLINES | LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT;
    // Only the three styles the board adds are checked, since the control may report others
    // besides.
    EXPECT_EQ(extended & added, added);
    struct Column {
        std::wstring header;
        int width;
        int subItem;
        bool operator==(const Column&) const = default;
    };
    std::vector<Column> columns;
    // Asks for columns until the list has no more, so a column too many shows up as a longer
    // vector in the comparison below.
    for (int i = 0;; ++i) {
        wchar_t text[64] = {};
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        col.pszText = text;
        col.cchTextMax = 64;
        if (!SendMessageW(list, LVM_GETCOLUMNW, i, reinterpret_cast<LPARAM>(&col))) break;
        columns.push_back({text, col.cx, col.iSubItem});
    }
    // These widths hold at 96 DPI. At 144 DPI the first three are 303, 120 and 75, which
    // test_scaling.cpp checks. The last four columns are as wide as nothing because they only
    // store what the pane shows of a row.
    EXPECT_EQ(columns, (std::vector<Column>{{L"标  题", 202, 0},
                                            {L"发布人", 80, 1},
                                            {L"时 间", 50, 2},
                                            {L"ID", 0, 3},
                                            {L"内容", 0, 4},
                                            {L"备注", 0, 5},
                                            {L"详细时间", 0, 6}}));
}

TEST_F(Board, NewStaysDisabledUntilInitBoardEnablesItForAnEditorAndNothingDisablesItAgain) {
    // Made without the module and without its set-up, to see the button as the template leaves it.
    // InitBoard with false as its last argument must then leave it alone.
    CInfoShareDlg* bare = fw::MakeDialog<CInfoShareDlg>();
    EXPECT_FALSE(ui::Enabled(bare->m_hWnd, IDOK));  // as created
    bare->InitBoard(nullptr, kGroup, false);
    EXPECT_FALSE(ui::Enabled(bare->m_hWnd, IDOK));
    DestroyWindow(bare->m_hWnd);

    const HWND w = OpenWithRows();
    ASSERT_TRUE(ui::Enabled(w, IDOK));
    ScriptedModal modal;
    // The answers are used up in order: the first right click gets 修 改, the second 删 除.
    modal.AnswerMenus({ID_INFOSHARE_MODIFY, ID_INFOSHARE_DELETE});
    ClickRow(w, 0);
    RightClickRow(w, 1);  // 修 改
    ui::Pump();
    ui::Click(w, kSave);
    ClickEmpty(w);
    ui::Click(w, kQuery);
    // The query has just emptied the list, so a row has to arrive again before there is anything
    // to click and delete.
    ASSERT_EQ(Row(L"1", kFirst), S_OK);
    ClickRow(w, 0);
    RightClickRow(w, 0);  // 删 除
    ui::Pump();
    // Without this check the test could pass with a menu that did not open, and so with the
    // button's state after 修 改 and 删 除 untested.
    EXPECT_EQ(modal.menus.size(), 2u);
    EXPECT_TRUE(ui::Enabled(w, IDOK));
    for (int id : {kFindTitle, kFindContent, kFindPublisher, kFrom, kTo, kQuery, IDCANCEL})
        EXPECT_TRUE(ui::Enabled(w, id)) << id;
}

// --- set-up and opening --------------------------------------------------------------------

TEST_F(Board, OpeningShowsTheWindowThenAsksForTheBoardAndNewFollowsTheSuperuserFlag) {
    struct Case {
        const char* who;
        bool super;
        std::vector<std::wstring> managed;
        bool canEdit;
    };
    const Case cases[] = {
        {"no role record", false, {}, false},
        {"superuser", true, {}, true},
        {"manager of a group but no superuser", false, {L"0", L"42"}, false},
    };
    // The order of the cases matters. The first needs a host that has not yet been given a role,
    // and each round ends by setting one, so "no role record" would mean something else further
    // down.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        if (c.super || !c.managed.empty()) Role(c.super, c.managed);
        bool shownAtSend = false;
        // The callback runs while the board is sending, so it records whether the window was
        // already visible at that moment. It refers to a variable of this round and is therefore
        // taken out again right after the opening.
        host->Site().SetServer([&](const refhost::Request&) { shownAtSend = Dlg() && ui::Visible(Dlg()->m_hWnd); });
        const size_t before = RequestCount();
        const HWND w = Open();
        host->Site().SetServer(nullptr);
        ASSERT_EQ(RequestCount(), before + 1);
        // The keys are compared letter for letter and in order, spelled as the board sends them.
        EXPECT_EQ(LastRequest().entries, (std::vector<TextEntry>{{L"Sender", L"alice"},
                                                                 {L"Content", L"GetInfo"},
                                                                 {L"groupID", L"0"},
                                                                 {L"Aciton", L"2003"},
                                                                 {L"GroupName", L"研发一组"}}));
        EXPECT_TRUE(shownAtSend);
        EXPECT_TRUE(ListCells(w).empty());
        EXPECT_EQ(ui::Enabled(w, IDOK), c.canEdit);
        EXPECT_EQ(PaneOf(w), (Pane{L"", L"", L"", L"", L"", L"", "Viewing"}));
        Role(false);
    }
}

TEST_F(Board, SetUpReadsTheUsersLabelAndPutsBothPickersAtToday) {
    struct Case {
        const char* what;
        std::vector<refhost::User> directory;
        const wchar_t* label;
    };
    const Case cases[] = {
        {"known account", {{L"alice", L"爱丽丝"}}, L"alice(爱丽丝)"},
        {"account the directory does not know", {{L"bob", L"鲍勃"}}, L"alice()"},
        {"known with an empty name", {{L"alice", L""}}, L"alice()"},
    };
    // Without the right to edit, 新 增 would stay disabled, and the publisher's label could not be
    // brought up in the pane.
    Role(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host->Root().SetUserDirectory(refhost::MakeUserDirectory(c.directory));
        // The date is read on both sides of the opening, and a picker may match either one, so a
        // run that crosses midnight between the two still passes.
        SYSTEMTIME before{}, after{};
        GetLocalTime(&before);
        const HWND w = Open();
        GetLocalTime(&after);
        for (int id : {kFrom, kTo}) {
            SYSTEMTIME shown{};
            ASSERT_EQ(SendMessageW(GetDlgItem(w, id), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&shown)),
                      GDT_VALID);
            const bool today = (shown.wYear == before.wYear && shown.wMonth == before.wMonth &&
                                shown.wDay == before.wDay) ||
                               (shown.wYear == after.wYear && shown.wMonth == after.wMonth && shown.wDay == after.wDay);
            EXPECT_TRUE(today) << id << ": " << shown.wYear << "-" << shown.wMonth << "-" << shown.wDay;
        }
        ui::Click(w, IDOK);  // 新 增 shows who publishes
        EXPECT_EQ(PaneOf(w), (Pane{L"", L"", L"", c.label, L"", L"", "Editing"}));
        // The next case sets up a board of its own: the command would bring this one forward.
        DestroyWindow(w);
        ui::Pump();
    }
}

TEST_F(Board, WithoutSiteTheWindowOpensButSendsNothingAndNeverShowsRows) {
    fw::WindowRef<CInfoShareDlg> newest;
    // Opened without the module, so the reference to the window lives in this test. InitBoard gets
    // no site but the right to edit, which leaves the buttons usable with no host behind them.
    CInfoShareDlg* dlg = fw::OpenWindow(newest, [](CInfoShareDlg& d) { d.InitBoard(nullptr, kGroup, true); });
    ASSERT_TRUE(dlg);
    const HWND w = dlg->m_hWnd;
    EXPECT_TRUE(ui::Visible(w));
    EXPECT_TRUE(ui::Enabled(w, IDOK));
    const size_t before = RequestCount();

    // A complete row, so that the exception expected below can come only from the missing root and
    // not from a key that could not be read.
    const ComPtr<IZEBCData> row = refhost::FromText(
        L"{\"ID\":1,\"Msg_Title\":\"t\",\"Msg_Content\":\"c\",\"Msg_Memo\":\"m\",\"SubUser\":\"alice\","
        L"\"SubTime\":\"2026-12-24\"}");
    try {
        // Called directly on the dialog, not through the module's event, so the exception reaches
        // the test. It must come before a row is inserted: the list is checked to be empty
        // afterwards.
        dlg->OnShareMsgData(L"1", kGroup, row);
        ADD_FAILURE() << "a row was added without a root";
    } catch (const fw::ComError& e) {
        EXPECT_EQ(e.hr(), E_POINTER);
    }
    EXPECT_TRUE(ListCells(w).empty());

    ui::Click(w, kQuery);
    ui::Click(w, IDOK);
    ui::SetText(w, kTitle, L"标题");
    ui::Click(w, kSave);
    EXPECT_EQ(RequestCount(), before);
    // With no account and no name to read, the publisher's label shrinks to its brackets. The
    // typed title staying in place is the visible difference from a save that went out, which
    // empties the pane.
    EXPECT_EQ(PaneOf(w, dlg), (Pane{L"标题", L"", L"", L"()", L"", L"", "Editing"}));  // kept: nothing was sent
    newest.reset();
    DestroyWindow(w);
}

// Every host call of the opening, failing in turn: the command ends there, nothing reaches the
// host, and a window whose set-up failed stays hidden.
TEST_F(Board, AFailingHostCallAtEachStepOfTheOpeningEndsTheCommand) {
    // Resetting the faults comes after the directory and the role are set, so the recorded calls
    // and the count for FailNth both start with the opening itself. With failAt 0 nothing fails,
    // which gives the clean run to compare with.
    auto run = [&](int failAt) {
        host->Root().SetUserDirectory(refhost::MakeUserDirectory({{L"alice", L"爱丽丝"}}));
        Role(true);
        refhost::Faults().Reset();
        if (failAt) refhost::Faults().FailNth(failAt, E_UNEXPECTED);
        return Open();
    };
    const size_t requestsBefore = RequestCount();
    ASSERT_TRUE(ui::Visible(run(0)));
    const std::vector<std::string> clean = Calls();
    // The loop below depends on this order. Index 0 reads the group, 1 is the superuser check, 2
    // to 6 set the window up, and 7 to 14 build and send the request after the window is shown. A
    // host call added to the opening moves these borders, and the 7 in the loop has to move with
    // them.
    ASSERT_EQ(clean, (std::vector<std::string>{
                         "IZEBCGroupContext::GetGroupName", "IZEBCData::GetString", "IZEBCModuleSite::GetRoot",
                         "IZEBCRoot::GetAccount", "IZEBCRoot::GetUserDirectory", "IZEBCUserDirectory::FindUser",
                         "IZEBCUser::GetName", "IZEBCRoot::CreateData", "IZEBCRoot::GetAccount",
                         "IZEBCData::SetString", "IZEBCData::SetString", "IZEBCData::SetString",
                         "IZEBCData::SetString", "IZEBCData::SetString", "IZEBCModuleSite::SendData"}));
    ASSERT_EQ(RequestCount(), requestsBefore + 1);

    for (size_t i = 0; i < clean.size(); ++i) {
        SCOPED_TRACE("failing call " + std::to_string(i + 1) + ": " + clean[i]);
        // A fresh module for each failing call, so that no window, role or request of the round
        // before can affect this one.
        DestroyAllDialogs();
        ui::Pump();
        Restart();
        LoadOrFail();
        // Counted after the load, so that whatever loading sends is left out.
        const size_t before = RequestCount();
        const HWND w = run(static_cast<int>(i + 1));
        if (i == 1) {
            // The superuser check traps its own failure: no right to edit, and the board goes on.
            EXPECT_TRUE(ui::Visible(w));
            EXPECT_FALSE(ui::Enabled(w, IDOK));
            EXPECT_EQ(RequestCount(), before + 1);
            continue;
        }
        EXPECT_EQ(RequestCount(), before);
        // The failing call is recorded too, hence one more than the index: with i = 2 the list
        // ends at the third call, GetRoot. A longer list would mean the board went on after the
        // failure.
        EXPECT_EQ(Calls(), std::vector<std::string>(clean.begin(), clean.begin() + static_cast<long>(i) + 1));
        if (i == 0) {
            EXPECT_FALSE(w);  // no group, no window
        } else if (i < 7) {
            ASSERT_TRUE(w);
            EXPECT_TRUE(IsWindow(w));
            EXPECT_FALSE(IsWindowVisible(w));  // set up halfway: never shown
        } else {
            EXPECT_TRUE(ui::Visible(w));  // the request failed after showing
        }
    }
}

// --- the pane and its modes ----------------------------------------------------------------

// The pane showing each message.
// The pane shows the time in the user's locale (en-US here); the hidden column keeps it as sent.
const Pane kFirstShown{L"年终总结", L"请各部门周五前提交。", L"行政部", L"张三", L"12/24/2026 9:30 AM", L"7", "Viewing"};
const Pane kSecondShown{L"放假安排", L"元旦放假三天。", L"", L"爱丽丝", L"12/28/2026 5:05 PM", L"8", "Viewing"};
const Pane kEmpty{L"", L"", L"", L"", L"", L"", "Viewing"};
// What 新 增 leaves: empty fields that can be written to, the signed-in user as publisher, and no
// ID, so that a save adds a message and does not change one.
const Pane kNew{L"", L"", L"", L"alice(爱丽丝)", L"", L"", "Editing"};

// Takes a copy, so the shared constants above keep their Viewing mode for the other cases.
Pane Editing(Pane p) {
    p.mode = "Editing";
    return p;
}

TEST_F(Board, PaneTransitions) {
    // One row of the transition table: bring the pane into a state, check that state, run the
    // event, then compare the pane and count what the event caused.
    struct Case {
        const char* event;
        std::function<void(Board&, HWND)> before;  // brings the pane into its state before
        Pane paneBefore;
        std::function<void(Board&, HWND, ScriptedModal&)> event_;
        Pane paneAfter;
        // The counts cover the event alone, not the steps leading up to it. The members from here
        // on have defaults, so a case spells them out only as far as the last one that differs.
        size_t menus = 0;
        size_t boxes = 0;
        size_t requests = 0;
        bool canEdit = true;
        // Every case starts with two rows. The ones that send a request expect 0, because the list
        // is emptied before sending and no server answers here.
        size_t rowsAfter = 2;
    };
    auto none = [](Board&, HWND) {};
    auto firstShown = [](Board&, HWND w) { SelectRow(w, 0); };
    auto newMessage = [](Board&, HWND w) { ui::Click(w, IDOK); };
    auto newOnFirst = [](Board&, HWND w) {
        SelectRow(w, 0);
        ui::Click(w, IDOK);  // the row stays selected, the pane is emptied
    };
    auto modifyFirst = [](Board&, HWND w) {
        SelectRow(w, 0);
        // The menu item's number is 88812, but a command message carries only 16 bits of it: 88812
        // - 65536 = 23276. Sending it directly reaches Editing without opening a menu, which
        // matters because the scripted menu is installed only after this step.
        SendMessageW(w, WM_COMMAND, 23276, 0);  // 修 改, as the menu delivers it
    };
    auto menu = [](UINT item) {
        return [item](Board&, HWND w, ScriptedModal& m) {
            // The answer has to be queued before the right click, since the menu opens while the
            // press is being handled.
            m.AnswerMenus({item});
            RightClickRow(w, 0);
            ui::Pump();
        };
    };
    // The menu opens on the empty area as well, so these cases count one menu. With no row
    // selected, 修 改 and 删 除 must then do nothing.
    auto menuOnNothing = [](UINT item) {
        return [item](Board&, HWND w, ScriptedModal& m) {
            m.AnswerMenus({item});
            Press(w, EmptyPoint(w), true);
            ui::Pump();
        };
    };
    // Only a title with no characters at all is refused, with a message box and the pane left as
    // it was. A single character goes out, and so does a title of three spaces; both empty the
    // pane.
    auto title = [](std::wstring text) {
        return [text](Board&, HWND w, ScriptedModal&) {
            ui::SetText(w, kTitle, text);
            ui::Click(w, kSave);
        };
    };
    // The panes after a request differ. 保 存 leaves an empty pane in Editing without an ID, 删 除 an
    // empty one in Viewing that still holds the deleted row's ID 7, and 查  询 does not touch the
    // pane at all.
    const Case cases[] = {
        {"click on a row", none, kEmpty, [](Board&, HWND w, ScriptedModal&) { ClickRow(w, 1); },
         kSecondShown},
        {"click on another row while editing", modifyFirst, Editing(kFirstShown),
         [](Board&, HWND w, ScriptedModal&) { ClickRow(w, 1); }, kSecondShown},
        {"click on the empty area of a list with rows", firstShown, kFirstShown,
         [](Board&, HWND w, ScriptedModal&) { ClickEmpty(w); }, kEmpty},
        {"click on the empty area while writing", newMessage, kNew,
         [](Board&, HWND w, ScriptedModal&) { ClickEmpty(w); }, kEmpty},
        {"right click on the shown row, choosing nothing", modifyFirst, Editing(kFirstShown),
         [](Board&, HWND w, ScriptedModal&) { RightClickRow(w, 0); }, kFirstShown, 1},
        {"right click without the right to edit", firstShown, kFirstShown,
         [](Board&, HWND w, ScriptedModal&) { RightClickRow(w, 0); }, kFirstShown, 0, 0, 0, false},
        {"新 增 button", firstShown, kFirstShown, [](Board&, HWND w, ScriptedModal&) { ui::Click(w, IDOK); },
         kNew},
        {"新 增 button while writing", newMessage, kNew,
         [](Board&, HWND w, ScriptedModal&) {
             ui::SetText(w, kTitle, L"写了一半");
             ui::Click(w, IDOK);
         },
         kNew},
        {"新 增 from the menu", firstShown, kFirstShown, menu(ID_INFOSHARE_NEW), kNew, 1},
        {"修 改 with a selected row", firstShown, kFirstShown, menu(ID_INFOSHARE_MODIFY),
         Editing(kFirstShown), 1},
        {"修 改 without a selected row", none, kEmpty, menuOnNothing(ID_INFOSHARE_MODIFY), kEmpty, 1},
        {"删 除 without a selected row", none, kEmpty, menuOnNothing(ID_INFOSHARE_DELETE), kEmpty, 1},
        {"保 存 with an empty title", newMessage, kNew, title(L""), kNew, 0, 1},
        {"保 存 with a one-character title", newMessage, kNew, title(L"会"), kNew, 0, 0, 1, true, 0},
        {"保 存 with a title of spaces", modifyFirst, Editing(kFirstShown), title(L"   "),
         Pane{L"", L"", L"", L"alice(爱丽丝)", L"", L"", "Editing"}, 0, 0, 1, true, 0},
        {"修 改 right after 新 增 on the still-selected row", newOnFirst, Pane{kNew},
         menu(ID_INFOSHARE_MODIFY), Editing(kFirstShown), 1},
        {"删 除 with a selected row", firstShown, kFirstShown, menu(ID_INFOSHARE_DELETE),
         Pane{L"", L"", L"", L"alice(爱丽丝)", L"", L"7", "Viewing"}, 1, 0, 1, true, 0},
        {"查  询", modifyFirst, Editing(kFirstShown),
         [](Board&, HWND w, ScriptedModal&) { ui::Click(w, kQuery); }, Editing(kFirstShown), 0, 0, 1, true,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        Role(c.canEdit);
        const HWND w = Open();
        ASSERT_EQ(Row(L"1", kFirst), S_OK);
        ASSERT_EQ(Row(L"2", kSecond), S_OK);
        ui::Pump();
        c.before(*this, w);
        // An assertion, because an event started from the wrong state would say nothing about the
        // transition.
        ASSERT_EQ(PaneOf(w), c.paneBefore);
        const size_t requests = RequestCount();
        // Installed only now, so the steps that prepare the pane must not open a menu or a message
        // box.
        ScriptedModal modal;
        c.event_(*this, w, modal);
        EXPECT_EQ(PaneOf(w), c.paneAfter);
        EXPECT_EQ(modal.menus.size(), c.menus);
        ASSERT_EQ(modal.boxes.size(), c.boxes);
        // The empty title is the one reason for a box in these cases, so its text, caption and
        // owner can be checked for all of them in one place.
        for (const ScriptedModal::Box& box : modal.boxes) {
            EXPECT_EQ(box.owner, w);
            EXPECT_EQ(box.text, L"标题不能为空!");
            EXPECT_EQ(box.caption, L"提示");
            EXPECT_EQ(box.flags, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
        }
        EXPECT_EQ(RequestCount(), requests + c.requests);
        EXPECT_EQ(ListCells(w).size(), c.rowsAfter);
        Role(false);
        // The next case opens a board of its own: the command would bring this one forward.
        DestroyWindow(w);
        ui::Pump();
    }
}

TEST_F(Board, TheMenuOffersThreeItemsAtTheCursorOwnedByTheWindow) {
    const HWND w = OpenWithRows();
    ScriptedModal modal;
    POINT cursor{};
    // The presses are posted with coordinates and do not move the real mouse cursor. The menu is
    // therefore expected where the cursor was, not at the row.
    GetCursorPos(&cursor);
    RightClickRow(w, 2);
    ASSERT_EQ(modal.menus.size(), 1u);
    const ScriptedModal::Menu& menu = modal.menus[0];
    EXPECT_EQ(menu.owner, w);
    EXPECT_TRUE(menu.flags & TPM_RIGHTBUTTON);
    // Without this flag the choice comes back as a command message and not as a return value,
    // which is why tests pump after choosing an item.
    EXPECT_FALSE(menu.flags & TPM_RETURNCMD);
    EXPECT_EQ(menu.at.x, cursor.x);
    EXPECT_EQ(menu.at.y, cursor.y);
    ASSERT_EQ(menu.items.size(), 3u);
    // The full numbers, as the menu holds them. They do not fit in 16 bits, so the window receives
    // 23275, 23276 and 23274, each less by 65536.
    const std::pair<UINT, const wchar_t*> items[] = {{88811, L"新 增"}, {88812, L"修 改"}, {88810, L"删 除"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(menu.items[i].id, items[i].first);
        EXPECT_EQ(menu.items[i].text, items[i].second);
        EXPECT_EQ(menu.items[i].state & (MFS_GRAYED | MFS_CHECKED), 0u);
    }
    // The window acts on the numbers it receives, the low 16 bits.
    const size_t before = RequestCount();
    // The right click above also selected row 2, so the request carries the ID 9 of that row.
    SendMessageW(w, WM_COMMAND, 23274, 0);  // 删 除 of the selected row
    ASSERT_EQ(RequestCount(), before + 1);
    EXPECT_EQ(LastRequest().entries.back(), (TextEntry{L"ID", L"9"}));
    SendMessageW(w, WM_COMMAND, 23275, 0);  // 新 增
    EXPECT_EQ(PaneOf(w), kNew);
}

// --- requests --------------------------------------------------------------------------------

TEST_F(Board, RequestsEntryByEntry) {
    using Entries = std::vector<TextEntry>;
    // The content and the memo are fixed here, so a case that uses this must type 内容 and leave the
    // memo empty, or clear it when it changes a row that has one. Only the ID and the title vary;
    // the ID is blank for a new message.
    auto save = [](std::wstring id, std::wstring title) {
        return Entries{{L"Sender", L"alice"},      {L"Content", L"AddShareMsg"}, {L"GroupID", L""},
                       {L"GroupName", L"研发一组"}, {L"MsgTitle", title},          {L"MsgContent", L"内容"},
                       {L"MsgMemo", L""},           {L"ID", id}};
    };
    struct Case {
        const char* what;
        std::function<void(Board&, HWND, ScriptedModal&)> work;
        std::vector<Entries> sent;
    };
    const Case cases[] = {
        {"a new message goes out without an ID",
         [](Board&, HWND w, ScriptedModal&) {
             ui::Click(w, IDOK);
             ui::SetText(w, kTitle, L"周会");
             ui::SetText(w, kContent, L"内容");
             ui::Click(w, kSave);
         },
         {save(L"", L"周会")}},
        {"a changed message goes out with its row's ID; the next text typed is a new message",
         [](Board&, HWND w, ScriptedModal& m) {
             ClickRow(w, 1);
             m.AnswerMenus({ID_INFOSHARE_MODIFY});
             RightClickRow(w, 1);
             ui::Pump();
             ui::SetText(w, kTitle, L"改期");
             ui::SetText(w, kContent, L"内容");
             ui::SetText(w, kMemo, L"");
             ui::Click(w, kSave);
             // The save before it emptied the title, so this one ends in the message box and adds
             // no request. The case therefore expects two requests from three clicks.
             ui::Click(w, kSave);  // the title was emptied: refused
             ui::SetText(w, kTitle, L"再改");
             ui::SetText(w, kContent, L"内容");
             ui::Click(w, kSave);
         },
         {save(L"8", L"改期"), save(L"", L"再改")}},
        {"a second change of the same message starts again from 修 改 on its row",
         [this](Board&, HWND w, ScriptedModal& m) {
             // Saving empties the list and drops the ID, so the second round can only change the
             // same message after the rows have come back and 修 改 was chosen on row 1 again. Both
             // rounds must then send ID 8.
             for (int round = 0; round < 2; ++round) {
                 ClickRow(w, 1);
                 m.AnswerMenus({ID_INFOSHARE_MODIFY});
                 RightClickRow(w, 1);
                 ui::Pump();
                 ui::SetText(w, kTitle, round ? L"再改" : L"改期");
                 ui::SetText(w, kContent, L"内容");
                 ui::Click(w, kSave);
                 // The server's rows come back.
                 ASSERT_EQ(Row(L"1", kFirst), S_OK);
                 ASSERT_EQ(Row(L"2", kSecond), S_OK);
                 ui::Pump();
             }
             ui::Click(w, IDOK);
             ui::SetText(w, kTitle, L"x");
             ui::SetText(w, kContent, L"内容");
             ui::Click(w, kSave);  // the list is empty again at the end
         },
         {save(L"8", L"改期"), save(L"8", L"再改"), save(L"", L"x")}},
        {"新 增 then 修 改 on the still-selected row sends that row's ID",
         [](Board&, HWND w, ScriptedModal& m) {
             ClickRow(w, 2);
             // 新 增 clears the ID but leaves the row selected. 修 改 has to fill the pane from the
             // row again, or the save would go out as a new message.
             ui::Click(w, IDOK);
             m.AnswerMenus({ID_INFOSHARE_MODIFY});
             RightClickRow(w, 2);
             ui::Pump();
             ui::SetText(w, kTitle, L"维护改期");
             ui::SetText(w, kContent, L"内容");
             ui::SetText(w, kMemo, L"");
             ui::Click(w, kSave);
         },
         {save(L"9", L"维护改期")}},
        {"删 除 takes the ID from the selected row, not from the pane",
         [](Board&, HWND w, ScriptedModal& m) {
             ClickRow(w, 2);
             ui::Click(w, IDOK);  // the pane now holds no ID
             m.AnswerMenus({ID_INFOSHARE_DELETE});
             RightClickRow(w, 2);
             ui::Pump();
         },
         {{{L"Sender", L"alice"}, {L"Content", L"DelShareMsg"}, {L"GroupID", L""}, {L"GroupName", L"研发一组"},
           {L"ID", L"9"}}}},
        {"a query with empty edits and the dates as set",
         [](Board& b, HWND w, ScriptedModal&) {
             b.SetPicker(w, kFrom, 2026, 1, 5);
             b.SetPicker(w, kTo, 2025, 12, 24);  // neither checked nor ordered
             ui::Click(w, kQuery);
         },
         {{{L"Sender", L"alice"}, {L"Content", L"SelectShareMsg"}, {L"GroupID", L""}, {L"GroupName", L"研发一组"},
           {L"MsgTitle", L""}, {L"MsgContent", L""}, {L"UserName", L""}, {L"StartTime", L"2026-01-05"},
           {L"EndTime", L"2025-12-24"}}}},
        {"a query with every edit filled",
         [](Board& b, HWND w, ScriptedModal&) {
             ui::SetText(w, kFindTitle, L"总结");
             ui::SetText(w, kFindContent, L" 周五 ");
             ui::SetText(w, kFindPublisher, L"张三");
             b.SetPicker(w, kFrom, 2026, 11, 30);
             b.SetPicker(w, kTo, 2026, 12, 31);
             ui::Click(w, kQuery);
         },
         {{{L"Sender", L"alice"}, {L"Content", L"SelectShareMsg"}, {L"GroupID", L""}, {L"GroupName", L"研发一组"},
           {L"MsgTitle", L"总结"}, {L"MsgContent", L" 周五 "}, {L"UserName", L"张三"},
           {L"StartTime", L"2026-11-30"}, {L"EndTime", L"2026-12-31"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HWND w = OpenWithRows();
        // The list is empty by the time each request reaches the server.
        std::vector<size_t> rowsAtSend;
        // Runs during the send and counts the rows at that moment. Checking only at the end could
        // not tell a list emptied before the request from one emptied after it.
        host->Site().SetServer([&](const refhost::Request&) { rowsAtSend.push_back(ListCells(w).size()); });
        const size_t before = RequestCount();
        ScriptedModal modal;
        c.work(*this, w, modal);
        host->Site().SetServer(nullptr);
        std::vector<Entries> sent;
        // Starts behind the requests that were there already, so the opening's own request is not
        // compared.
        for (size_t i = before; i < RequestCount(); ++i) sent.push_back(Requests()[i].entries);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(rowsAtSend, std::vector<size_t>(c.sent.size(), 0));
        EXPECT_TRUE(ListCells(w).empty());
        Role(false);
    }
}

TEST_F(Board, WithoutSiteEachRequestEmptiesTheListAndSendsNothing) {
    fw::WindowRef<CInfoShareDlg> newest;
    CInfoShareDlg* dlg = fw::OpenWindow(newest, [](CInfoShareDlg& d) { d.InitBoard(nullptr, kGroup, true); });
    const HWND w = dlg->m_hWnd;
    const HWND list = GetDlgItem(w, kList);
    // Put in past the board, because without a root it cannot add rows from an answer. Row 1 is
    // selected since 删 除 does nothing without a selection, and the list would then not be emptied.
    auto putRows = [&] {  // rows as any program could put them there
        for (int i = 0; i < 2; ++i) {
            wchar_t text[] = L"行";
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = i;
            item.pszText = text;
            SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        }
        ListView_SetItemState(list, 1, LVIS_SELECTED, LVIS_SELECTED);
    };
    const size_t before = RequestCount();
    putRows();
    ui::Click(w, kQuery);
    EXPECT_TRUE(ListCells(w).empty());
    putRows();
    SendMessageW(w, WM_COMMAND, 23274, 0);  // 删 除
    EXPECT_TRUE(ListCells(w).empty());
    putRows();
    ui::Click(w, IDOK);
    ui::SetText(w, kTitle, L"标题");
    ui::Click(w, kSave);
    EXPECT_TRUE(ListCells(w).empty());
    // With a site a save empties the fields; here nothing was sent, so the typed title must still
    // be there to try again.
    EXPECT_EQ(ui::Text(w, kTitle), L"标题");
    EXPECT_EQ(RequestCount(), before);
    newest.reset();
    DestroyWindow(w);
}

// --- the list fill -----------------------------------------------------------------------------

std::vector<std::wstring> CellsOf(const wchar_t* title, const wchar_t* publisher, const wchar_t* shortTime,
                                  const wchar_t* id, const wchar_t* content, const wchar_t* memo,
                                  const wchar_t* time) {
    // The order is that of the list's columns: three shown ones, then the hidden ID, content, memo
    // and the time as sent. RowsFillTheListInTheOrderTheyArrive relies on these positions when it
    // builds the expected pane.
    return {title, publisher, shortTime, id, content, memo, time};
}

// The pane's time label for a time as the server sent it, in en-US (the tests' user locale): a
// date in "%Y-%m-%d" form with or without the time of day, and anything else as it came.
std::wstring PaneTime(const std::wstring& sent) {
    static const std::pair<const wchar_t*, const wchar_t*> shown[] = {
        {L"2026-12-24 09:30:00", L"12/24/2026 9:30 AM"}, {L"2026-12-28 17:05:12", L"12/28/2026 5:05 PM"},
        {L"2026-1-2", L"1/2/2026"}, {L"2026-12-24", L"12/24/2026"},
    };
    for (const auto& [from, to] : shown)
        if (sent == from) return to;
    return sent;
}

TEST_F(Board, RowsFillTheListInTheOrderTheyArrive) {
    const auto first = CellsOf(L"年终总结", L"张三", L"12/24", L"7", L"请各部门周五前提交。", L"行政部",
                               L"2026-12-24 09:30:00");
    const auto second = CellsOf(L"放假安排", L"爱丽丝", L"12/28", L"8", L"元旦放假三天。", L"",
                                L"2026-12-28 17:05:12");
    const auto third = CellsOf(L"服务器维护", L"", L"1/2", L"9", L"周六上午暂停服务。", L"运维组", L"2026-1-2");
    struct Arrival {
        const wchar_t* dataId;
        Msg msg;
        const wchar_t* group = kGroup;
    };
    struct Case {
        const char* what;
        std::vector<Arrival> answers;
        Cells shown;
    };
    // In "short times" the texts that are no date lose their first five characters: "123456"
    // leaves "6" and "12345" leaves nothing. A real date is shown as month and day, so "2026-1-2"
    // gives "1/2".
    const Case cases[] = {
        {"a list starts at 1 and grows with 2", {{L"1", kFirst}, {L"2", kSecond}, {L"2", kThird}},
         {first, second, third}},
        {"a batch without 1 is appended", {{L"2", kThird}, {L"2", kFirst}}, {third, first}},
        {"1 in the middle starts again at index 0",
         {{L"1", kFirst}, {L"2", kSecond}, {L"1", kThird}, {L"2", kFirst}},
         {third, first}},
        {"only \"1\" exactly empties the list", {{L"1", kFirst}, {L"01", kSecond}, {L"1 ", kThird}, {L"", kFirst}},
         {first, second, third, first}},
        {"IDs of 0, negative and the extremes",
         {{L"1", {0, L"零", L"", L"", L"alice", L"2026-12-24"}},
          {L"2", {-5, L"负", L"", L"", L"alice", L"2026-12-24"}},
          {L"2", {-2147483647 - 1, L"最小", L"", L"", L"alice", L""}},
          {L"2", {2147483647, L"最大", L"", L"", L"alice", L""}}},
         {CellsOf(L"零", L"爱丽丝", L"12/24", L"0", L"", L"", L"2026-12-24"),
          CellsOf(L"负", L"爱丽丝", L"12/24", L"-5", L"", L"", L"2026-12-24"),
          CellsOf(L"最小", L"爱丽丝", L"", L"-2147483648", L"", L"", L""),
          CellsOf(L"最大", L"爱丽丝", L"", L"2147483647", L"", L"", L"")}},
        {"short times",
         {{L"1", {1, L"a", L"", L"", L"", L"2026-12-24 09:30:00"}},
          {L"2", {2, L"b", L"", L"", L"", L"2026-1-2"}},
          {L"2", {3, L"c", L"", L"", L"", L"12345"}},
          {L"2", {4, L"d", L"", L"", L"", L"123456"}},
          {L"2", {5, L"e", L"", L"", L"", L""}}},
         {CellsOf(L"a", L"", L"12/24", L"1", L"", L"", L"2026-12-24 09:30:00"),
          CellsOf(L"b", L"", L"1/2", L"2", L"", L"", L"2026-1-2"),
          CellsOf(L"c", L"", L"", L"3", L"", L"", L"12345"), CellsOf(L"d", L"", L"6", L"4", L"", L"", L"123456"),
          CellsOf(L"e", L"", L"", L"5", L"", L"", L"")}},
        {"a row whose answer names another group is dropped; one that names no group is shown",
         {{L"1", kFirst, L"市场部"}, {L"2", kThird, L""}},
         {second, third}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Role(true);
        const HWND w = Open();
        // One row is in the list before the case's answers arrive, so it can be seen whether they
        // replace the contents or add to them.
        ASSERT_EQ(Row(L"1", kSecond), S_OK);  // what the list held before
        // S_OK is expected for the row of another group too: dropping it is not reported as a
        // failure.
        for (const Arrival& a : c.answers) ASSERT_EQ(Answer(RowAnswer(a.dataId, a.msg, L"", a.group)), S_OK);
        ui::Pump();
        Cells shown = c.shown;
        // A batch that does not start with "1" keeps the earlier row, which is put in front here:
        // third and first become second, third, first. The case of the other group does start with
        // "1", but that answer is dropped and empties nothing, so it lists the earlier row itself.
        if (c.answers.front().dataId != std::wstring(L"1")) shown.insert(shown.begin(), second);
        EXPECT_EQ(ListCells(w), shown);
        // The hidden columns hold what the pane shows of each row.
        ClickRow(w, static_cast<int>(shown.size()) - 1);
        const auto& last = shown.back();
        // The pane is rebuilt from the last row's cells: title 0, content 4, memo 5, publisher 1,
        // time 6 and ID 3. It uses the full time of column 6, not the short one of column 2.
        EXPECT_EQ(PaneOf(w), (Pane{last[0], last[4], last[5], last[1], PaneTime(last[6]), last[3], "Viewing"}));
    }
}

TEST_F(Board, AFailingReadLeavesItsRowOutAndTheNextRowLandsNormally) {
    struct Case {
        const char* what;
        // Names either a key to leave out of the row or, when it matches no key, leaves the
        // failure to failingOp. The row is complete in that second kind of case, so only the host
        // call can fail.
        const wchar_t* missingKey;  // or
        const char* failingOp;
    };
    const Case cases[] = {
        {"ID", L"ID", nullptr},
        {"title", L"Msg_Title", nullptr},
        {"content", L"Msg_Content", nullptr},
        {"memo", L"Msg_Memo", nullptr},
        {"publisher", L"SubUser", nullptr},
        {"time", L"SubTime", nullptr},
        {"user directory", L"", "IZEBCRoot::GetUserDirectory"},
        {"publisher lookup", L"", "IZEBCUserDirectory::FindUser"},
        {"publisher's name", L"", "IZEBCUser::GetName"},
    };
    const auto first = CellsOf(L"年终总结", L"张三", L"12/24", L"7", L"请各部门周五前提交。", L"行政部",
                               L"2026-12-24 09:30:00");
    const auto third = CellsOf(L"服务器维护", L"", L"1/2", L"9", L"周六上午暂停服务。", L"运维组", L"2026-1-2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HWND w = Open();
        ASSERT_EQ(Row(L"1", kFirst), S_OK);
        // Set after the first row has landed, so its own calls do not use up the failure. It
        // strikes once, which lets the third row be read normally.
        if (c.failingOp) refhost::Faults().Fail(c.failingOp, 1, E_FAIL);
        // The author is one the directory knows, so there is a user whose name can be asked for
        // when that call is the one to fail.
        const Msg failing{8, L"放假安排", L"元旦放假三天。", L"", L"zhangsan", L"2026-12-28"};
        EXPECT_TRUE(FAILED(Answer(RowAnswer(L"2", failing, c.missingKey))));  // the event reports it
        ASSERT_EQ(Row(L"2", kThird), S_OK);
        ui::Pump();
        // Exactly two rows: a failing read must not leave a row behind with some of its cells
        // filled, and the next row takes the place right after the first.
        EXPECT_EQ(ListCells(w), (Cells{first, third}));
    }
}

// Each row goes to the board of the group it names: the newer board's rows to the newer one, and
// a late row of the older board's group to the older one, which asked for it.
TEST_F(Board, RowsGoToTheBoardOfTheirGroup) {
    const HWND older = Open();
    // A different group gets a window of its own, and the older one stays open. From here on Dlg()
    // means the newer board, so both are told apart by their handles.
    const HWND newer = Open(L"市场部");
    ASSERT_NE(older, newer);
    EXPECT_TRUE(ui::Visible(older));
    ASSERT_EQ(Answer(RowAnswer(L"1", kFirst, L"", L"市场部")), S_OK);
    ASSERT_EQ(Answer(RowAnswer(L"2", kSecond, L"", L"市场部")), S_OK);
    ui::Pump();
    EXPECT_TRUE(ListCells(older).empty());
    EXPECT_EQ(ListCells(newer).size(), 2u);
    // This row names the older board's group. Its list was empty and "2" only appends, so it ends
    // up with this one row, while the newer list keeps its two.
    ASSERT_EQ(Row(L"2", kThird), S_OK);
    ui::Pump();
    const Cells late = ListCells(older);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0][0], L"服务器维护");
    EXPECT_EQ(late[0][3], L"9");
    EXPECT_EQ(ListCells(newer).size(), 2u);
}

// The hidden columns 3 to 6 are zero wide. Once a shown column is dragged behind them (the
// header's drag-and-drop is on), the last hidden column's divider is where that column starts: a
// drag there, or a double click that would size the column to its text, leaves them closed; the
// shown column's divider beside it still works.
TEST_F(Board, HiddenColumnsCannotBeDraggedOpen) {
    struct Case {
        const char* name;
        // Column 0 now starts at 80 + 50 = 130, where column 2 ends and the four closed columns
        // lie. One pixel to the right takes hold of the last hidden column's divider, one to the
        // left that of column 2.
        int offset;  // from the left edge of column 0, moved to the end
        bool doubleClick;
        std::vector<int> widths;
    };
    const Case cases[] = {
        {"drag on the hidden column's divider", 1, false, {202, 80, 50, 0, 0, 0, 0}},
        {"double click on the hidden column's divider", 1, true, {202, 80, 50, 0, 0, 0, 0}},
        {"drag on column 2's divider beside it", -1, false, {202, 80, 108, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HWND w = OpenWithRows();
        const HWND list = GetDlgItem(w, kList);
        const HWND header = ListView_GetHeader(list);
        int order[7] = {1, 2, 3, 4, 5, 6, 0};  // as dragging "标  题" to the end leaves it
        ASSERT_TRUE(SendMessageW(list, LVM_SETCOLUMNORDERARRAY, 7, reinterpret_cast<LPARAM>(order)));
        RECT item{};
        ASSERT_TRUE(SendMessageW(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item)));
        const int x = item.left + c.offset, y = (item.top + item.bottom) / 2;
        if (c.doubleClick) {
            SendMessageW(header, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(x, y));
            SendMessageW(header, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
        } else {
            SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
            // Two steps, as a real drag sends several moves. Only the distance from the press to
            // the end counts, so column 2 goes from 50 to 50 + 58 = 108.
            SendMessageW(header, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + 30, y));
            SendMessageW(header, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + 58, y));
            SendMessageW(header, WM_LBUTTONUP, 0, MAKELPARAM(x + 58, y));
        }
        ui::Pump();
        // Leaves no mouse capture behind that would draw the next case's input to this header.
        ReleaseCapture();
        EXPECT_EQ(winread::ColumnWidths(list), c.widths);
    }
}

TEST_F(Board, WithoutAWindowOrWithoutARowRecordTheAnswerIsDropped) {
    const size_t before = RequestCount();
    // An answer without a board is no failure, and it must not open a window either.
    EXPECT_EQ(Row(L"1", kFirst), S_OK);  // no window yet
    EXPECT_FALSE(Dlg());
    EXPECT_TRUE(ui::WindowsCaptioned(L"信息共享").empty());
    const HWND w = Open();
    ASSERT_EQ(Row(L"1", kFirst), S_OK);
    EXPECT_TRUE(FAILED(Answer(RowAnswer(L"1", kSecond, L"Data"))));  // the host cannot read "Data"
    refhost::Faults().Empty("IZEBCData::GetData", 1);
    EXPECT_EQ(Answer(RowAnswer(L"1", kSecond)), S_OK);  // the host gives no record
    ui::Pump();
    // Both dropped answers carry the "1" that would empty the list. The row still being there
    // shows that the list is left alone until the row record is in hand.
    EXPECT_EQ(ListCells(w).size(), 1u);
    EXPECT_EQ(ListCells(w)[0][0], L"年终总结");
    EXPECT_EQ(RequestCount(), before + 1);  // only the opening's board request
}

// A list view with redraw on repaints after every row: rows are inserted with it held off, and it
// comes back, with every row there, once the answers stop and the window's queue runs dry.
TEST_F(Board, RedrawIsHeldWhileRowsArriveAndBackOnceTheQueueRunsDry) {
    const HWND w = Open();
    EXPECT_FALSE(Dlg()->IsHoldingRedraw());
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(Row(i == 0 ? L"1" : L"2", {i, L"第" + std::to_wstring(i) + L"条", L"", L"", L"alice", L""}), S_OK);
    // Nothing has been pumped since the first row, so the board has had no chance yet to see its
    // queue run dry.
    EXPECT_TRUE(Dlg()->IsHoldingRedraw());
    // Other messages waiting keep it held; the check follows them.
    PostMessageW(w, WM_NULL, 0, 0);
    ASSERT_EQ(Row(L"2", {50, L"第50条", L"", L"", L"alice", L""}), S_OK);
    // Handles the waiting message and then the board's check, which turns redraw back on. Tests
    // that read or click the list after adding rows pump for the same reason.
    ui::Pump();
    EXPECT_FALSE(Dlg()->IsHoldingRedraw());
    const Cells cells = ListCells(w);
    // Rows 0 to 49 from the loop and number 50 sent after it. All must be present although the
    // list was not repainted in between.
    ASSERT_EQ(cells.size(), 51u);
    EXPECT_EQ(cells[0][0], L"第0条");
    EXPECT_EQ(cells[50][0], L"第50条");
    EXPECT_FALSE(GetUpdateRect(GetDlgItem(w, kList), nullptr, FALSE));  // repainted by the pump
    // A later burst holds it again.
    ASSERT_EQ(Row(L"1", kFirst), S_OK);
    // The hold is not a one-time matter: the next row after a quiet spell starts it again, and the
    // next empty queue ends it.
    EXPECT_TRUE(Dlg()->IsHoldingRedraw());
    ui::Pump();
    EXPECT_FALSE(Dlg()->IsHoldingRedraw());
    EXPECT_EQ(ListCells(w).size(), 1u);
}

// --- failing host calls ----------------------------------------------------------------------

// Every host call of each operation of the window, failing in turn: the operation ends at that call,
// nothing leaves the window, a request's list is already empty and the pane keeps what it showed;
// the same operation then works, and at the end every host object is released.
TEST_F(Board, EveryOperationEndsCleanlyAtEachFailingHostCall) {
    struct Op {
        const char* name;
        std::function<void(Board&, HWND)> prepare;
        std::function<void(Board&, HWND)> run;
        // The requests empty the list before their first host call, so 0 rows remain even if that
        // call fails. A failing row changes nothing, which leaves the three that were there.
        size_t rowsAfterFailure;
    };
    // Leaves typed text in the pane. For "row" it shows that an arriving row, whether it lands or
    // fails, does not disturb a message being written.
    auto typeNew = [](Board&, HWND w) {
        ui::Click(w, IDOK);
        ui::SetText(w, kTitle, L"新消息");
        ui::SetText(w, kMemo, L"备注");
    };
    const Op ops[] = {
        {"save", typeNew, [](Board&, HWND w) { ui::Click(w, kSave); }, 0},
        {"delete", [](Board&, HWND w) { SelectRow(w, 1); },
         [](Board&, HWND w) { SendMessageW(w, WM_COMMAND, 23274, 0); }, 0},
        {"query", [](Board&, HWND w) { ui::SetText(w, kFindTitle, L"总结"); },
         [](Board&, HWND w) { ui::Click(w, kQuery); }, 0},
        {"row", typeNew, [this](Board&, HWND) { Answer(RowAnswer(L"2", kFirst)); }, 3},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        const HWND w = Open();
        ShowWindow(w, SW_HIDE);  // nothing here depends on painting, which costs the most under Wine
        // The board as the server sends it, and the pane made ready for the operation.
        auto seed = [&] {
            // The "1" clears whatever the round before left in the list, so every operation starts
            // from the same three rows.
            ASSERT_EQ(Row(L"1", kFirst), S_OK);
            ASSERT_EQ(Row(L"2", kSecond), S_OK);
            ASSERT_EQ(Row(L"2", kThird), S_OK);
            ui::Pump();
            op.prepare(*this, w);
            // Comes last, so that the calls made for the rows and the preparation are not counted
            // and FailNth(1) means the operation's first call.
            refhost::Faults().Reset();
        };
        seed();
        const size_t requests = RequestCount();
        op.run(*this, w);
        ui::Pump();
        // The calls of a run without failures set the number of rounds below. If an operation
        // gains a host call, it is covered without a change here.
        const std::vector<std::string> clean = Calls();
        ASSERT_FALSE(clean.empty());
        // One for the operations that send a request and none for an arriving row, so the repeat
        // at the end of each round can be checked the same way for all.
        const size_t sent = RequestCount() - requests;
        for (size_t i = 0; i < clean.size(); ++i) {
            SCOPED_TRACE("failing call " + std::to_string(i + 1) + ": " + clean[i]);
            seed();
            const Pane before = PaneOf(w);
            const size_t requestsBefore = RequestCount();
            refhost::Faults().FailNth(static_cast<int>(i + 1), E_UNEXPECTED);
            op.run(*this, w);
            ui::Pump();
            EXPECT_EQ(Calls(), std::vector<std::string>(clean.begin(), clean.begin() + static_cast<long>(i) + 1));
            EXPECT_EQ(RequestCount(), requestsBefore);
            EXPECT_EQ(ListCells(w).size(), op.rowsAfterFailure);
            // The pane must survive the failure with typed text, mode and ID, so that the user can
            // try the same operation again.
            EXPECT_EQ(PaneOf(w), before);
            EXPECT_FALSE(Dlg()->IsHoldingRedraw());
            // The same window goes on after the failure. It must work again at once and send what
            // a clean run sends; the failed attempt itself added no request.
            seed();
            op.run(*this, w);
            ui::Pump();
            EXPECT_EQ(RequestCount(), requestsBefore + sent);
        }
    }
}

// --- through the DLL, as the host has it -------------------------------------------------------

class BoardInDll : public DllModuleFixture {
protected:
    // The board windows of this thread, shown or not.
    static std::vector<HWND> BoardWindows() {
        // With the module inside the DLL the dialog object is out of reach, so boards are found by
        // their caption. Hidden windows are included, as a board whose set-up failed is not
        // visible.
        std::vector<HWND> found;
        for (const HWND window : winread::ThreadWindows()) {
            if (winread::Text(window) == L"信息共享") found.push_back(window);
        }
        return found;
    }
    // Returns the command's own result. As with the module in the test program, S_OK does not mean
    // the window could be set up.
    HRESULT Board() {
        const ComPtr<IZEBCGroupContext> context = refhost::MakeGroupContext(kGroup);
        return host->Menu().Command(commands::kInfoShare, context.Get());
    }
};

// A set-up that fails leaves its window hidden and referenced; the next opening supersedes it, and
// it goes with all it held. The DLL may unload once the last window is closed and let go of.
TEST_F(BoardInDll, AWindowWhoseSetUpFailedGoesWhenSupersededAndTheDllMayUnloadAfterTheLast) {
    // Breaks the set-up just after the window was created, which leaves a hidden board that the
    // user cannot close.
    refhost::Faults().Fail("IZEBCModuleSite::GetRoot", 1, E_FAIL);
    EXPECT_EQ(Board(), S_OK);
    const std::vector<HWND> first = BoardWindows();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_FALSE(IsWindowVisible(first[0]));
    const size_t requests = host->Requests().size();
    EXPECT_EQ(requests, 1u);  // only load's role request: no board request for it

    EXPECT_EQ(Board(), S_OK);
    // The module lets go of the failed board when the new one takes its place, and the window is
    // destroyed with it; otherwise hidden windows would pile up with every failed opening.
    EXPECT_FALSE(IsWindow(first[0]));
    const std::vector<HWND> second = BoardWindows();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(ui::Visible(second[0]));
    EXPECT_EQ(host->Requests().size(), requests + 1);

    SendMessageW(second[0], WM_CLOSE, 0, 0);
    ui::Pump();
    // Closing does not destroy the board while the module still refers to it, and for as long as
    // it exists the DLL has to refuse to be unloaded.
    EXPECT_TRUE(IsWindow(second[0]));  // closed, still the module's newest
    EXPECT_EQ(PlexaroDll::Get().CanUnloadNow(), S_FALSE);
    // The module is given up from all sides: it is told to unload, the host's menu drops its
    // handlers, and the test releases its pointer. Window and DLL are checked only after all
    // three.
    module->OnUnload(0);
    host->Menu().ClearHandlers();
    module.Reset();
    EXPECT_FALSE(IsWindow(second[0]));
    EXPECT_EQ(PlexaroDll::Get().CanUnloadNow(), S_OK);
}

// A width given to a hidden column is refused however it comes: the list's Ctrl+NumPad+ (every
// column sized to its text) and LVM_SETCOLUMNWIDTH, by size or by text; the shown ones still take theirs.
TEST_F(BoardInDll, HiddenColumnsRefuseAWidthFromTheKeyboardAndFromTheList) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything and get
        // all they need from the list's handle.
        void (*change)(HWND list);
        std::vector<int> widths;
    };
    const Case cases[] = {
        {"Ctrl+NumPad+",
         [](HWND list) {
             SetFocus(list);
             BYTE keys[256] = {};
             GetKeyboardState(keys);
             // The high bit marks the key as held down. The key message is sent, not typed, so the
             // list learns about Ctrl only from this state, and it is cleared afterwards so that
             // later keys are not taken for Ctrl combinations.
             keys[VK_CONTROL] = 0x80;
             SetKeyboardState(keys);
             SendMessageW(list, WM_KEYDOWN, VK_ADD, 1);
             keys[VK_CONTROL] = 0;
             SetKeyboardState(keys);
         },
         {}},  // the shown columns as the list sizes them; the hidden ones closed (checked below)
        {"a width", [](HWND list) { SendMessageW(list, LVM_SETCOLUMNWIDTH, 4, 120); }, {202, 80, 50, 0, 0, 0, 0}},
        {"sized to the text",
         [](HWND list) { SendMessageW(list, LVM_SETCOLUMNWIDTH, 3, LVSCW_AUTOSIZE_USEHEADER); },
         {202, 80, 50, 0, 0, 0, 0}},
        {"a shown column's width", [](HWND list) { SendMessageW(list, LVM_SETCOLUMNWIDTH, 1, 90); },
         {202, 90, 50, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Board(), S_OK);
        const std::vector<HWND> boards = BoardWindows();
        ASSERT_EQ(boards.size(), 1u);
        const HWND list = GetDlgItem(boards[0], kList);
        // Checked at the start of every case, so a width left over from the one before cannot pass
        // for a result of this one.
        ASSERT_EQ(winread::ColumnWidths(list), (std::vector<int>{202, 80, 50, 0, 0, 0, 0}));
        c.change(list);
        ui::Pump();
        const std::vector<int> widths = winread::ColumnWidths(list);
        if (c.widths.empty()) {
            ASSERT_EQ(widths.size(), 7u);
            // What Ctrl+NumPad+ gives the shown columns depends on the font and the header texts,
            // so only the four hidden ones, from index 3 on, are compared with 0.
            EXPECT_EQ(std::vector<int>(widths.begin() + 3, widths.end()), (std::vector<int>{0, 0, 0, 0}));
        } else {
            EXPECT_EQ(widths, c.widths);
        }
        SendMessageW(boards[0], WM_CLOSE, 0, 0);
        ui::Pump();
    }
}

}  // namespace
