#include "framework/LiveDialogs.h"

#include <algorithm>
#include <optional>

#include "framework/AppLock.h"
#include "framework/Dialog.h"
#include "framework/DialogKeyboard.h"

namespace fw {
namespace {

struct LiveDialogs {
    std::vector<CDialog*> dialogs;
    std::optional<DialogKeyboard> keyboard;
    std::optional<AppLock> lock;
};

LiveDialogs& Live() {
    static LiveDialogs live;
    return live;
}

// The keyboard hook's question: which of our dialogs target is or belongs to.
HWND FindOurDialog(HWND target) {
    for (const CDialog* d : Live().dialogs) {
        if (d->m_hWnd == target || IsChild(d->m_hWnd, target)) return d->m_hWnd;
    }
    return nullptr;
}

}  // namespace

void AddLiveDialog(CDialog& dialog) {
    LiveDialogs& live = Live();
    live.dialogs.push_back(&dialog);
    if (live.dialogs.size() == 1) {
        try {
            live.keyboard.emplace(&FindOurDialog);
        } catch (...) {
            live.dialogs.pop_back();
            throw;
        }
        live.lock.emplace();
    }
}

void RemoveLiveDialog(CDialog& dialog) noexcept {
    LiveDialogs& live = Live();
    const auto found = std::ranges::find(live.dialogs, &dialog);
    if (found == live.dialogs.end()) return;
    live.dialogs.erase(found);
    if (live.dialogs.empty()) {
        live.keyboard.reset();
        live.lock.reset();
    }
}

std::vector<HWND> LiveWindows() {
    std::vector<HWND> windows;
    for (const CDialog* d : Live().dialogs) windows.push_back(d->m_hWnd);
    return windows;
}

std::vector<CDialog*> LiveDialogObjects() { return Live().dialogs; }

}  // namespace fw
