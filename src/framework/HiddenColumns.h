// List-view columns kept at zero width on purpose (storage for what a row needs but does not
// show) stay closed: a drag on their divider and a double click that would size them to their
// text are refused. The header tells its parent, the list view, before either happens; a
// subclass of the list view answers first, so this holds whether or not the list view passes
// those notifications on to the dialog.
//
//     fw::KeepHiddenColumnsClosed(m_list.m_hWnd);  // in OnInitDialog, after the columns
#pragma once

#include <windows.h>

namespace fw {

// Installs the refusal on list for the list's lifetime (it removes itself when the list goes).
// A column counts as hidden while its width is 0. Returns false when it could not be installed.
bool KeepHiddenColumnsClosed(HWND list);

}  // namespace fw
