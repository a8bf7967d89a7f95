// Working windows and their controls the way a person's clicks and keys do, for the tour (the
// tour reads them through winread/WinRead.h). Every function that acts answers with an error text
// when a person could not do it (a disabled button, a read-only edit, no such row), empty when
// done.
#pragma once

#include <windows.h>

#include <string>

namespace demohost::tour {

// The newest visible top-level window of this thread with this caption, or null.
HWND FindWindowCaptioned(const std::wstring& caption);

std::wstring TypeInto(HWND window, int id, const std::wstring& text);
// BM_CLICK; the button's handler runs before it returns.
std::wstring ClickButton(HWND window, int id);
std::wstring ControlText(HWND window, int id, bool* found);
bool ControlEnabled(HWND window, int id, bool* found);

// Selects and focuses the row and tells the parent as a click on it would (NM_CLICK); right
// also sends NM_RCLICK with the cursor on the row (the parent's menu then runs before return).
std::wstring ClickListRow(HWND window, int listId, const std::wstring& text, bool right);
// Finds the first item labelled label (depth first), makes it visible and selects it.
std::wstring SelectTreeItem(HWND window, int treeId, const std::wstring& label);
// YYYY-MM-DD into a date picker, with the change notification a person's pick sends.
std::wstring SetDatePicker(HWND window, int id, const std::wstring& date);

}  // namespace demohost::tour
