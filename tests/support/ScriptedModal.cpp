/*
 * Records each box or menu before taking one answer from the front of that kind's queue, so calls
 * past the script's end are recorded too.
 */
#include "support/ScriptedModal.h"

int ScriptedModal::OnMessageBox(HWND owner, std::wstring_view text, std::wstring_view caption, UINT flags) {
    boxes.push_back({owner, std::wstring(text), std::wstring(caption), flags});
    if (m_boxAnswers.empty()) return IDCANCEL;
    const int answer = m_boxAnswers.front();
    m_boxAnswers.pop_front();
    return answer;
}

UINT ScriptedModal::OnPopupMenu(HMENU menu, UINT flags, int x, int y, HWND owner) {
    Menu& seen = menus.emplace_back(Menu{owner, flags, {x, y}, {}});
    seen.items = winread::MenuItems(menu);
    UINT command = 0;
    if (!m_menuAnswers.empty()) {
        command = m_menuAnswers.front();
        m_menuAnswers.pop_front();
    }
    if (flags & TPM_RETURNCMD) return command;
    // As the window system posts it: the item's id whole, no control.
    if (command) PostMessageW(owner, WM_COMMAND, static_cast<WPARAM>(command), 0);
    // Without TPM_RETURNCMD the result tells only success, so a dismissed menu gives TRUE as well.
    return TRUE;
}
