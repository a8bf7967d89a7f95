// Procedures of ours in front of a control's own window procedure, with comctl32's subclassing
// interface (SUBCLASSPROC, an id and a value per procedure, the next one called through
// CallNextSubclass) but a chain kept in the module's own table. comctl32 looks its chain up in
// the window's properties at every message, which under Wine is a call to the window server
// each time: a tree of tens of thousands of items filled through such a control took ten times
// as long. For the controls of our own dialogs, on their thread:
//
//     fw::AddSubclass(list, &ListProc, kId, 0);   // ListProc ends with fw::CallNextSubclass(...)
//     ...                                          // it removes itself at WM_NCDESTROY, or:
//     fw::RemoveSubclass(list, &ListProc, kId);
#pragma once

#include <windows.h>
#include <commctrl.h>

namespace fw {

// Puts proc (with id and data) in front of the procedures already there; false when the window
// cannot be subclassed. The same proc and id again only replace data.
bool AddSubclass(HWND window, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR data);
// Takes proc out of the chain; the window gets its own procedure back with the last one.
void RemoveSubclass(HWND window, SUBCLASSPROC proc, UINT_PTR id);
// From inside proc: the next procedure of the chain, in the end the window's own.
LRESULT CallNextSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// For a bulk fill (tens of thousands of inserts into a tree or a list): the control's messages go
// straight to its own procedure while the object lives, past the chain; the chain is back after.
class SubclassBypass {
public:
    explicit SubclassBypass(HWND window) noexcept;
    ~SubclassBypass();
    SubclassBypass(const SubclassBypass&) = delete;
    SubclassBypass& operator=(const SubclassBypass&) = delete;

private:
    HWND m_window = nullptr;  // null: nothing was bypassed
    WNDPROC m_original = nullptr;
};

}  // namespace fw
