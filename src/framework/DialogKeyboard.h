// Tab, Enter and Escape for our modeless dialogs. They live in the host's message loop, which
// knows nothing of them and never calls IsDialogMessage; so while any of them exists a
// GetMessage hook on the thread gives them the keyboard messages addressed to them or their
// controls, and turns each one IsDialogMessage handled into WM_NULL for the host. Keys taken
// while the thread is in a menu (a pop-up, a system menu) or moving or sizing a window belong to
// that loop, which has seen them already: the hook leaves them alone.
#pragma once

#include <windows.h>

namespace fw {

class DialogKeyboard {
public:
    // Our dialog that target is or belongs to, null when it is no window of ours.
    using FindDialog = HWND (*)(HWND target);

    // Installs the hook on this thread (one at a time); throws ComError when it cannot.
    explicit DialogKeyboard(FindDialog find);
    ~DialogKeyboard();
    DialogKeyboard(const DialogKeyboard&) = delete;
    DialogKeyboard& operator=(const DialogKeyboard&) = delete;

    static bool IsInstalled() noexcept;
};

}  // namespace fw
