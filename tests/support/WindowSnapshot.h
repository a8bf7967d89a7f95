// What the dialogs of this thread (every one of them the module's) show, as one text, so that two
// runs can be compared: for each dialog that is up its caption and each control's id, text and
// enabled state (a list view adds its rows cell by cell, a tree view its item count); a hidden
// dialog, which nobody sees again, only by its caption. Dialogs are listed in a fixed order (by
// their text), whatever their order on screen.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace ui {
// The dialogs of this thread (all of them the module's: tests and hosts here make none).
std::vector<HWND> Dialogs(bool visibleOnly);
std::string DescribeWindows();
// UTF-8, for texts in test messages.
std::string Utf8(std::wstring_view text);
}  // namespace ui
