// List-view columns kept at zero width on purpose (storage for what a row needs but does not
// show) stay closed: a press on their divider, which would drag them open, and a double click
// there, which would size them to their text, do nothing, and a width given to them (the list's
// Ctrl+NumPad+ sizing every column to its text, LVM_SETCOLUMNWIDTH) is refused. The list's header
// is subclassed, not the list: the header gets a few messages where the list gets several per row.
//
//     fw::KeepHiddenColumnsClosed(m_list.m_hWnd);  // in OnInitDialog
#pragma once

#include <windows.h>

namespace fw {

// Installs the refusal on list's header for the header's lifetime. A column counts as hidden
// while its width is 0. Returns false when it could not be installed.
bool KeepHiddenColumnsClosed(HWND list);

}  // namespace fw
