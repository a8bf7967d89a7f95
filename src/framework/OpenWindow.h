// Opening a window of the module, the one way every opener does it: create a new window object
// from its template, store it in the module's WindowRef in place of the previous one, fill it,
// and show it normally, in that order.
//
//     // answer 1001: the entries are read first, then
//     fw::OpenWindow(m_pGroupInfoDlg, [&](CGroupInfoDlg& dlg) {
//         const bool editable = CanManageGroup(groupId);
//         dlg.FillInfo(m_pSite, groupId, name, notice, description, editable);
//     });
//     // a step after showing (a request, say) follows here, as the caller's
//
// A fill that throws leaves the window hidden and referenced, and the failure passes on to the
// caller's boundary; the window goes when it is superseded or the reference is released (the
// lifetime rule at fw::CDialog, framework/Dialog.h). A failing Create leaves the reference as it
// was.
#pragma once

#include <windows.h>

#include <utility>

#include "framework/Dialog.h"
#include "framework/WindowRef.h"

namespace fw {

// Returns the window shown; null when the fill destroyed it.
template <class T, class Fill>
T* OpenWindow(WindowRef<T>& newest, Fill&& fill) {
    newest = MakeDialog<T>();
    std::forward<Fill>(fill)(*newest.get());
    T* const window = newest.get();
    if (window) window->ShowWindow(SW_SHOWNORMAL);
    return window;
}

// The same with a step between creating the window and filling it, for a request whose answer
// may come back inside the call (a host may deliver it at once) and must find the new window:
//
//     fw::OpenWindow(m_pMembersDlg, [&](CGroupMembersDlg& dlg) { dlg.ForGroup(groupId); SendGetInfo(...); },
//                    [&](CGroupMembersDlg& dlg) { dlg.InitMembers(...); });
//
// The window is held for the whole opening, also when a nested opening supersedes it meanwhile;
// it is filled and shown only while it still exists. Returns the window shown, else null.
template <class T, class Created, class Fill>
T* OpenWindow(WindowRef<T>& newest, Created&& created, Fill&& fill) {
    WindowRef<T> opening;
    opening = MakeDialog<T>();
    newest = opening.get();
    std::forward<Created>(created)(*opening.get());
    if (!opening) return nullptr;
    std::forward<Fill>(fill)(*opening.get());
    T* const window = opening.get();
    if (window) window->ShowWindow(SW_SHOWNORMAL);
    return window;
}

// A window that needs no filling.
template <class T>
T* OpenWindow(WindowRef<T>& newest) {
    return OpenWindow(newest, [](T&) {});
}

}  // namespace fw
