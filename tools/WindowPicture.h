// Pictures of windows under Wine's null graphics driver, where PrintWindow paints only the
// dialog background and non-client painting never reaches a memory DC: each window's client
// area is printed (WM_PRINT) into a bitmap of its own, its children are blitted in place, and
// frames, borders, scroll bars and the caption are drawn here from the windows' styles. Works
// the same under a real display driver.
#pragma once

#include <windows.h>

#include <string>

namespace picture {

// The window as it shows now (it must be visible), with its visible children, written as a
// 32-bit BMP or as a PNG (through the Windows Imaging Component; COM must be initialised).
// False when the picture could not be made or written.
bool SaveBmp(HWND window, const std::wstring& path);
bool SavePng(HWND window, const std::wstring& path);

}  // namespace picture
