// The one way the module calls into a window of its own from outside the window's procedure: the
// set-up after creation, the rows of an answer, a request asked again. A host may run window
// messages inside any of its calls (a call into another apartment runs a message loop), and a
// message run there may close, supersede or destroy the very window the call is working in. A
// WindowHold keeps the object for the whole call, counted as a running handler of its own is
// (the lifetime rule at fw::CDialog, framework/Dialog.h): if something ended it meanwhile, it
// goes when the hold is let go, not under the call.
//
//     // answer 1002: the members window of the answer's group, held while it fills its list
//     fw::EnterWindow(fw::AskedLast<CGroupMembersDlg>(
//                         [&](const CGroupMembersDlg& dlg) { return dlg.GroupId() == groupId; }),
//                     [&](CGroupMembersDlg& dlg) { dlg.FillUserList(users); });
//
// fw::OpenWindow (framework/OpenWindow.h) holds the window it opens in the same way. Reading a
// window's own fields to choose it (its group, as above) makes no host call and needs no hold.
#pragma once

#include <utility>

#include "framework/Dialog.h"

namespace fw {

class WindowHold {
public:
    explicit WindowHold(CDialog& window) noexcept;
    // Lets go; destroys the object now when what happened during the hold ended it.
    ~WindowHold();
    WindowHold(const WindowHold&) = delete;
    WindowHold& operator=(const WindowHold&) = delete;

    // Whether the window still exists: nothing destroyed it since the hold was taken.
    bool WindowExists() const noexcept { return m_window.m_hWnd != nullptr; }

private:
    CDialog& m_window;
};

// Runs call(*window) with the window held. Nothing runs without a window, or when its window is
// already destroyed (an object still held by an outer call); false then.
template <class T, class Call>
bool EnterWindow(T* window, Call&& call) {
    if (!window || !window->m_hWnd) return false;
    const WindowHold hold(*window);
    std::forward<Call>(call)(*window);
    return true;
}

}  // namespace fw
