#include "framework/RedrawGuard.h"

namespace fw {

RedrawGuard::RedrawGuard(HWND control) noexcept : m_control(control) {
    SendMessageW(m_control, WM_SETREDRAW, FALSE, 0);
}

RedrawGuard::~RedrawGuard() {
    SendMessageW(m_control, WM_SETREDRAW, TRUE, 0);
    // The scroll bars and the header of a list view changed too.
    RedrawWindow(m_control, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

}  // namespace fw
