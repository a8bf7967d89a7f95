#include "infoshare/InfoShareDlg.h"

#include <ctime>
#include <iterator>
#include <utility>

#include "framework/AccessibleName.h"
#include "framework/Bstr.h"
#include "framework/ComError.h"
#include "framework/Dpi.h"
#include "framework/HiddenColumns.h"
#include "framework/ModalSeam.h"
#include "framework/PopupMenu.h"
#include "hostcall/DataEntry.h"
#include "hostcall/ServerRequest.h"
#include "infoshare/PublicationTime.h"
#include "res/resource.h"

using Microsoft::WRL::ComPtr;

namespace {

// The list's columns. Columns 3 to 6 are not shown; they keep what the pane and a deletion need
// of each row.
enum Column { kTitle, kPublisher, kShortTime, kId, kContent, kMemo, kTime };

// What the window system delivers of a pop-up item's command number (its low 16 bits).
constexpr UINT Received(UINT itemId) { return LOWORD(itemId); }

// "%Y-%m-%d" of a picker's date; a picker without a date (it offers no empty state) fails.
std::wstring PickerDate(const fw::CDateTimeCtrl& picker) {
    const std::optional<SYSTEMTIME> time = picker.GetTime();
    if (!time) throw fw::ComError(E_UNEXPECTED);
    std::tm date{};
    date.tm_year = time->wYear - 1900;
    date.tm_mon = time->wMonth - 1;
    date.tm_mday = time->wDay;
    wchar_t text[32] = {};
    std::wcsftime(text, std::size(text), L"%Y-%m-%d", &date);
    return text;
}

}  // namespace

CInfoShareDlg::CInfoShareDlg() : CDialog(IDD_INFO_SHARE) {}

void CInfoShareDlg::DoDataExchange(fw::DataExchange& dx) {
    DDX_Control(dx, IDOK, m_btnNew);
    DDX_Control(dx, IDC_INFOSHARE_TO, m_dateTo);
    DDX_Control(dx, IDC_INFOSHARE_FIND_PUBLISHER, m_editFindPublisher);
    DDX_Control(dx, IDC_INFOSHARE_FROM, m_dateFrom);
    DDX_Control(dx, IDC_INFOSHARE_TIME, m_staticTime);
    DDX_Control(dx, IDC_INFOSHARE_PUBLISHER, m_staticPublisher);
    DDX_Control(dx, IDC_INFOSHARE_SAVE, m_btnSave);
    DDX_Control(dx, IDC_INFOSHARE_FIND_CONTENT, m_editFindContent);
    DDX_Control(dx, IDC_INFOSHARE_LIST, m_listMsg);
    DDX_Control(dx, IDC_INFOSHARE_FIND_TITLE, m_editFindTitle);
    DDX_Control(dx, IDC_INFOSHARE_MEMO, m_editMemo);
    DDX_Control(dx, IDC_INFOSHARE_CONTENT, m_editContent);
    DDX_Control(dx, IDC_INFOSHARE_TITLE, m_editTitle);
}

const fw::MessageMap* CInfoShareDlg::GetMessageMap() const {
    static constexpr fw::MessageEntry entries[] = {
        ON_NOTIFY(NM_RCLICK, IDC_INFOSHARE_LIST, &CInfoShareDlg::OnRclickMsgList),
        ON_BN_CLICKED(IDC_INFOSHARE_SAVE, &CInfoShareDlg::OnSave),
        ON_NOTIFY(NM_CLICK, IDC_INFOSHARE_LIST, &CInfoShareDlg::OnClickMsgList),
        ON_NOTIFY(LVN_ITEMCHANGED, IDC_INFOSHARE_LIST, &CInfoShareDlg::OnClickMsgList),
        ON_NOTIFY(LVN_ITEMCHANGING, IDC_INFOSHARE_LIST, &CInfoShareDlg::OnItemchangingMsgList),
        ON_COMMAND(Received(ID_INFOSHARE_DELETE), &CInfoShareDlg::OnMenuDelete),
        ON_COMMAND(Received(ID_INFOSHARE_NEW), &CInfoShareDlg::OnMenuNew),
        ON_COMMAND(Received(ID_INFOSHARE_MODIFY), &CInfoShareDlg::OnMenuModify),
        ON_BN_CLICKED(IDC_INFOSHARE_QUERY, &CInfoShareDlg::OnQuery),
        ON_NOTIFY(LVN_KEYDOWN, IDC_INFOSHARE_LIST, &CInfoShareDlg::OnKeydownMsgList),
        ON_COMMAND(IDC_INFOSHARE_ROWS_SETTLED, &CInfoShareDlg::OnRowsSettled),
    };
    static const fw::MessageMap map{entries, CDialog::GetMessageMap()};
    return &map;
}

