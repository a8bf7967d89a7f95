/*
 * Turns the calling thread's dialogs into one comparable UTF-8 text. DescribeWindows takes the
 * handles from Dialogs, builds one block per dialog, to which DescribeControl appends, then sorts,
 * joins and converts the blocks. No state is kept between calls.
 */
#include "support/WindowSnapshot.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "winread/WinRead.h"

namespace ui {
namespace {

void DescribeControl(HWND control, std::wstring& out) {
    const std::wstring windowClass = winread::ClassName(control);
    out += L"  " + std::to_wstring(GetDlgCtrlID(control)) + L" " + windowClass + L" \"" + winread::Text(control) +
           L"\"" + (IsWindowEnabled(control) ? L"" : L" disabled") + L"\n";
    if (windowClass == WC_LISTVIEWW) {
        for (const std::vector<std::wstring>& row : winread::Rows(control)) {
            out += L"    row";
            for (const std::wstring& cell : row) out += L" \"" + cell + L"\"";
            out += L"\n";
        }
    } else if (windowClass == WC_TREEVIEWW) {
        out += L"    items " + std::to_wstring(winread::TreeItemCount(control)) + L"\n";
    }
}

}  // namespace

std::string Utf8(std::wstring_view text) {
    // WideCharToMultiByte fails on a zero length, so empty text returns before it.
    if (text.empty()) return {};
    // This call only measures. With an explicit length no terminator is counted, so n is the exact
    // string size: 公司, two characters of three bytes each, gives 6.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::vector<HWND> Dialogs(bool visibleOnly) {
    std::vector<HWND> found;
    for (const HWND window : winread::ThreadWindows()) {
        if (winread::ClassName(window) == winread::kDialogClass && (!visibleOnly || IsWindowVisible(window))) found.push_back(window);
    }
    return found;
}

std::string DescribeWindows() {
    std::vector<std::wstring> described;
    for (const HWND dialog : Dialogs(false)) {
        const bool up = IsWindowVisible(dialog);
        std::wstring text = std::wstring(up ? L"up" : L"hidden") + L" \"" + winread::Text(dialog) + L"\"\n";
        // Only direct children are visited, in z-order; a list view's header, a child of the list,
        // gets no line.
        for (HWND child = up ? GetWindow(dialog, GW_CHILD) : nullptr; child; child = GetWindow(child, GW_HWNDNEXT))
            DescribeControl(child, text);
        described.push_back(std::move(text));
    }
    // Whole blocks are compared, so "hidden" ones precede "up" ones, and dialogs with equal
    // captions are ordered by their control lines.
    std::sort(described.begin(), described.end());
    std::wstring all;
    for (const std::wstring& d : described) all += d;
    return Utf8(all);
}

}  // namespace ui
