#include "framework/DialogKeyboard.h"

#include "framework/ComError.h"
#include "framework/ModuleState.h"

namespace fw {
namespace {

thread_local HHOOK t_hook = nullptr;
thread_local DialogKeyboard::FindDialog t_find = nullptr;

// A menu's loop (a pop-up, a system menu) and the move/size loop take the keys they remove for
// themselves: Escape closes the menu, not the dialog; an arrow moves in the menu, not the list.
bool InModalLoopOfTheSystem() {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetCurrentThreadId(), &info)) return false;
    return (info.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE | GUI_SYSTEMMENUMODE | GUI_INMOVESIZE)) != 0;
}

LRESULT CALLBACK GetMessageHook(int code, WPARAM wParam, LPARAM lParam) {
    AFX_MANAGE_STATE(StaticModuleState());
    // PM_NOREMOVE peeks see the same message again later: handle it once, when it is taken.
    if (code == HC_ACTION && wParam == PM_REMOVE) {
        auto* msg = reinterpret_cast<MSG*>(lParam);
        Boundary([&] {
            if (msg->message < WM_KEYFIRST || msg->message > WM_KEYLAST || !t_find) return;
            if (InModalLoopOfTheSystem()) return;
            const HWND dialog = t_find(msg->hwnd);
            // The dialog's handlers run inside; they may even remove this hook.
            if (dialog && IsDialogMessageW(dialog, msg)) {
                msg->message = WM_NULL;
                msg->wParam = 0;
                msg->lParam = 0;
            }
        });
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

DialogKeyboard::DialogKeyboard(FindDialog find) {
    if (t_hook) throw ComError(E_UNEXPECTED);
    t_hook = SetWindowsHookExW(WH_GETMESSAGE, &GetMessageHook, nullptr, GetCurrentThreadId());
    if (!t_hook) throw ComError(HRESULT_FROM_WIN32(GetLastError()));
    t_find = find;
}

DialogKeyboard::~DialogKeyboard() {
    UnhookWindowsHookEx(t_hook);
    t_hook = nullptr;
    t_find = nullptr;
}

bool DialogKeyboard::IsInstalled() noexcept { return t_hook != nullptr; }

}  // namespace fw
