#include "demohost/tour/WindowWork.h"

#include <commctrl.h>

#include <vector>

namespace demohost::tour {
namespace {

struct Search {
    const std::wstring* caption;
    HWND found;
};

BOOL CALLBACK FirstCaptioned(HWND window, LPARAM p) {
    auto* search = reinterpret_cast<Search*>(p);
    if (IsWindowVisible(window) && WindowText(window) == *search->caption) {
        search->found = window;
        return FALSE;  // z-order: the first is the newest on top
    }
    return TRUE;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

std::wstring Missing(int id) { return L"the window has no control " + std::to_wstring(id); }

std::wstring CellText(HWND list, int row, int column) {
    std::wstring text(512, L'\0');
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text.data();
    item.cchTextMax = static_cast<int>(text.size());
    const LRESULT n =
        SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    text.resize(static_cast<size_t>(n));
    return text;
}

std::wstring TreeLabel(HWND tree, HTREEITEM item) {
    wchar_t text[512] = {};
    TVITEMW info{};
    info.mask = TVIF_TEXT;
    info.hItem = item;
    info.pszText = text;
    info.cchTextMax = 512;
    TreeView_GetItem(tree, &info);
    return text;
}

HTREEITEM FindTreeItem(HWND tree, HTREEITEM item, const std::wstring& label) {
    for (; item; item = TreeView_GetNextSibling(tree, item)) {
        if (TreeLabel(tree, item) == label) return item;
        if (HTREEITEM child = TreeView_GetChild(tree, item)) {
            if (HTREEITEM found = FindTreeItem(tree, child, label)) return found;
        }
    }
    return nullptr;
}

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

std::wstring WindowText(HWND window) {
    const int n = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), n + 1)));
    return text;
}

HWND FindWindowCaptioned(const std::wstring& caption) {
    Search search{&caption, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), &FirstCaptioned, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring TypeInto(HWND window, int id, const std::wstring& text) {
    HWND control = GetDlgItem(window, id);
    if (!control) return Missing(id);
    if (!IsWindowEnabled(control)) return L"control " + std::to_wstring(id) + L" is disabled";
    if (ClassOf(control) == L"Edit" && (GetWindowLongW(control, GWL_STYLE) & ES_READONLY))
        return L"control " + std::to_wstring(id) + L" is read-only";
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
    return control ? WindowText(control) : std::wstring();
}

bool ControlEnabled(HWND window, int id, bool* found) {
    HWND control = GetDlgItem(window, id);
    *found = control != nullptr;
    return control && IsWindowEnabled(control);
}

int ListRowOf(HWND list, const std::wstring& text) {
    const int rows = ListRowCount(list);
    for (int row = 0; row < rows; ++row) {
        if (CellText(list, row, 0) == text) return row;
    }
    return -1;
}

int ListRowCount(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

std::wstring ClickListRow(HWND window, int listId, const std::wstring& text, bool right) {
    HWND list = GetDlgItem(window, listId);
    if (!list) return Missing(listId);
    const int row = ListRowOf(list, text);
    if (row < 0) return L"list " + std::to_wstring(listId) + L" has no row " + text;
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemState(list, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(list, row, FALSE);
    RECT cell{};
    ListView_GetItemRect(list, row, &cell, LVIR_LABEL);
    POINT at{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
    Notify(window, list, NM_CLICK, row, at);
    if (right) {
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
    HTREEITEM item = FindTreeItem(tree, TreeView_GetRoot(tree), label);
    if (!item) return L"tree " + std::to_wstring(treeId) + L" has no item " + label;
    TreeView_EnsureVisible(tree, item);
    TreeView_SelectItem(tree, item);
    return {};
}

std::wstring SetDatePicker(HWND window, int id, const std::wstring& date) {
    HWND picker = GetDlgItem(window, id);
    if (!picker) return Missing(id);
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(std::stoi(date.substr(0, 4)));
    time.wMonth = static_cast<WORD>(std::stoi(date.substr(5, 2)));
    time.wDay = static_cast<WORD>(std::stoi(date.substr(8, 2)));
    if (!SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&time)))
        return L"date picker " + std::to_wstring(id) + L" refused " + date;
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