BOOL CInfoShareDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();
    // The list has no label; the help line calls it the information list.
    fw::SetAccessibleName(m_listMsg.m_hWnd, L"信息列表");
    m_listMsg.SetExtendedStyle(m_listMsg.GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_HEADERDRAGDROP |
                               LVS_EX_FULLROWSELECT);
    // Widths for 96 DPI, at the window's.
    m_listMsg.InsertColumn(kTitle, L"标  题", fw::ScaleToDpi(202, Dpi()), kTitle);
    m_listMsg.InsertColumn(kPublisher, L"发布人", fw::ScaleToDpi(80, Dpi()), kPublisher);
    m_listMsg.InsertColumn(kShortTime, L"时 间", fw::ScaleToDpi(50, Dpi()), kShortTime);
    m_listMsg.InsertColumn(kId, L"ID", 0, kId);
    m_listMsg.InsertColumn(kContent, L"内容", 0, kContent);
    m_listMsg.InsertColumn(kMemo, L"备注", 0, kMemo);
    m_listMsg.InsertColumn(kTime, L"详细时间", 0, kTime);
    // Dragged or sized open, the hidden columns would show every row's ID, content, memo and time.
    fw::KeepHiddenColumnsClosed(m_listMsg.m_hWnd);
    return TRUE;
}

void CInfoShareDlg::InitBoard(ComPtr<IZEBCModuleSite> site, const std::wstring& groupName, bool editable) {
    m_bCanEdit = editable;
    if (site && site != m_pSite) m_pSite = site;
    m_strGroupName = groupName;
    m_nRowCount = 0;
    if (m_pSite) {
        m_pRoot = hostcall::FetchRoot(m_pSite.Get());
        fw::Bstr account;
        fw::Check(m_pRoot->GetAccount(account.Out()), IID_IZEBCRoot);
        m_strMyAccount = account.str();
        fw::Check(m_pRoot->GetUserDirectory(m_pUserDir.ReleaseAndGetAddressOf()), IID_IZEBCRoot);
        ComPtr<IZEBCUser> me;
        const fw::Bstr key(m_strMyAccount);
        fw::Check(fw::Require(m_pUserDir, IID_IZEBCRoot)->FindUser(key.get(), me.GetAddressOf()),
                  IID_IZEBCUserDirectory);
        m_strMyName.clear();
        if (me) {
            fw::Bstr name;
            fw::Check(me->GetName(name.Out()), IID_IZEBCUser);
            m_strMyName = name.str();
        }
    }
    if (m_bCanEdit) m_btnNew.EnableWindow(true);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    m_dateFrom.SetTime(now);
    m_dateTo.SetTime(now);
}

void CInfoShareDlg::PrepareBoardRequest(bool editable) {
    m_bCanEdit = editable;
    m_btnNew.EnableWindow(editable);
    if (!editable) SetMode(Mode::Viewing);
    ClearList();
    Asked();
}

// --- the list and the pane ---------------------------------------------------------------

