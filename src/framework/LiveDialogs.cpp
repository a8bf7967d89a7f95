#include "framework/LiveDialogs.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "framework/AppLock.h"
#include "framework/ComError.h"
#include "framework/Dialog.h"
#include "framework/DialogKeyboard.h"

namespace fw {
namespace {

// One thread's: a host may run windows of ours on more than one apartment thread. The hook is
// the thread's own (it sees only that thread's messages), and each thread's lock keeps the DLL
// loaded until that thread's hook is gone.
struct LiveDialogs {
    std::optional<AppLock> lock;  // declared first: it goes last, after the hook
    std::optional<DialogKeyboard> keyboard;
    std::vector<CDialog*> dialogs;
};

// In a slot of the system's thread storage, made with the thread's first dialog and deleted with
// its last: nothing of ours is left for the thread's end to run, which may come after the DLL
// has gone.
DWORD Slot() {
    static const DWORD slot = TlsAlloc();
    return slot;
}

LiveDialogs* ThreadLive() noexcept {
    return Slot() == TLS_OUT_OF_INDEXES ? nullptr : static_cast<LiveDialogs*>(TlsGetValue(Slot()));
}

const std::vector<CDialog*>& ThreadDialogs() noexcept {
    static const std::vector<CDialog*> none;
    const LiveDialogs* live = ThreadLive();
    return live ? live->dialogs : none;
}

// The keyboard hook's question: which of our dialogs target is or belongs to.
HWND FindOurDialog(HWND target) {
    for (const CDialog* d : ThreadDialogs()) {
        if (d->m_hWnd == target || IsChild(d->m_hWnd, target)) return d->m_hWnd;
    }
    return nullptr;
}

}  // namespace

void AddLiveDialog(CDialog& dialog) {
    if (Slot() == TLS_OUT_OF_INDEXES) throw ComError(E_OUTOFMEMORY);
    LiveDialogs* live = ThreadLive();
    if (!live) {
        auto made = std::make_unique<LiveDialogs>();
        made->keyboard.emplace(&FindOurDialog);
        made->lock.emplace();
        if (!TlsSetValue(Slot(), made.get())) throw ComError(HResultFromLastError());
        live = made.release();
    }
    live->dialogs.push_back(&dialog);
}

void RemoveLiveDialog(CDialog& dialog) noexcept {
    LiveDialogs* live = ThreadLive();
    if (!live) return;
    const auto found = std::ranges::find(live->dialogs, &dialog);
    if (found == live->dialogs.end()) return;
    live->dialogs.erase(found);
    if (live->dialogs.empty()) {
        TlsSetValue(Slot(), nullptr);
        delete live;  // the hook first, then the lock
    }
}

std::vector<HWND> LiveWindows() {
    std::vector<HWND> windows;
    for (const CDialog* d : ThreadDialogs()) windows.push_back(d->m_hWnd);
    return windows;
}

std::vector<CDialog*> LiveDialogObjects() { return ThreadDialogs(); }

}  // namespace fw
