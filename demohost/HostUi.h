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

}  // namespace demohost
