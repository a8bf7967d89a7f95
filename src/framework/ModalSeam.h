// The module's only modal UI: message boxes and pop-up menus. Everything goes through these two
// calls, so that tests answer them from a script (tests/support/ScriptedModal.h) instead of
// blocking in a modal loop.
#pragma once

#include <windows.h>

#include <string_view>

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

}  // namespace fw
