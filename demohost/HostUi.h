// Small pieces the host's own windows share (the module's dialogs bring their own).
#pragma once

#include <windows.h>

namespace demohost {

// The system's message font for a control of the host's.
void UseUiFont(HWND control);
// Registers a window class of the host's once (the face colour as background, the arrow
// cursor); the class names start with "PlexaroDemo", which tells the host's windows from the
// module's.
void RegisterHostClass(const wchar_t* name, WNDPROC procedure);

// The window procedure of a host window class T (which befriends it): the object comes with
// WM_NCCREATE's creation parameter and goes to T::OnMessage; nothing thrown leaves the procedure.
template <class T>
LRESULT CALLBACK WindowProcOf(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<T*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->m_hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
    try {
        return self->OnMessage(message, wParam, lParam);
    } catch (...) {
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace demohost
