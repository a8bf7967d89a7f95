/*
 * Owns one menu handle from creation to destruction and turns failed window calls into ComError;
 * both tracking calls end in the modal seam.
 */
#include "framework/PopupMenu.h"

#include <string>

#include "framework/ComError.h"
#include "framework/ModalSeam.h"

namespace fw {

PopupMenu::PopupMenu() : m_menu(CreatePopupMenu()) {
    if (!m_menu) throw ComError(HResultFromLastError());
}

PopupMenu::~PopupMenu() { DestroyMenu(m_menu); }

void PopupMenu::AppendItem(UINT_PTR id, std::wstring_view text) {
    // A string_view need not end in a null, which AppendMenuW requires, hence the temporary
    // string.
    if (!AppendMenuW(m_menu, MF_STRING, id, std::wstring(text).c_str()))
        throw ComError(HResultFromLastError());
}

UINT PopupMenu::TrackAtCursor(UINT flags, HWND owner) {
    POINT at{};
    if (!GetCursorPos(&at)) throw ComError(HResultFromLastError());
    return TrackAt(flags, at, owner);
}

UINT PopupMenu::TrackAt(UINT flags, POINT at, HWND owner) { return TrackPopupMenuSeam(m_menu, flags, at.x, at.y, owner); }

}  // namespace fw
