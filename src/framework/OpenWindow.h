// Opening a window of the module, the one way every opener does it: create a new window object
// from its template, store it in the module's WindowRef in place of the previous one, fill it,
// and show it normally, in that order, with the window held for the whole opening (fw::WindowHold,
// framework/WindowHold.h).
//
//     // answer 1001: the entries are read first, then
//     fw::OpenWindow(m_pGroupInfoDlg, [&](CGroupInfoDlg& dlg) {
//         const bool editable = CanManageGroup(groupId);
//         dlg.FillInfo(m_pSite, groupId, name, notice, description, editable);
//     });
//     // a step after showing (a request, say) follows here, as the caller's, when it was shown
//
// The host may run messages inside the fill's calls, and one of them may close, destroy or
// supersede the window being opened (the same command chosen again, say): the object stays for
// the whole opening, and goes afterwards when that ended it. A window superseded before it was
// shown is never shown (the lifetime rule at fw::CDialog, framework/Dialog.h, ends it).
//
// A fill that throws leaves the window hidden and referenced, and the failure passes on to the
// caller's boundary; the window goes when it is superseded or the reference is released. A
// failing Create leaves the reference as it was.
#pragma once

#include <windows.h>

#include <utility>

#include "framework/Dialog.h"
#include "framework/WindowHold.h"
#include "framework/WindowRef.h"

namespace fw {

namespace detail {
// Shows the held window unless it is gone or ended meanwhile; the window when it is open.
template <class T>
T* ShowOpened(T& window, const WindowHold& hold) {
    if (!hold.WindowExists() || window.IsEnded()) return nullptr;
    window.ShowWindow(SW_SHOWNORMAL);
    return window.IsOpen() ? &window : nullptr;
}
}  // namespace detail

// Returns the window shown; null when it was not (destroyed, closed or superseded meanwhile).
template <class T, class Fill>
T* OpenWindow(WindowRef<T>& newest, Fill&& fill) {
    T& window = *MakeDialog<T>();
    const WindowHold hold(window);
    newest = &window;
    std::forward<Fill>(fill)(window);
    return detail::ShowOpened(window, hold);
}

// The same with a step between creating the window and filling it, for a request whose answer
// may come back inside the call (a host may deliver it at once) and must find the new window:
//
//     fw::OpenWindow(m_pMembersDlg, [&](CGroupMembersDlg& dlg) { dlg.ForGroup(groupId); SendGetInfo(...); },
//                    [&](CGroupMembersDlg& dlg) { dlg.InitMembers(...); });
//
// A window that the first step's calls destroyed, closed or superseded is not filled. Returns the
// window shown, else null.
template <class T, class Created, class Fill>
T* OpenWindow(WindowRef<T>& newest, Created&& created, Fill&& fill) {
    T& window = *MakeDialog<T>();
    const WindowHold hold(window);
    newest = &window;
    std::forward<Created>(created)(window);
    if (!hold.WindowExists() || window.IsEnded()) return nullptr;
    std::forward<Fill>(fill)(window);
    return detail::ShowOpened(window, hold);
}

// A window that needs no filling.
template <class T>
T* OpenWindow(WindowRef<T>& newest) {
    return OpenWindow(newest, [](T&) {});
}

}  // namespace fw
