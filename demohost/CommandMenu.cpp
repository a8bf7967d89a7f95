/*
 * Builds a pop-up menu from a module's commands, shows it and runs the command picked.
 * RunCommandMenu takes a snapshot of the entries, logs it, and numbers the menu items by their
 * position in it, so the id that comes back leads to the entry and from there to the module's
 * command id.
 */
#include "demohost/CommandMenu.h"

#include "demohost/Transcript.h"

namespace demohost {
namespace {

// The host's own numbers for the items of a pop-up menu: small, so that they survive the
// 16 bits a menu command travels in.
constexpr UINT kFirstPopupId = 1;

class PopupMenu {
public:
    PopupMenu() : m_menu(CreatePopupMenu()) {}
    ~PopupMenu() {
        if (m_menu) DestroyMenu(m_menu);
    }
    PopupMenu(const PopupMenu&) = delete;
    PopupMenu& operator=(const PopupMenu&) = delete;
    HMENU get() const { return m_menu; }

private:
    HMENU m_menu;
};

}  // namespace

std::vector<CommandEntry> CommandEntries(const ModuleHost& module, LONG location, IUnknown* context) {
    std::vector<CommandEntry> entries;
    for (const refhost::MenuItem& item : module.ItemsAt(location)) {
        // Only kStateDoesNotApply greys an item; any other answer leaves it enabled.
        entries.push_back({item.commandId, item.caption, module.QueryState(item.commandId, context) == zebc::kStateDoesNotApply});
    }
    return entries;
}

void AppendCommands(HMENU menu, const std::vector<CommandEntry>& entries, UINT firstId) {
    UINT id = firstId;
    for (const CommandEntry& entry : entries) {
        // Greyed entries use up an id as well, which keeps id minus firstId equal to the entry's
        // index.
        AppendMenuW(menu, MF_STRING | (entry.greyed ? MF_GRAYED : MF_ENABLED), id++, entry.caption.c_str());
    }
}

std::wstring DescribeCommands(const std::vector<CommandEntry>& entries) {
    std::wstring text;
    for (const CommandEntry& entry : entries) {
        if (!text.empty()) text += L", ";
        text += entry.caption + (entry.greyed ? L" (greyed)" : L"");
    }
    return text.empty() ? L"(no items)" : text;
}

LONG RunCommandMenu(HWND owner, const ModuleHost& module, LONG location, IUnknown* context, POINT at,
                    const std::wstring& where) {
    const std::vector<CommandEntry> entries = CommandEntries(module, location, context);
    Transcript::Detail(where + L" menu: " + DescribeCommands(entries));
    // An empty location is still logged, as "(no items)", but opens no menu.
    if (entries.empty()) return 0;
    PopupMenu menu;
    if (!menu.get()) return 0;
    AppendCommands(menu.get(), entries, kFirstPopupId);
    // The menu's owner must be the foreground window, or the menu does not close when the
    // user clicks elsewhere.
    SetForegroundWindow(owner);
    // Blocks until the menu closes. TPM_RETURNCMD returns the id here and TPM_NONOTIFY keeps it
    // from the owner, whose WM_COMMAND handler could take it for one of its own controls.
    const UINT chosen = static_cast<UINT>(TrackPopupMenuEx(
        menu.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, owner, nullptr));
    // Goes with SetForegroundWindow: an empty message makes the owner's thread process its queue,
    // without which the next menu may vanish at once.
    PostMessageW(owner, WM_NULL, 0, 0);
    // 0 means dismissed. With three entries the valid ids are 1 to 3, and id 2 picks entries[1].
    if (chosen < kFirstPopupId || chosen >= kFirstPopupId + entries.size()) return 0;
    const CommandEntry& entry = entries[chosen - kFirstPopupId];
    Transcript::Detail(L"chose " + entry.caption + L" (command " + std::to_wstring(entry.commandId) + L")");
    module.Command(entry.commandId, context);
    return entry.commandId;
}

}  // namespace demohost
