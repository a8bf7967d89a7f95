// Sizes at the scale a window is shown at. The module's own sizes in pixels (list columns, item
// images) are given for 96 DPI and scaled to the window's DPI: the DPI the system gives the
// window (per monitor where the host is per-monitor aware, the system's where it is
// system-aware, 96 where it is not aware: the system then stretches the whole window). The
// host's awareness is the host's: nothing here sets or changes it.
#pragma once

#include <windows.h>

namespace fw {

// GetDpiForWindow where the system has it (Windows 10 1607 and later, Wine), else the screen's
// LOGPIXELSY.
UINT DpiOf(HWND window);
// A size in pixels given for 96 DPI, at dpi (rounded to the nearest pixel).
int ScaleToDpi(int pixelsAt96, UINT dpi);
// The system's small-icon size at dpi (SM_CXSMICON: 16 at 96, 24 at 144, 32 at 192).
int SmallIconSize(UINT dpi);
// Scales the width of every column of a report list view from one DPI to another.
void RescaleListColumns(HWND list, UINT fromDpi, UINT toDpi);

}  // namespace fw
