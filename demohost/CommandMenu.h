// The module's commands as this host shows them: the items the module added at a menu location,
// with the captions it gave, each enabled or greyed as QueryState answers just before the menu
// opens, and OnCommand with the location's context when one is picked.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "demohost/ModuleHost.h"

namespace demohost {

struct CommandEntry {
    LONG commandId;
    std::wstring caption;
    bool greyed;  // QueryState answered zebc::kStateDoesNotApply
};

// The items at location with their states for context, asked now.
std::vector<CommandEntry> CommandEntries(const ModuleHost& module, LONG location, IUnknown* context);
// Appends the entries to menu with the ids firstId, firstId + 1, ... in their order.
void AppendCommands(HMENU menu, const std::vector<CommandEntry>& entries, UINT firstId);
// "群信息, 群成员, 解散群 (greyed)" for the transcript.
std::wstring DescribeCommands(const std::vector<CommandEntry>& entries);

// The items as a pop-up menu at `at` (screen coordinates) owned by owner; the chosen command
// runs with context. The chosen command id, or 0 when the menu was dismissed. where names the
// menu in the transcript.
LONG RunCommandMenu(HWND owner, const ModuleHost& module, LONG location, IUnknown* context, POINT at,
                    const std::wstring& where);

}  // namespace demohost
