// The user at the real menus of this thread (TrackPopupMenuEx and the system menu inside
// Plexaro.dll, which no scripted answerer reaches), key by key: whenever the thread waits inside
// a menu's loop (or the move/size loop a menu item starts) with nothing left to do, the next key
// of the script is pressed on the focused window, as the keyboard would. A thread timer finds
// those moments (the system makes its message only when the queue is empty); a CBT hook reads each
// menu as it comes and a message-filter hook names the loops the keys went into.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class MenuPresser {
public:
    // Keys beyond the script: none. A loop still running when the script is done is left as a
    // user would, a few times at most: a menu with Escape, the move or size loop with a release
    // of the mouse button.
    explicit MenuPresser(std::vector<UINT> keys);
    ~MenuPresser();
    MenuPresser(const MenuPresser&) = delete;
    MenuPresser& operator=(const MenuPresser&) = delete;

    int menusShown = 0;                            // menu windows that came
    std::vector<std::vector<std::wstring>> items;  // each shown menu's items, as the user reads them
    std::vector<int> loops;  // the MSGF_ code of each loop the presses went into, in turn

private:
    static LRESULT CALLBACK Cbt(int code, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK Filter(int code, WPARAM wParam, LPARAM lParam);
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
    void OnIdle();
    void Press(UINT key);

    static inline MenuPresser* s_current = nullptr;
    HHOOK m_cbt = nullptr;
    HHOOK m_filter = nullptr;
    UINT_PTR m_timer = 0;
    std::vector<UINT> m_keys;
    size_t m_next = 0;
    UINT m_pressed = 0;        // the press on its way to a loop, 0 when none
    std::vector<HWND> m_menus;  // menu windows shown and not yet read
    int m_leavers = 0;
};
