/*
 * Finds windows and controls and works them by messages on the calling thread. The acting
 * functions look a control up by its id, return an error text if it is absent or can't be used,
 * and otherwise change it. Where needed they also send the parent the notification a user's action
 * would cause. Those sends are synchronous, so a handler that opens a menu or box keeps the caller
 * inside until it closes.
 */
#include "demohost/tour/WindowWork.h"

#include <commctrl.h>

#include "winread/WinRead.h"

namespace demohost::tour {
namespace {

std::wstring Missing(int id) { return L"the window has no control " + std::to_wstring(id); }

// Passing a stack structure works because SendMessageW returns only after the parent has handled
// it. The point is in the control's client coordinates.
void Notify(HWND window, HWND control, UINT code, int row, POINT at) {
    NMITEMACTIVATE activate{};
    activate.hdr.hwndFrom = control;
    activate.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
    activate.hdr.code = code;
    activate.iItem = row;
    activate.ptAction = at;
    SendMessageW(window, WM_NOTIFY, activate.hdr.idFrom, reinterpret_cast<LPARAM>(&activate));
}

}  // namespace

HWND FindWindowCaptioned(const std::wstring& caption) {
    // Topmost first: the first is the newest.
    for (const HWND window : winread::ThreadWindows()) {
        if (IsWindowVisible(window) && winread::Text(window) == caption) return window;
    }
    return nullptr;
}

std::wstring TypeInto(HWND window, int id, const std::wstring& text) {
    HWND control = GetDlgItem(window, id);
    if (!control) return Missing(id);
    if (!IsWindowEnabled(control)) return L"control " + std::to_wstring(id) + L" is disabled";
    // The class is tested first because the low style bits mean different things in different
    // control classes.
    if (winread::ClassName(control) == L"Edit" && (GetWindowLongW(control, GWL_STYLE) & ES_READONLY))
        return L"control " + std::to_wstring(id) + L" is read-only";
    // Focus moves first, as it would for a person, so the control left behind gets its focus-loss
    // handling before the text changes. The new text replaces the old.
    SetFocus(control);
    SetWindowTextW(control, text.c_str());
    return {};
}

std::wstring ClickButton(HWND window, int id) {
    HWND control = GetDlgItem(window, id);
    if (!control) return Missing(id);
    if (!IsWindowEnabled(control) || !IsWindowVisible(control))
        return L"control " + std::to_wstring(id) + L" is disabled";
    SendMessageW(control, BM_CLICK, 0, 0);
    return {};
}

std::wstring ControlText(HWND window, int id, bool* found) {
    HWND control = GetDlgItem(window, id);
    *found = control != nullptr;
    return control ? winread::Text(control) : std::wstring();
}

bool ControlEnabled(HWND window, int id, bool* found) {
    HWND control = GetDlgItem(window, id);
    *found = control != nullptr;
    return control && IsWindowEnabled(control);
}

std::wstring ClickListRow(HWND window, int listId, const std::wstring& text, bool right) {
    HWND list = GetDlgItem(window, listId);
    if (!list) return Missing(listId);
    const int row = winread::FindRow(list, text);
    if (row < 0) return L"list " + std::to_wstring(listId) + L" has no row " + text;
    // Index -1 addresses all rows: clearing them first leaves just the wanted row selected in a
    // multiple-selection list.
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemState(list, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // Scrolling must precede reading the rectangle, which would otherwise give the row's place
    // before the scroll. A label from 4 to 104 across and 20 to 38 down gives the point (54, 29).
    ListView_EnsureVisible(list, row, FALSE);
    RECT cell{};
    ListView_GetItemRect(list, row, &cell, LVIR_LABEL);
    POINT at{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
    Notify(window, list, NM_CLICK, row, at);
    if (right) {
        // The cursor needs screen coordinates, while the notification keeps the client point.
        POINT screen = at;
        ClientToScreen(list, &screen);
        SetCursorPos(screen.x, screen.y);
        Notify(window, list, NM_RCLICK, row, at);
    }
    return {};
}

std::wstring SelectTreeItem(HWND window, int treeId, const std::wstring& label) {
    HWND tree = GetDlgItem(window, treeId);
    if (!tree) return Missing(treeId);
    HTREEITEM item = winread::Find(tree, label);
    if (!item) return L"tree " + std::to_wstring(treeId) + L" has no item " + label;
    TreeView_EnsureVisible(tree, item);
    // The tree itself notifies its parent when the selection changes, so no message is sent by
    // hand.
    TreeView_SelectItem(tree, item);
    return {};
}

// Expects the shape CheckValues has enforced, since stoi throws on text without digits: 2024-03-09
// is cut into 2024, 3 and 9.
std::wstring SetDatePicker(HWND window, int id, const std::wstring& date) {
    HWND picker = GetDlgItem(window, id);
    if (!picker) return Missing(id);
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(std::stoi(date.substr(0, 4)));
    time.wMonth = static_cast<WORD>(std::stoi(date.substr(5, 2)));
    time.wDay = static_cast<WORD>(std::stoi(date.substr(8, 2)));
    if (!SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&time)))
        return L"date picker " + std::to_wstring(id) + L" refused " + date;
    // Sent only after the picker has accepted the date, so a handler that reads the control finds
    // the new value.
    NMDATETIMECHANGE change{};
    change.nmhdr.hwndFrom = picker;
    change.nmhdr.idFrom = static_cast<UINT_PTR>(id);
    change.nmhdr.code = DTN_DATETIMECHANGE;
    change.dwFlags = GDT_VALID;
    change.st = time;
    SendMessageW(window, WM_NOTIFY, change.nmhdr.idFrom, reinterpret_cast<LPARAM>(&change));
    return {};
}

}  // namespace demohost::tour
