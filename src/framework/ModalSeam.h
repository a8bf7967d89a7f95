// The module's only modal UI: message boxes and pop-up menus. Everything goes through these two
// calls, so that tests answer them from a script instead of blocking in a modal loop.
#pragma once

#include <windows.h>

#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// MessageBoxW unless an answerer is installed; returns the button pressed (IDOK, IDCANCEL, ...).
int MessageBoxSeam(HWND owner, std::wstring_view text, std::wstring_view caption, UINT flags);
// TrackPopupMenuEx unless an answerer is installed. With TPM_RETURNCMD: the chosen command id, 0
// when dismissed; without it the choice arrives as WM_COMMAND to owner.
UINT TrackPopupMenuSeam(HMENU menu, UINT flags, int x, int y, HWND owner);

// What answers the modal calls instead of the user.
class ModalAnswerer {
public:
    virtual int OnMessageBox(HWND owner, std::wstring_view text, std::wstring_view caption, UINT flags) = 0;
    virtual UINT OnPopupMenu(HMENU menu, UINT flags, int x, int y, HWND owner) = 0;

protected:
    ~ModalAnswerer() = default;
};

// Installs an answerer for its lifetime; the previous one (or none) comes back afterwards.
class ModalAnswererScope {
public:
    explicit ModalAnswererScope(ModalAnswerer& answerer) noexcept;
    ~ModalAnswererScope();
    ModalAnswererScope(const ModalAnswererScope&) = delete;
    ModalAnswererScope& operator=(const ModalAnswererScope&) = delete;

private:
    ModalAnswerer* m_previous;
};

// For tests: answers from a script and records every call. Installed for its lifetime. When
// the script runs out, boxes answer IDCANCEL and menus 0, as if the user dismissed them.
class ScriptedModal final : public ModalAnswerer {
public:
    struct Box {
        HWND owner;
        std::wstring text;
        std::wstring caption;
        UINT flags;
    };
    struct MenuItem {
        UINT id;  // 0 for a separator
        std::wstring text;
        UINT state;  // MFS_GRAYED, MFS_CHECKED, ...
    };
    struct Menu {
        HWND owner;
        UINT flags;
        POINT at;
        std::vector<MenuItem> items;
    };

    ScriptedModal() noexcept : m_scope(*this) {}

    void AnswerBoxes(std::initializer_list<int> answers) { m_boxAnswers.insert(m_boxAnswers.end(), answers); }
    void AnswerMenus(std::initializer_list<UINT> commands) {
        m_menuAnswers.insert(m_menuAnswers.end(), commands);
    }

    std::vector<Box> boxes;
    std::vector<Menu> menus;

    int OnMessageBox(HWND owner, std::wstring_view text, std::wstring_view caption, UINT flags) override;
    // Like the real menu, a choice made without TPM_RETURNCMD is posted to owner as WM_COMMAND.
    UINT OnPopupMenu(HMENU menu, UINT flags, int x, int y, HWND owner) override;

private:
    std::deque<int> m_boxAnswers;
    std::deque<UINT> m_menuAnswers;
    ModalAnswererScope m_scope;
};

}  // namespace fw
