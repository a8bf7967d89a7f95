#include "support/WindowSnapshot.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "support/WindowFixture.h"

namespace ui {
namespace {

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

std::wstring Cell(HWND list, int item, int subItem) {
    std::wstring text(1024, L'\0');
    LVITEMW lv{};
    lv.iSubItem = subItem;
    lv.pszText = text.data();
    lv.cchTextMax = static_cast<int>(text.size());
    text.resize(static_cast<size_t>(SendMessageW(list, LVM_GETITEMTEXTW, item, reinterpret_cast<LPARAM>(&lv))));
    return text;
}

void DescribeControl(HWND control, std::wstring& out) {
    out += L"  " + std::to_wstring(GetDlgCtrlID(control)) + L" " + ClassOf(control) + L" \"" + Text(control) +
           L"\"" + (IsWindowEnabled(control) ? L"" : L" disabled") + L"\n";
    if (ClassOf(control) == WC_LISTVIEWW) {
        const HWND header = reinterpret_cast<HWND>(SendMessageW(control, LVM_GETHEADER, 0, 0));
        const int columns = header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 1;
        const int rows = static_cast<int>(SendMessageW(control, LVM_GETITEMCOUNT, 0, 0));
        for (int row = 0; row < rows; ++row) {
            out += L"    row";
            for (int column = 0; column < std::max(columns, 1); ++column) out += L" \"" + Cell(control, row, column) + L"\"";
            out += L"\n";
        }
    } else if (ClassOf(control) == WC_TREEVIEWW) {
        out += L"    items " + std::to_wstring(SendMessageW(control, TVM_GETCOUNT, 0, 0)) + L"\n";
    }
}

struct DialogSearch {
    bool visibleOnly;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectDialog(HWND hwnd, LPARAM p) {
    auto* search = reinterpret_cast<DialogSearch*>(p);
    if (ClassOf(hwnd) == L"#32770" && (!search->visibleOnly || IsWindowVisible(hwnd))) search->found.push_back(hwnd);
    return TRUE;
}

}  // namespace

std::string Utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::vector<HWND> Dialogs(bool visibleOnly) {
    DialogSearch search{visibleOnly, {}};
    EnumThreadWindows(GetCurrentThreadId(), &CollectDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string DescribeWindows() {
    std::vector<std::wstring> described;
    for (const HWND dialog : Dialogs(false)) {
        const bool up = IsWindowVisible(dialog);
        std::wstring text = std::wstring(up ? L"up" : L"hidden") + L" \"" + Text(dialog) + L"\"\n";
        for (HWND child = up ? GetWindow(dialog, GW_CHILD) : nullptr; child; child = GetWindow(child, GW_HWNDNEXT))
            DescribeControl(child, text);
        described.push_back(std::move(text));
    }
    std::sort(described.begin(), described.end());
    std::wstring all;
    for (const std::wstring& d : described) all += d;
    return Utf8(all);
}

}  // namespace ui
