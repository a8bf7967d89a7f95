/*
 * Answers message boxes from a thread-local CBT hook: each activation reaches the current object,
 * which records the box and posts the next button press.
 */
#include "support/BoxPresser.h"

#include "winread/WinRead.h"

BoxPresser::BoxPresser(std::vector<int> buttons, std::function<void(HWND box)> onShown)
    : m_buttons(std::move(buttons)), m_onShown(std::move(onShown)) {
    // The static Hook finds its object only through s_current, so one presser may live at a time.
    s_current = this;
    m_hook = SetWindowsHookExW(WH_CBT, &Hook, nullptr, GetCurrentThreadId());
}

BoxPresser::~BoxPresser() {
    UnhookWindowsHookEx(m_hook);
    s_current = nullptr;
}

LRESULT CALLBACK BoxPresser::Hook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && s_current) s_current->OnActivate(reinterpret_cast<HWND>(wParam));
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void BoxPresser::OnActivate(HWND box) {
    if (!winread::IsMessageBox(box)) return;
    if (!seen.empty() && m_lastBox == box) return;  // activated again
    m_lastBox = box;
    seen.push_back({winread::Text(box), winread::Text(GetDlgItem(box, winread::kMessageBoxTextId)),
                    GetWindow(box, GW_OWNER) != nullptr});
    if (m_onShown) m_onShown(box);
    // seen already counts this box: the first takes m_buttons[0], and a third box with two buttons
    // scripted gets IDCANCEL.
    const int button = seen.size() <= m_buttons.size() ? m_buttons[seen.size() - 1] : IDCANCEL;
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
}
