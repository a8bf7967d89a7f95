#include "framework/Dpi.h"

#include <commctrl.h>

namespace fw {
namespace {

// Loaded by name: older systems' user32 (and older mingw import libraries) lack them.
template <class F>
F User32(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

UINT ScreenDpi() {
    const HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

}  // namespace

UINT DpiOf(HWND window) {
    static const auto getDpiForWindow = User32<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
    if (getDpiForWindow && window) {
        if (const UINT dpi = getDpiForWindow(window)) return dpi;
    }
    return ScreenDpi();
}

int ScaleToDpi(int pixelsAt96, UINT dpi) { return MulDiv(pixelsAt96, static_cast<int>(dpi), 96); }

int SmallIconSize(UINT dpi) {
    static const auto forDpi = User32<int(WINAPI*)(int, UINT)>("GetSystemMetricsForDpi");
    if (forDpi) {
        if (const int size = forDpi(SM_CXSMICON, dpi); size > 0) return size;
    }
    // The system's size is for the system's DPI.
    return MulDiv(GetSystemMetrics(SM_CXSMICON), static_cast<int>(dpi), static_cast<int>(ScreenDpi()));
}

void RescaleListColumns(HWND list, UINT fromDpi, UINT toDpi) {
    if (fromDpi == toDpi || !fromDpi) return;
    const HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    const int columns = header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
    for (int i = 0; i < columns; ++i) {
        const int width = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, i, 0));
        // Through the width at 96 DPI, so that every scale gives the widths made for it.
        SendMessageW(list, LVM_SETCOLUMNWIDTH, i, ScaleToDpi(MulDiv(width, 96, static_cast<int>(fromDpi)), toDpi));
    }
}

}  // namespace fw
