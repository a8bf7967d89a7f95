// Which window an answer that fills a window is for. Answers carry no request id, only the group
// they are about, so the module pairs them by that: an answer goes to the window of its kind
// that asked last for the answer's group, among those that exist. A window has asked when it
// was made (its opening's request follows), when a command for its group asked again for it
// instead of opening a second window, and when a request of its own brings rows
// (CDialog::Asked). So a window that is no longer the newest of its kind still gets the answers
// to what it asked, and answers for one group never land in another group's window.
//
//     // answer 2003: the board of the row's group
//     CInfoShareDlg* board =
//         fw::AskedLast<CInfoShareDlg>([&](const CInfoShareDlg& dlg) { return dlg.GroupName() == name; });
//     fw::EnterWindow(board, [&](CInfoShareDlg& dlg) { dlg.OnShareMsgData(dataId, name, row); });
#pragma once

#include <utility>

#include "framework/Dialog.h"
#include "framework/LiveDialogs.h"
#include "framework/WindowHold.h"
#include "framework/WindowRef.h"

namespace fw {

// The window of type T that asked last among the windows of ours that exist now and that
// accepts (called with a const T&); null when there is none.
template <class T, class Accepts>
T* AskedLast(Accepts&& accepts) {
    T* found = nullptr;
    for (CDialog* dialog : LiveDialogObjects()) {
        T* const window = dynamic_cast<T*>(dialog);
        if (!window || !accepts(std::as_const(*window))) continue;
        if (!found || window->AskedOrder() > found->AskedOrder()) found = window;
    }
    return found;
}

// A command for a window that is already open (its group's, as accepts says) brings that one
// forward and asks again instead of opening a second one, whose answers the first would never
// get: the open window of T that accepts and asked last becomes the newest, comes forward, and
// ask(window) runs with it held (it empties what the answers refill, marks it as asking, and
// sends). False, with nothing done, when no such window is open.
template <class T, class Accepts, class Ask>
bool AskAgainIfOpen(WindowRef<T>& newest, Accepts&& accepts, Ask&& ask) {
    T* const open = AskedLast<T>([&](const T& window) { return window.IsOpen() && accepts(window); });
    if (!open) return false;
    newest = open;
    EnterWindow(open, [&](T& window) {
        window.BringForward();
        std::forward<Ask>(ask)(window);
    });
    return true;
}

}  // namespace fw
