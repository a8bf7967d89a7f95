#include "support/ResourceCounts.h"

namespace {

// Handle values carry an index in their low word; a value whose high word is 0 names that entry
// whatever its generation, so every entry is reached once.
constexpr ULONG_PTR kHandleValues = 0x10000;

int CountWindows(HWND parent) {
    int n = 0;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) n += 1 + CountWindows(child);
    return n;
}

BOOL CALLBACK CountTopWindow(HWND hwnd, LPARAM p) {
    *reinterpret_cast<int*>(p) += 1 + CountWindows(hwnd);
    return TRUE;
}

}  // namespace

std::string ResourceCounts::Describe() const {
    return "GDI objects " + std::to_string(gdiObjects) + " (fonts " + std::to_string(fonts) + ", bitmaps " +
           std::to_string(bitmaps) + ", brushes " + std::to_string(brushes) + ", DCs " + std::to_string(deviceContexts) +
           ", regions " + std::to_string(regions) + "), menus " + std::to_string(menus) + ", icons " +
           std::to_string(icons) + ", windows " + std::to_string(windows) + ", kernel handles " +
           std::to_string(kernelHandles) + " (the system reports USER " + std::to_string(userObjectsReported) +
           ", GDI " + std::to_string(gdiObjectsReported) + ", handles " + std::to_string(handlesReported) + ")";
}

std::string ResourceCounts::Owned() const {
    ResourceCounts owned = *this;
    owned.gdiObjects -= deviceContexts + regions;
    owned.deviceContexts = owned.regions = 0;
    return owned.Describe();
}

ResourceCounts CountResources() {
    // The first icon read makes a few GDI objects the window system keeps from then on: read one
    // before counting.
    static const bool warm = [] {
        ICONINFO info{};
        const HICON icon = LoadIconW(nullptr, IDI_APPLICATION);
        if (icon && GetIconInfo(icon, &info)) {
            if (info.hbmMask) DeleteObject(info.hbmMask);
            if (info.hbmColor) DeleteObject(info.hbmColor);
        }
        return true;
    }();
    (void)warm;
    ResourceCounts c;
    for (ULONG_PTR value = 0; value < kHandleValues; ++value) {
        const DWORD type = GetObjectType(reinterpret_cast<HGDIOBJ>(value));
        if (!type) continue;
        ++c.gdiObjects;
        c.fonts += type == OBJ_FONT;
        c.bitmaps += type == OBJ_BITMAP;
        c.brushes += type == OBJ_BRUSH;
        c.deviceContexts += type == OBJ_DC || type == OBJ_MEMDC;
        c.regions += type == OBJ_REGION;
    }
    // USER handles step by two: both values of a pair name the same entry.
    for (ULONG_PTR value = 0x20; value < kHandleValues; value += 2) {
        if (IsMenu(reinterpret_cast<HMENU>(value))) ++c.menus;
        ICONINFO info{};
        if (GetIconInfo(reinterpret_cast<HICON>(value), &info)) {
            ++c.icons;
            // The copies of its bitmaps are ours to delete; counted above, they are gone again.
            if (info.hbmMask) DeleteObject(info.hbmMask);
            if (info.hbmColor) DeleteObject(info.hbmColor);
        }
    }
    EnumThreadWindows(GetCurrentThreadId(), &CountTopWindow, reinterpret_cast<LPARAM>(&c.windows));
    for (ULONG_PTR value = 4; value < 0x4000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++c.kernelHandles;
    }
    c.userObjectsReported = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    c.gdiObjectsReported = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    GetProcessHandleCount(GetCurrentProcess(), &c.handlesReported);
    return c;
}
