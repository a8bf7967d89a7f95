#include "framework/ModalSeam.h"

#include "framework/ActivationContext.h"

namespace fw {
namespace {
ModalAnswerer* g_answerer = nullptr;
}

int MessageBoxSeam(HWND owner, std::wstring_view text, std::wstring_view caption, UINT flags) {
    if (g_answerer) return g_answerer->OnMessageBox(owner, text, caption, flags);
    // The box is the module's window too: give it the same controls as our dialogs.
    const ActivationScope comctl6;
    return MessageBoxW(owner, std::wstring(text).c_str(), std::wstring(caption).c_str(), flags);
}

UINT TrackPopupMenuSeam(HMENU menu, UINT flags, int x, int y, HWND owner) {
    if (g_answerer) return g_answerer->OnPopupMenu(menu, flags, x, y, owner);
    return static_cast<UINT>(TrackPopupMenuEx(menu, flags, x, y, owner, nullptr));
}

ModalAnswererScope::ModalAnswererScope(ModalAnswerer& answerer) noexcept : m_previous(g_answerer) {
    g_answerer = &answerer;
}

ModalAnswererScope::~ModalAnswererScope() { g_answerer = m_previous; }

int ScriptedModal::OnMessageBox(HWND owner, std::wstring_view text, std::wstring_view caption, UINT flags) {
    boxes.push_back({owner, std::wstring(text), std::wstring(caption), flags});
    if (m_boxAnswers.empty()) return IDCANCEL;
    const int answer = m_boxAnswers.front();
    m_boxAnswers.pop_front();
    return answer;
}

UINT ScriptedModal::OnPopupMenu(HMENU menu, UINT flags, int x, int y, HWND owner) {
    Menu& seen = menus.emplace_back(Menu{owner, flags, {x, y}, {}});
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_STRING | MIIM_STATE;
        info.dwTypeData = text;
        info.cch = 256;
        if (GetMenuItemInfoW(menu, i, TRUE, &info)) seen.items.push_back({info.wID, text, info.fState});
    }
    UINT command = 0;
    if (!m_menuAnswers.empty()) {
        command = m_menuAnswers.front();
        m_menuAnswers.pop_front();
    }
    if (flags & TPM_RETURNCMD) return command;
    if (command) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(command, 0), 0);
    return TRUE;
}

}  // namespace fw
