/*
 * Registers the window classes through a function-local static, whose initializer runs once even
 * when first callers race.
 */
#include "framework/CommonControls.h"

#include <windows.h>
#include <commctrl.h>

namespace fw {

void RegisterCommonControls() noexcept {
    // A failed attempt is remembered too, not retried.
    static const bool registered = [] {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES |
                                                 ICC_TREEVIEW_CLASSES | ICC_DATE_CLASSES | ICC_WIN95_CLASSES};
        return InitCommonControlsEx(&icc) != FALSE;
    }();
    (void)registered;
}

}  // namespace fw
