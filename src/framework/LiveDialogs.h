// The windows of ours that exist now on the calling thread, and what the module holds while the
// thread has any: one application lock (DllCanUnloadNow answers S_FALSE: a window procedure in an
// unloaded DLL would crash the host) and the thread's dialog keyboard hook
// (framework/DialogKeyboard.h). Each thread has its own list, hook and lock.
#pragma once

#include <windows.h>

#include <vector>

namespace fw {

class CDialog;

// CDialog's own calls, when its window is attached and when it is detached. A thread's first
// dialog installs the thread's hook (throws ComError when it cannot) and takes a lock; the
// thread's last one to go gives both back, the hook first.
void AddLiveDialog(CDialog& dialog);
void RemoveLiveDialog(CDialog& dialog) noexcept;

// The windows of ours on this thread, oldest first (a copy: destroying them changes the list).
std::vector<HWND> LiveWindows();
// Their objects, in the same order (a copy, as above).
std::vector<CDialog*> LiveDialogObjects();

}  // namespace fw
