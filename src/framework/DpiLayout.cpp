#include "framework/DpiLayout.h"

namespace fw {
namespace {

// Not in the headers of Windows 7, which the module still runs on: looked up when needed.
using GetWindowDpiAwarenessContextFn = HANDLE(WINAPI*)(HWND);
using AreDpiAwarenessContextsEqualFn = BOOL(WINAPI*)(HANDLE, HANDLE);
using GetDialogDpiChangeBehaviorFn = int(WINAPI*)(HWND);
const auto kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4));
constexpr int kDialogDisableAll = 0x0001;      // DDC_DISABLE_ALL
constexpr int kDialogDisableResize = 0x0002;   // DDC_DISABLE_RESIZE
constexpr int kDialogDisableRelayout = 0x0004; // DDC_DISABLE_CONTROL_RELAYOUT

template <class Fn>
Fn UserFunction(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

}  // namespace

bool SystemScalesDialog(HWND dialog) {
    static const auto awareness = UserFunction<GetWindowDpiAwarenessContextFn>("GetWindowDpiAwarenessContext");
    static const auto equal = UserFunction<AreDpiAwarenessContextsEqualFn>("AreDpiAwarenessContextsEqual");
    static const auto behaviour = UserFunction<GetDialogDpiChangeBehaviorFn>("GetDialogDpiChangeBehavior");
    if (!awareness || !equal || !behaviour) return false;
    if (!equal(awareness(dialog), kPerMonitorAwareV2)) return false;
    return (behaviour(dialog) & (kDialogDisableAll | kDialogDisableResize | kDialogDisableRelayout)) == 0;
}

DpiLayout::DpiLayout(HWND dialog, UINT dpi)
    : m_dialog(dialog), m_dpi(dpi), m_templateFont(reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0))) {
    if (!m_templateFont || !GetObjectW(m_templateFont, sizeof m_logFont, &m_logFont)) m_templateFont = nullptr;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT rect{};
        GetWindowRect(child, &rect);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
        const auto font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
        m_controls.push_back({child, rect, m_templateFont && font == m_templateFont});
    }
}

DpiLayout::~DpiLayout() {
    if (m_scaledFont) DeleteObject(m_scaledFont);
}

void DpiLayout::ScaleTo(UINT dpi) {
    auto scale = [&](LONG value) { return MulDiv(value, static_cast<int>(dpi), static_cast<int>(m_dpi)); };
    for (const Placed& placed : m_controls) {
        if (!IsWindow(placed.control) || GetParent(placed.control) != m_dialog) continue;
        const LONG left = scale(placed.rect.left), top = scale(placed.rect.top);
        SetWindowPos(placed.control, nullptr, left, top, scale(placed.rect.right) - left,
                     scale(placed.rect.bottom) - top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    }
    if (m_templateFont) {
        HFONT font = m_templateFont;
        HFONT made = nullptr;
        if (dpi != m_dpi) {
            LOGFONTW scaled = m_logFont;
            // A template's size is in points (a negative character height): the one the dialog
            // manager makes for the template at dpi, not the pixels scaled, which round apart.
            if (scaled.lfHeight < 0) {
                const int points = MulDiv(-scaled.lfHeight, 72, static_cast<int>(m_dpi));
                scaled.lfHeight = -MulDiv(points, static_cast<int>(dpi), 72);
            } else {
                scaled.lfHeight = scale(scaled.lfHeight);
            }
            made = CreateFontIndirectW(&scaled);
            if (made) font = made;
        }
        // The dialog's own font stays the dialog manager's (it deletes it with the window).
        if (font != m_templateFont || m_scaledFont) {
            for (const Placed& placed : m_controls)
                if (placed.dialogFont && IsWindow(placed.control))
                    SendMessageW(placed.control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            if (m_scaledFont) DeleteObject(m_scaledFont);
            m_scaledFont = made;
        }
    }
    InvalidateRect(m_dialog, nullptr, TRUE);
}

}  // namespace fw
