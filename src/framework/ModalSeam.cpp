/*
 * Sends message boxes and popup menus to the current ModalAnswerer, or to Windows when there is
 * none. Each ModalAnswererScope restores the answerer it replaced, so scopes can nest and must end
 * in reverse order.
 */
#include "framework/ModalSeam.h"

#include <string>

#include "framework/ActivationContext.h"

namespace fw {
namespace {
ModalAnswerer* g_answerer = nullptr;
}

int MessageBoxSeam(HWND owner, std::wstring_view text, std::wstring_view caption, UINT flags) {
    if (g_answerer) return g_answerer->OnMessageBox(owner, text, caption, flags);
    // The box is the module's window too: give it the same controls as our dialogs.
    const ActivationScope comctl6;
    // A wstring_view need not end in a null, so MessageBoxW gets terminated copies.
    return MessageBoxW(owner, std::wstring(text).c_str(), std::wstring(caption).c_str(), flags);
}

UINT TrackPopupMenuSeam(HMENU menu, UINT flags, int x, int y, HWND owner) {
    if (g_answerer) return g_answerer->OnPopupMenu(menu, flags, x, y, owner);
    return static_cast<UINT>(TrackPopupMenuEx(menu, flags, x, y, owner, nullptr));
}

ModalAnswererScope::ModalAnswererScope(ModalAnswerer& answerer) noexcept : m_previous(g_answerer) {
    g_answerer = &answerer;
}

ModalAnswererScope::~ModalAnswererScope() { g_answerer = m_previous; }

}  // namespace fw
