// Suites that drive the module's windows: a loaded module (ModuleFixture) and helpers to work
// its windows through Win32 messages, the way a user's clicks and keys arrive.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/ModuleFixture.h"

class WindowFixture : public ModuleFixture {
protected:
    void SetUp() override;
    void TearDown() override;  // destroys every window of ours first

    // The role record: "Super" and the groups the user manages.
    void Role(bool super, std::vector<std::wstring> managedGroups = {});
    // The last request the server received, entry by entry.
    const refhost::Request& LastRequest() const { return host->Requests().back(); }
    size_t RequestCount() const { return host->Requests().size(); }
};

// Reading and working a window through its messages.
namespace ui {
std::wstring Text(HWND window, int id = 0);  // id 0: the window's own text
void SetText(HWND window, int id, std::wstring_view text);
void Click(HWND window, int id);  // BM_CLICK: nothing happens on a disabled button
bool Enabled(HWND window, int id);
bool ReadOnly(HWND window, int id);
bool Visible(HWND window);
// A key pressed in control id of window as the keyboard gives it: the control gets the focus
// and the caret goes to the end of its text, then WM_KEYDOWN and WM_KEYUP are posted to it and
// pumped; the loop's translation makes the WM_CHAR.
void PressKey(HWND window, int id, UINT key);
// The host's message loop, which knows nothing of our dialogs (no IsDialogMessage): delivers
// what is queued for this thread (posted clicks, keys, the close box's command) until nothing is left.
void Pump();
// The visible top-level windows of this thread with caption text.
std::vector<HWND> WindowsCaptioned(std::wstring_view caption);
}  // namespace ui
