/*
 * Installs a CBT hook for the constructing thread and presses a chosen button on each message box
 * about to be activated. The hook procedure has no user pointer, so it finds its object through
 * s_current; keep one instance alive at a time.
 */
#include "support/BoxAnswer.h"

#include "winread/WinRead.h"

namespace bench {

BoxAnswer::BoxAnswer(int button) : m_button(button) {
    s_current = this;
    m_hook = SetWindowsHookExW(WH_CBT, &Hook, nullptr, GetCurrentThreadId());
}

BoxAnswer::~BoxAnswer() {
    UnhookWindowsHookEx(m_hook);
    s_current = nullptr;
}

LRESULT CALLBACK BoxAnswer::Hook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && s_current) {
        const HWND box = reinterpret_cast<HWND>(wParam);
        if (winread::IsMessageBox(box)) {
            ++s_current->m_answered;
            // Posted, not sent, so the box finishes activating before it handles the click.
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(s_current->m_button, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(box, s_current->m_button)));
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace bench
