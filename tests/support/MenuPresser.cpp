/*
 * Presses scripted keys in the menu loops of the thread, driven by a timer. The CBT hook notes
 * each menu window as it is created, a later tick reads its items and posts one key, and the
 * message filter hook records which loop received it. The callbacks are static and reach the
 * object through s_current, so only one presser may exist at a time.
 */
#include "support/MenuPresser.h"

#include <utility>

#include "winread/WinRead.h"

namespace {

// The thread is inside a menu's loop or the move/size loop.
bool InSystemLoop() {
    GUITHREADINFO info{};
    // GetGUIThreadInfo fails unless the size is filled in.
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(GetCurrentThreadId(), &info) &&
           (info.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE | GUI_SYSTEMMENUMODE | GUI_INMOVESIZE)) != 0;
}

}  // namespace

MenuPresser::MenuPresser(std::vector<UINT> keys) : m_keys(std::move(keys)) {
    s_current = this;
    m_cbt = SetWindowsHookExW(WH_CBT, &Cbt, nullptr, GetCurrentThreadId());
    m_filter = SetWindowsHookExW(WH_MSGFILTER, &Filter, nullptr, GetCurrentThreadId());
    m_timer = SetTimer(nullptr, 0, USER_TIMER_MINIMUM, &Tick);
}

MenuPresser::~MenuPresser() {
    if (m_timer) KillTimer(nullptr, m_timer);
    UnhookWindowsHookEx(m_filter);
    UnhookWindowsHookEx(m_cbt);
    s_current = nullptr;
}

LRESULT CALLBACK MenuPresser::Cbt(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND && s_current) {
        // An atom is a small number in place of a pointer, so it must be ruled out before the name
        // is read as text.
        const LPCWSTR name = reinterpret_cast<const CBT_CREATEWNDW*>(lParam)->lpcs->lpszClass;
        // The menu class comes as its atom (0x8000) or its name.
        if (name == MAKEINTATOM(0x8000) || (!IS_INTRESOURCE(name) && std::wstring(name) == winread::kMenuWindowClass)) {
            ++s_current->menusShown;
            s_current->m_menus.push_back(reinterpret_cast<HWND>(wParam));
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK MenuPresser::Filter(int code, WPARAM wParam, LPARAM lParam) {
    const auto* msg = reinterpret_cast<const MSG*>(lParam);
    if (code >= 0 && s_current && s_current->m_pressed && msg->message == WM_KEYDOWN &&
        msg->wParam == s_current->m_pressed) {
        std::vector<int>& loops = s_current->loops;
        // Presses in a row into the same loop add one entry: two in a menu, one in a sizing loop
        // and one in a menu again give three.
        if (loops.empty() || loops.back() != code) loops.push_back(code);
        s_current->m_pressed = 0;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void CALLBACK MenuPresser::Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (s_current) s_current->OnIdle();
}

void MenuPresser::OnIdle() {
    // The menus that came, read once they are filled and shown.
    for (const HWND window : std::exchange(m_menus, {})) {
        // A menu may be gone before the tick. It then adds an empty list, so items keeps one entry
        // for each menu noted.
        const auto menu = IsWindow(window) ? reinterpret_cast<HMENU>(SendMessageW(window, 0x01E1 /* MN_GETHMENU */, 0, 0))
                                           : nullptr;
        std::vector<std::wstring> texts;
        if (menu)
            for (const winread::MenuItem& item : winread::MenuItems(menu)) texts.push_back(winread::PlainText(item.text));
        items.push_back(texts);
    }
    m_pressed = 0;  // a press no loop took (it went to a window) counts as done
    if (!InSystemLoop()) return;
    if (m_next < m_keys.size()) {
        // One key a tick, so that the loop has dealt with it before the next is chosen.
        Press(m_keys[m_next++]);
    } else if (m_leavers < 3) {
        // A loop outlived the script: leave it as a user would, rather than wait for ever.
        ++m_leavers;
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        GetGUIThreadInfo(GetCurrentThreadId(), &info);
        if (info.flags & GUI_INMOVESIZE) {
            POINT at{};
            GetCursorPos(&at);
            PostMessageW(info.hwndMoveSize, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
        } else {
            Press(VK_ESCAPE);
        }
    }
}

void MenuPresser::Press(UINT key) {
    // Set before posting, as the filter hook recognises the press by this value.
    m_pressed = key;
    const HWND focus = GetFocus();
    // The scan code goes in bits 16 to 23 and the repeat count of 1 in the low word. Escape, scan
    // code 1, gives 0x00010001 for the press; the release adds bits 30 and 31, giving 0xC0010001.
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(focus, WM_KEYDOWN, key, scan | 1);
    PostMessageW(focus, WM_KEYUP, key, scan | 1 | (LPARAM{3} << 30));
}
