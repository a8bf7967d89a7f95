// An owning pop-up menu, shown at the mouse cursor through the modal seam (so tests answer it
// from a script) and destroyed when the holder goes.
//
//     fw::PopupMenu menu;
//     menu.AppendItem(ID_NEW, L"新 增");
//     menu.TrackAtCursor(TPM_RIGHTBUTTON, m_hWnd);  // the choice arrives as WM_COMMAND
#pragma once

#include <windows.h>

#include <string_view>

namespace fw {

class PopupMenu {
public:
    // CreatePopupMenu; throws ComError when no menu can be made.
    PopupMenu();
    ~PopupMenu();
    PopupMenu(const PopupMenu&) = delete;
    PopupMenu& operator=(const PopupMenu&) = delete;

    // Appends a plain, enabled text item with command id. The window system hands a command
    // only its low 16 bits (WM_COMMAND), so an id above 0xFFFF arrives less 65536. Throws
    // ComError on failure.
    void AppendItem(UINT_PTR id, std::wstring_view text);
    // Shows the menu with its top left corner at the mouse cursor (screen coordinates), through
    // fw::TrackPopupMenuSeam. With TPM_RETURNCMD in flags: the chosen id, 0 when dismissed;
    // without it the choice arrives at owner as WM_COMMAND. Throws ComError when the cursor
    // position cannot be read.
    UINT TrackAtCursor(UINT flags, HWND owner);
    // The same with its top left corner at a point of the screen.
    UINT TrackAt(UINT flags, POINT at, HWND owner);

    HMENU get() const noexcept { return m_menu; }

private:
    HMENU m_menu;
};

}  // namespace fw