int CInfoShareDlg::FindSelectedRow() const {
    const int count = m_listMsg.GetItemCount();
    for (int i = 0; i < count; ++i)
        if (m_listMsg.GetItemState(i, LVIS_SELECTED) & LVIS_SELECTED) return i;
    return -1;
}

void CInfoShareDlg::ShowSelectedMsg() {
    if (m_listMsg.GetItemCount() == 0) return;
    const int row = FindSelectedRow();
    auto cell = [&](int column) { return row < 0 ? std::wstring() : m_listMsg.GetItemText(row, column); };
    const std::wstring title = cell(kTitle), content = cell(kContent), memo = cell(kMemo), time = cell(kTime),
                       publisher = cell(kPublisher), id = cell(kId);
    m_editTitle.SetWindowText(title);
    m_editContent.SetWindowText(content);
    m_editMemo.SetWindowText(memo);
    m_staticPublisher.SetWindowText(publisher);
    m_staticTime.SetWindowText(infoshare::FullTimeText(time));
    m_strMsgID = id;
}

// Editing takes the default away from "新 增": Enter in the pane would otherwise press it and
// empty the message being written. The button and the menu item still start a new one.
void CInfoShareDlg::SetMode(Mode mode) {
    const bool editing = mode == Mode::Editing;
    m_editTitle.SetReadOnly(!editing);
    m_editContent.SetReadOnly(!editing);
    m_editMemo.SetReadOnly(!editing);
    m_btnSave.EnableWindow(editing);
    SendMessage(DM_SETDEFID, editing ? IDC_INFOSHARE_NO_DEFAULT : IDOK);
}

void CInfoShareDlg::ClearList() {
    m_nRowCount = 0;
    m_listMsg.DeleteAllItems();
}

std::wstring CInfoShareDlg::MyLabel() const { return m_strMyAccount + L"(" + m_strMyName + L")"; }

void CInfoShareDlg::ResetPane() {
    m_editTitle.SetWindowText(L"");
    m_editContent.SetWindowText(L"");
    m_editMemo.SetWindowText(L"");
    m_staticPublisher.SetWindowText(MyLabel());
    m_staticTime.SetWindowText(L"");
}

void CInfoShareDlg::OnClickMsgList(NMHDR*, LRESULT* result) {
    *result = 0;
    ShowSelectedMsg();
    SetMode(Mode::Viewing);
}

void CInfoShareDlg::OnItemchangingMsgList(NMHDR*, LRESULT* result) { *result = 0; }

// --- editing ------------------------------------------------------------------------------

void CInfoShareDlg::OnRclickMsgList(NMHDR*, LRESULT* result) {
    *result = 0;
    ShowMsgMenu(nullptr);
}

// The context-menu key and Shift+F10 in the list open its menu below the selected row (at the
// list's top left when none is). The key comes as LVN_KEYDOWN (Wine's window procedure makes no
// WM_CONTEXTMENU of it, Windows' makes one at its release, which is left alone); Shift+F10 as
// WM_CONTEXTMENU with no position. The WM_CONTEXTMENU a right click brings after NM_RCLICK has
// opened the menu already, and is left alone too.
void CInfoShareDlg::OnKeydownMsgList(NMLVKEYDOWN* key, LRESULT* result) {
    *result = 0;
    if (key->wVKey == VK_APPS) ShowMsgMenuAtSelectedRow();
}

bool CInfoShareDlg::OnContextMenu(HWND window, POINT at) {
    if (window != m_listMsg.m_hWnd) return false;
    if (at.x == -1 && at.y == -1 && GetKeyState(VK_SHIFT) < 0) ShowMsgMenuAtSelectedRow();
    return true;
}

void CInfoShareDlg::ShowMsgMenuAtSelectedRow() {
    POINT anchor{0, 0};
    const int row = FindSelectedRow();
    RECT label{};
    label.left = LVIR_LABEL;
    if (row >= 0 && m_listMsg.SendMessage(LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&label)))
        anchor = {label.left, label.bottom};
    ClientToScreen(m_listMsg.m_hWnd, &anchor);
    ShowMsgMenu(&anchor);
}

