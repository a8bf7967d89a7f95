/*
 * Gives each test a loaded module and works its windows through Win32 messages. Setup loads the
 * module once the base has created it; teardown destroys the windows and drains the queue while
 * module and host still exist, then lets the base release them. Sent messages are handled before a
 * helper returns, posted ones only when Pump runs.
 */
#include "support/WindowFixture.h"

#include <gtest/gtest.h>

#include "support/DestroyAllDialogs.h"
#include "winread/WinRead.h"

void WindowFixture::SetUp() {
    ModuleFixture::SetUp();
    LoadOrFail();
}

void WindowFixture::TearDown() {
    DestroyAllDialogs();
    ui::Pump();
    ModuleFixture::TearDown();
}

void WindowFixture::Role(bool super, std::vector<std::wstring> managedGroups) {
    Entries entries{{L"Super", super ? L"1" : L"0"}};
    for (const std::wstring& group : managedGroups) entries.emplace_back(group, L"1");
    ASSERT_EQ(AnswerRole(entries), S_OK);
}

namespace ui {

void Pump() {
    MSG msg;
    // PeekMessageW returns at once on an empty queue, where GetMessageW would block the test.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

std::wstring Text(HWND window, int id) { return winread::Text(id ? GetDlgItem(window, id) : window); }

void SetText(HWND window, int id, std::wstring_view text) {
    SetDlgItemTextW(window, id, std::wstring(text).c_str());
}

void Click(HWND window, int id) { SendMessageW(GetDlgItem(window, id), BM_CLICK, 0, 0); }

void PressKey(HWND window, int id, UINT key) {
    const HWND control = GetDlgItem(window, id);
    SetForegroundWindow(window);
    SetFocus(control);
    const int end = GetWindowTextLengthW(control);
    // Equal start and end set the caret without selecting, so a typed character is appended and
    // replaces nothing.
    SendMessageW(control, EM_SETSEL, end, end);
    Pump();
    EXPECT_EQ(GetFocus(), control) << "control " << id << " has no focus";
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(control, WM_KEYDOWN, key, scan | 1);
    // The low word is the repeat count 1, and bits 30 and 31 mark a key that was down and is now
    // released: Enter, scan code 0x1C, gives 0x001C0001 down and 0xC01C0001 up.
    PostMessageW(control, WM_KEYUP, key, scan | 1 | (LPARAM{3} << 30));
    Pump();
}

bool Enabled(HWND window, int id) { return IsWindowEnabled(GetDlgItem(window, id)) != FALSE; }

bool ReadOnly(HWND window, int id) { return (GetWindowLongW(GetDlgItem(window, id), GWL_STYLE) & ES_READONLY) != 0; }

bool Visible(HWND window) { return IsWindow(window) && IsWindowVisible(window); }

std::vector<HWND> WindowsCaptioned(std::wstring_view caption) {
    std::vector<HWND> found;
    for (const HWND window : winread::ThreadWindows()) {
        if (IsWindowVisible(window) && winread::Text(window) == caption) found.push_back(window);
    }
    return found;
}

}  // namespace ui
