// The windows of ours that exist now, and what the module holds while there is any: one
// application lock (DllCanUnloadNow answers S_FALSE: a window procedure in an unloaded DLL would
// crash the host) and the dialog keyboard hook (framework/DialogKeyboard.h).
#pragma once

#include <windows.h>

#include <vector>

namespace fw {

class CDialog;

// CDialog's own calls, when its window is attached and when it is detached. The first dialog
// installs the hook (throws ComError when it cannot) and takes the lock; the last one to go
// gives both back.
void AddLiveDialog(CDialog& dialog);
void RemoveLiveDialog(CDialog& dialog) noexcept;

// The windows of ours that exist now, oldest first (a copy: destroying them changes the list).
std::vector<HWND> LiveWindows();
// Their objects, in the same order (a copy, as above).
std::vector<CDialog*> LiveDialogObjects();

}  // namespace fw