void CInfoShareDlg::ShowMsgMenu(const POINT* at) {
    SetMode(Mode::Viewing);
    if (!m_bCanEdit) return;
    fw::PopupMenu menu;
    menu.AppendItem(ID_INFOSHARE_NEW, L"新 增");
    menu.AppendItem(ID_INFOSHARE_MODIFY, L"修 改");
    menu.AppendItem(ID_INFOSHARE_DELETE, L"删 除");
    if (at) {
        menu.TrackAt(TPM_LEFTALIGN | TPM_RIGHTBUTTON, *at, m_hWnd);
    } else {
        menu.TrackAtCursor(TPM_LEFTALIGN | TPM_RIGHTBUTTON, m_hWnd);
    }
}

void CInfoShareDlg::OnOK() { OnMenuNew(); }

// The user may have changed the locale's date format: rows from now on are written in the new one.
void CInfoShareDlg::OnSettingChange() { m_monthDay.Reload(); }

void CInfoShareDlg::OnMenuNew() {
    ResetPane();
    m_strMsgID.clear();
    SetMode(Mode::Editing);
}

// The pane may hold something else by now ("新 增" leaves the row selected and the pane empty):
// the selected row is shown again, with its ID, before it is opened for change.
void CInfoShareDlg::OnMenuModify() {
    if (FindSelectedRow() < 0) return;
    ShowSelectedMsg();
    SetMode(Mode::Editing);
}

// Only an empty title is refused; blanks and empty content and memo go out as typed. The list is
// emptied before the request: the server's rows refill it.
void CInfoShareDlg::OnSave() {
    const std::wstring title = m_editTitle.GetWindowText();
    const std::wstring content = m_editContent.GetWindowText();
    const std::wstring memo = m_editMemo.GetWindowText();
    if (title.empty()) {
        fw::MessageBoxSeam(m_hWnd, L"标题不能为空!", L"提示", MB_OK | MB_ICONWARNING);
        return;
    }
    ClearList();
    if (!m_pSite) return;
    Asked();
    hostcall::SendOnFreshRoot(m_pSite.Get(), m_pRoot, L"AddShareMsg",
                             {{L"GroupID", L""},
                              {L"GroupName", m_strGroupName},
                              {L"MsgTitle", title},
                              {L"MsgContent", content},
                              {L"MsgMemo", memo},
                              {L"ID", m_strMsgID}});
    // Still Editing, with an empty pane as after "新 增": what is typed next is a new message. A
    // further change of the one just saved starts again from "修 改" on its row.
    ResetPane();
    m_strMsgID.clear();
}

// The ID comes from the selected row itself, whatever the pane shows. No confirmation.
void CInfoShareDlg::OnMenuDelete() {
    const int row = FindSelectedRow();
    if (row < 0) return;
    const std::wstring id = m_listMsg.GetItemText(row, kId);
    ClearList();
    if (!m_pSite) return;
    Asked();
    hostcall::SendOnFreshRoot(m_pSite.Get(), m_pRoot, L"DelShareMsg",
                             {{L"GroupID", L""}, {L"GroupName", m_strGroupName}, {L"ID", id}});
    ResetPane();
}

// --- query and rows -----------------------------------------------------------------------

// The dates go out as the pickers show them, neither checked nor ordered; the pane is left alone.
void CInfoShareDlg::OnQuery() {
    const std::wstring title = m_editFindTitle.GetWindowText();
    const std::wstring content = m_editFindContent.GetWindowText();
    const std::wstring publisher = m_editFindPublisher.GetWindowText();
    const std::wstring start = PickerDate(m_dateFrom);
    const std::wstring end = PickerDate(m_dateTo);
    ClearList();
    Asked();
    hostcall::SendOnFreshRoot(m_pSite.Get(), m_pRoot, L"SelectShareMsg",
                             {{L"GroupID", L""},
                              {L"GroupName", m_strGroupName},
                              {L"MsgTitle", title},
                              {L"MsgContent", content},
                              {L"UserName", publisher},
                              {L"StartTime", start},
                              {L"EndTime", end}});
}

