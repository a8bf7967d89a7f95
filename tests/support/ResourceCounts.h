// What the process holds of the window system and the kernel. Wine answers GetGuiResources and
// GetProcessHandleCount with 0, so the objects are counted one by one as well: GDI objects
// (GetObjectType over every handle value), menus (IsMenu), icons and cursors (GetIconInfo), the
// windows of this thread with all their children, and kernel handles (GetHandleInformation).
// Both counts are kept, so that on Windows the system's own figures are compared too.
#pragma once

#include <windows.h>

#include <string>

struct ResourceCounts {
    int gdiObjects = 0;  // all kinds, of which
    int fonts = 0;
    int bitmaps = 0;  // image lists keep theirs here
    int brushes = 0;
    int deviceContexts = 0;
    int regions = 0;
    int menus = 0;
    int icons = 0;
    int windows = 0;
    int kernelHandles = 0;
    DWORD userObjectsReported = 0;  // GetGuiResources(GR_USEROBJECTS)
    DWORD gdiObjectsReported = 0;   // GetGuiResources(GR_GDIOBJECTS)
    DWORD handlesReported = 0;      // GetProcessHandleCount

    std::string Describe() const;
    // Describe() less the device contexts and their regions: the module makes neither; they are
    // the window system's cache of DCs for painting, which grows with how many windows paint at
    // once (under a loaded machine, a few more) and is what two counts may differ in.
    std::string Owned() const;
};

// Takes a fraction of a second (the kernel handles are asked for one by one).
ResourceCounts CountResources();
