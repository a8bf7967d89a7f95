// The user at message boxes and pop-up menus, for tests: answers the modal seam
// (framework/ModalSeam.h) from a script and records every call. Installed for its lifetime. When
// the script runs out, boxes answer IDCANCEL and menus 0, as if the user dismissed them.
#pragma once

#include <windows.h>

#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ModalSeam.h"
#include "winread/WinRead.h"

class ScriptedModal final : public fw::ModalAnswerer {
public:
    struct Box {
        HWND owner;
        std::wstring text;
        std::wstring caption;
        UINT flags;
    };
    using MenuItem = winread::MenuItem;  // id 0 for a separator; state MFS_GRAYED, MFS_CHECKED, ...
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
    fw::ModalAnswererScope m_scope;
};