// The row's texts stay the host's strings on their way into the list: a board of tens of
// thousands of rows copies nothing it does not have to.
void CInfoShareDlg::OnShareMsgData(const std::wstring& dataId, const std::wstring&, ComPtr<IZEBCData> row) {
    if (dataId == L"1") ClearList();
    const LONG id = hostcall::ReadLong(row.Get(), L"ID");
    const fw::Bstr title = hostcall::ReadString(row.Get(), L"Msg_Title");
    const fw::Bstr content = hostcall::ReadString(row.Get(), L"Msg_Content");
    const fw::Bstr memo = hostcall::ReadString(row.Get(), L"Msg_Memo");
    const fw::Bstr account = hostcall::ReadString(row.Get(), L"SubUser");
    const fw::Bstr time = hostcall::ReadString(row.Get(), L"SubTime");
    InsertShareMsgRow(id, title, content, memo, account, time);
}

void CInfoShareDlg::InsertShareMsgRow(LONG id, const fw::Bstr& title, const fw::Bstr& content, const fw::Bstr& memo,
                                      const fw::Bstr& account, const fw::Bstr& time) {
    const std::wstring idText = std::to_wstring(id);
    fw::Require(m_pRoot, IID_IZEBCRoot);
    fw::Check(m_pRoot->GetUserDirectory(m_pUserDir.ReleaseAndGetAddressOf()), IID_IZEBCRoot);
    ComPtr<IZEBCUser> user;
    const fw::Bstr key(account.view());
    fw::Check(fw::Require(m_pUserDir, IID_IZEBCRoot)->FindUser(key.get(), user.GetAddressOf()),
              IID_IZEBCUserDirectory);
    fw::Bstr publisher;
    if (user) fw::Check(user->GetName(publisher.Out()), IID_IZEBCUser);

    HoldRedrawWhileRowsArrive();
    const int index = m_listMsg.InsertItem(m_nRowCount, title.get());
    if (index < 0) throw fw::ComError(E_OUTOFMEMORY);
    // A new row's cells are empty: only the texts that are not go in.
    auto cell = [&](int column, const wchar_t* text) {
        if (text && *text) m_listMsg.SetItemText(index, column, text);
    };
    cell(kPublisher, publisher.get());
    cell(kShortTime, infoshare::ShortTimeText(time.view(), m_monthDay).c_str());
    cell(kId, idText.c_str());
    cell(kContent, content.get());
    cell(kMemo, memo.get());
    cell(kTime, time.get());
    ++m_nRowCount;
}

// Each row comes in an answer of its own. The first of a burst turns the list's redraw off and
// posts the window a check; the check turns it back on, with one repaint, once no row came since
// it was posted or nothing else waits in the queue; otherwise it posts itself again behind what
// waits. So a burst costs one repaint, and the list shows every row once the answers stop.
void CInfoShareDlg::HoldRedrawWhileRowsArrive() {
    m_bRowsSinceCheck = true;
    if (m_rowsQuiet) return;
    m_rowsQuiet.emplace(m_listMsg);
    if (!PostMessageW(m_hWnd, WM_COMMAND, IDC_INFOSHARE_ROWS_SETTLED, 0)) m_rowsQuiet.reset();
}

void CInfoShareDlg::OnRowsSettled() {
    if (!m_rowsQuiet) return;
    const bool more = std::exchange(m_bRowsSinceCheck, false) &&
                      HIWORD(GetQueueStatus(QS_INPUT | QS_ALLPOSTMESSAGE | QS_SENDMESSAGE)) != 0;
    if (more && PostMessageW(m_hWnd, WM_COMMAND, IDC_INFOSHARE_ROWS_SETTLED, 0)) return;
    m_rowsQuiet.reset();
}
