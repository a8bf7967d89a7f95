// Answers the real modal windows of this thread as a person would: message boxes (MessageBoxW)
// and pop-up menus (TrackPopupMenuEx), which run their own message loops. A CBT hook sees each
// box and menu window appear; a message-filter hook, called inside the menu's loop, reads the
// menu's items and walks to the wanted one with the arrow keys, then presses Enter (or Escape
// when it is only looked at, greyed or missing).
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace demohost::tour {

class ModalDriver {
public:
    ModalDriver();  // installs the hooks on this thread
    ~ModalDriver();
    ModalDriver(const ModalDriver&) = delete;
    ModalDriver& operator=(const ModalDriver&) = delete;

    struct Box {
        HWND window;
        std::wstring caption;
        std::wstring text;
    };
    // The newest message box still open.
    std::optional<Box> OpenBox() const;
    // Presses a button of the box (IDOK, IDCANCEL, IDYES, IDNO); false when it has none.
    static bool Press(const Box& box, int button);

    struct MenuItem {
        std::wstring text;
        bool greyed;
    };
    struct MenuOutcome {
        bool seen = false;    // a menu was open
        bool found = false;   // it had the item
        bool greyed = false;  // the item was greyed
        bool chosen = false;  // the item was picked
        std::vector<MenuItem> items;
    };
    // For the next pop-up menu (or the one open now): pick the item with this text, or only
    // look at it (and close the menu).
    void ArmMenu(std::wstring item, bool choose);
    bool MenuArmed() const { return m_armed; }
    // What happened to the armed menu once it was handled; nothing while still armed.
    std::optional<MenuOutcome> TakeMenuOutcome();
    // Closes every open box (Cancel) and menu (Escape): a failed tour must not stay in a loop.
    void DismissAll();

private:
    static LRESULT CALLBACK CbtHook(int code, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK FilterHook(int code, WPARAM wParam, LPARAM lParam);
    void OnMenuMessage(const MSG& msg);

    HHOOK m_cbt = nullptr;
    HHOOK m_filter = nullptr;
    std::vector<HWND> m_boxes;
    HWND m_menuWindow = nullptr;
    bool m_armed = false;
    bool m_choose = false;
    std::wstring m_item;
    bool m_inspected = false;
    int m_target = -1;
    bool m_keyPending = false;
    int m_presses = 0;
    std::optional<MenuOutcome> m_outcome;
    MenuOutcome m_current;
};

}  // namespace demohost::tour
