/*
 * Shows the signed-in user's groups in a list, with a menu bar and a two-part status bar, and
 * turns clicks into calls on HostApp and the module. The connection's posted message leads to
 * HostApp::OnConnectionEvents, whose changes come back through the observer to Refresh, which
 * rebuilds the display. List rows and HostApp's groups share the same index. The group menu is
 * rebuilt at each opening, and its entries are kept so that a chosen item can be traced to its
 * command. The window is created before HostApp, so early messages must do without m_app.
 */
#include "demohost/MainWindow.h"

#include <commctrl.h>

#include "demohost/Transcript.h"
#include "demohost/HostUi.h"

namespace demohost {
namespace {

constexpr wchar_t kClass[] = L"PlexaroDemoHost";
constexpr UINT kConnectionMessage = WM_APP + 1;
constexpr int kListId = 200;
constexpr int kStatusId = 201;
constexpr UINT_PTR kKeepAliveTimer = 1;
constexpr UINT_PTR kTickTimer = 2;
// The server closes a connection that says nothing for five minutes.
constexpr UINT kKeepAliveMs = 60 * 1000;
constexpr UINT kTickMs = 25;

// The host's own menu items; the module's "群" items follow from kFirstModuleItem on.
enum : UINT { kSignOut = 100, kExit = 101, kRefreshGroups = 102, kFirstModuleItem = 1000 };

std::wstring RoleName(const std::wstring& role) {
    // A role that is neither owner nor admin, an empty one included, is shown as member.
    if (role == L"owner") return L"群主";
    if (role == L"admin") return L"管理员";
    return L"成员";
}

void AddColumn(HWND list, int index, const wchar_t* header, int width) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    // The structure wants a writable pointer, though inserting a column only reads the text.
    column.pszText = const_cast<wchar_t*>(header);
    column.cx = width;
    column.iSubItem = index;
    ListView_InsertColumn(list, index, &column);
}

}  // namespace

MainWindow::MainWindow(ServerAddress server) {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    RegisterHostClass(kClass, &WindowProcOf<MainWindow>);
    HMENU bar = CreateMenu();
    HMENU account = CreatePopupMenu();
    AppendMenuW(account, MF_STRING, kSignOut, L"注销(&O)");
    AppendMenuW(account, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(account, MF_STRING, kExit, L"退出(&X)");
    m_groupsMenu = CreatePopupMenu();
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(account), L"帐号(&A)");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(m_groupsMenu), L"群(&G)");
    // The window owns the menu bar from here on and destroys it with itself.
    CreateWindowExW(0, kClass, L"Plexaro 演示主机", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 720,
                    440, nullptr, bar, GetModuleHandleW(nullptr), this);
    // WindowProcOf sets m_hwnd during WM_NCCREATE, from the this pointer passed above. If it is
    // null there is no window to own the menu, and m_app stays null.
    if (!m_hwnd) {
        DestroyMenu(bar);
        return;
    }
    // HostApp needs the window handle to announce events, so it can come no earlier.
    m_app = std::make_unique<HostApp>(m_hwnd, kConnectionMessage, std::move(server));
    m_app->SetObserver([this] { Refresh(); });
    SetTimer(m_hwnd, kKeepAliveTimer, kKeepAliveMs, nullptr);
    Refresh();
    ShowWindow(m_hwnd, SW_SHOWNORMAL);
}

MainWindow::~MainWindow() {
    // The chats were given a reference to the module, so they go first. SignOut follows while
    // m_app is still set, because it calls the observer and Refresh reads m_app. The window goes
    // last, since all of these may still use it.
    m_chats.clear();
    if (m_app) m_app->SignOut();
    m_app.reset();
    if (m_hwnd) DestroyWindow(m_hwnd);
}

int MainWindow::RowOf(const std::wstring& groupName) const {
    const std::vector<Group>& groups = m_app->Groups();
    for (size_t i = 0; i < groups.size(); ++i) {
        // The first match wins if two groups share a name.
        if (groups[i].name == groupName) return static_cast<int>(i);
    }
    return -1;
}

void MainWindow::SelectRow(int row) {
    // Index -1 addresses all rows, clearing the old selection and focus before the new row gets
    // them.
    ListView_SetItemState(m_list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemState(m_list, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(m_list, row, FALSE);
}

POINT MainWindow::RowPoint(int row) const {
    RECT cell{};
    ListView_GetItemRect(m_list, row, &cell, LVIR_LABEL);
    // The middle of the row's label: a cell from 0 to 260 across and 24 to 42 down gives (130,
    // 33), which is then turned into screen coordinates.
    POINT at{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
    ClientToScreen(m_list, &at);
    return at;
}

void MainWindow::ShowGroupMenu(int row, POINT at) {
    const std::vector<Group>& groups = m_app->Groups();
    if (row < 0 || row >= static_cast<int>(groups.size())) return;
    // A copy, not a reference: it stays valid even if the group list is rebuilt before the menu
    // call returns.
    const Group group = groups[static_cast<size_t>(row)];
    SelectRow(row);
    const Microsoft::WRL::ComPtr<IUnknown> context = ModuleHost::ListContext(group.id);
    RunCommandMenu(m_hwnd, m_app->Module(), zebc::kLocationGroupList, context.Get(), at, L"group " + group.name + L":");
}

ChatWindow* MainWindow::OpenChat(int row) {
    const std::vector<Group>& groups = m_app->Groups();
    if (row < 0 || row >= static_cast<int>(groups.size())) return nullptr;
    const Group& group = groups[static_cast<size_t>(row)];
    // Chats are found by group id, not by row or name, so a renamed or moved group leads to its
    // existing window.
    auto it = m_chats.find(group.id);
    if (it == m_chats.end()) {
        // The closing callback outlives this call, so it captures the id by value and not the
        // group, which the next list replaces.
        const LONG id = group.id;
        auto chat = std::make_unique<ChatWindow>(m_app->Module(), group.name, [this, id] {
            // Deleted once its destruction has unwound.
            PostMessageW(m_hwnd, WM_APP + 2, static_cast<WPARAM>(id), 0);
        });
        // A chat without a window is not stored, so the next attempt starts afresh.
        if (!chat->Handle()) return nullptr;
        it = m_chats.emplace(id, std::move(chat)).first;
    }
    SetForegroundWindow(it->second->Handle());
    return it->second.get();
}

std::vector<CommandEntry> MainWindow::OpenGroupsMenu() {
    // What the system sends when the user opens the menu.
    SendMessageW(m_hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(m_groupsMenu), MAKELPARAM(1, FALSE));
    return m_groupsMenuEntries;
}

void MainWindow::ChooseFromGroupsMenu(LONG commandId) {
    for (size_t i = 0; i < m_groupsMenuEntries.size(); ++i) {
        if (m_groupsMenuEntries[i].commandId == commandId) {
            // Takes the same path as a real click. The item id is the entry's index plus
            // kFirstModuleItem, so the third entry is 1002. A command that is not in the last
            // filled menu does nothing.
            SendMessageW(m_hwnd, WM_COMMAND, MAKEWPARAM(kFirstModuleItem + i, 0), 0);
            return;
        }
    }
}

std::wstring MainWindow::StatusText(int part) const {
    wchar_t text[512] = {};
    SendMessageW(m_status, SB_GETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(text));
    return text;
}

void MainWindow::SetTicker(std::function<void()> tick) {
    m_tick = std::move(tick);
    // An empty function stops the timer; setting another one restarts the same timer.
    if (m_tick) {
        SetTimer(m_hwnd, kTickTimer, kTickMs, nullptr);
    } else {
        KillTimer(m_hwnd, kTickTimer);
    }
}

void MainWindow::FillGroupsMenu(HMENU menu) {
    while (GetMenuItemCount(menu) > 0) DeleteMenu(menu, 0, MF_BYPOSITION);
    // Kept in a member because WM_COMMAND later brings back just an index into it.
    m_groupsMenuEntries = CommandEntries(m_app->Module(), zebc::kLocationMainMenu, nullptr);
    AppendCommands(menu, m_groupsMenuEntries, kFirstModuleItem);
    if (!m_groupsMenuEntries.empty()) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    const bool signedIn = m_app->GetState() == HostApp::State::SignedIn;
    AppendMenuW(menu, MF_STRING | (signedIn ? MF_ENABLED : MF_GRAYED), kRefreshGroups, L"刷新群列表(&R)");
}

void MainWindow::Refresh() {
    // The list does not exist until WM_CREATE has run.
    if (!m_list) return;
    // A group's chat belongs to the signed-in user; a reconnection keeps it.
    if (m_app->GetState() == HostApp::State::SignedOut || m_app->GetState() == HostApp::State::Refused)
        m_chats.clear();
    const std::vector<Group>& groups = m_app->Groups();
    SendMessageW(m_list, WM_SETREDRAW, FALSE, 0);
    // Rebuilding the rows also drops the selection.
    ListView_DeleteAllItems(m_list);
    for (size_t i = 0; i < groups.size(); ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        // A copy, because pszText needs a writable pointer. The row must be inserted before its
        // other two columns can be filled.
        std::wstring name = groups[i].name;
        item.pszText = name.data();
        ListView_InsertItem(m_list, &item);
        std::wstring id = std::to_wstring(groups[i].id);
        ListView_SetItemText(m_list, static_cast<int>(i), 1, id.data());
        std::wstring role = RoleName(groups[i].role);
        ListView_SetItemText(m_list, static_cast<int>(i), 2, role.data());
    }
    SendMessageW(m_list, WM_SETREDRAW, TRUE, 0);
    // Changes made while redrawing was off have not been painted, so the whole list is marked for
    // painting.
    InvalidateRect(m_list, nullptr, TRUE);
    // Before the texts, because the notice decides how the bar is divided.
    SetStatusParts();
    SendMessageW(m_status, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(m_app->Status().c_str()));
    SendMessageW(m_status, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(m_app->Notice().c_str()));
    std::wstring caption = L"Plexaro 演示主机";
    if (m_app->GetState() == HostApp::State::SignedIn) caption += L" - " + m_app->UserName();
    SetWindowTextW(m_hwnd, caption.c_str());
}

void MainWindow::SetStatusParts() {
    RECT client{};
    GetClientRect(m_hwnd, &client);
    // With a notice, a bar 700 pixels wide gives the status 385 (700 * 11 / 20) and the notice the
    // rest, which is what the -1 means. Before m_app exists the divided form is used.
    const int width = client.right - client.left;
    // Without a notice the status has the whole bar: a refusal's reason must show in full.
    const int parts[2] = {m_app && m_app->Notice().empty() ? width : width * 11 / 20, -1};
    SendMessageW(m_status, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
}

void MainWindow::Layout() {
    RECT client{};
    GetClientRect(m_hwnd, &client);
    // A status bar works out its own place and height from its parent on WM_SIZE, so zeros will
    // do; its height is read only afterwards.
    SendMessageW(m_status, WM_SIZE, 0, 0);
    RECT bar{};
    GetWindowRect(m_status, &bar);
    const int barHeight = bar.bottom - bar.top;
    const int width = client.right - client.left;
    SetStatusParts();
    MoveWindow(m_list, 0, 0, width, client.bottom - barHeight, TRUE);
}

LRESULT MainWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE: {
            const HINSTANCE instance = GetModuleHandleW(nullptr);
            // Created without a size; Layout gives it one at the next WM_SIZE.
            m_list = CreateWindowExW(
                WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0, 0, 0,
                0, m_hwnd, reinterpret_cast<HMENU>(kListId), instance, nullptr);
            ListView_SetExtendedListViewStyle(m_list, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
            UseUiFont(m_list);
            AddColumn(m_list, 0, L"我的群", 260);
            AddColumn(m_list, 1, L"群号", 70);
            AddColumn(m_list, 2, L"我的身份", 90);
            m_status = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0,
                                       0, 0, m_hwnd, reinterpret_cast<HMENU>(kStatusId), instance, nullptr);
            UseUiFont(m_status);
            return 0;
        }
        case WM_SIZE:
            Layout();
            return 0;
        case kConnectionMessage:
            if (m_app) m_app->OnConnectionEvents();
            return 0;
        case WM_APP + 2:
            // Deletes the chat window object. The message was posted, so this runs after the
            // chat's own callback has returned; an id no longer in the map is ignored.
            m_chats.erase(static_cast<LONG>(wParam));
            return 0;
        case WM_TIMER:
            if (wParam == kKeepAliveTimer && m_app) m_app->KeepAlive();
            if (wParam == kTickTimer && m_tick) m_tick();
            return 0;
        case WM_INITMENUPOPUP:
            if (reinterpret_cast<HMENU>(wParam) == m_groupsMenu && m_app) FillGroupsMenu(m_groupsMenu);
            return 0;
        case WM_COMMAND: {
            const UINT id = LOWORD(wParam);
            if (id == kSignOut && m_app) m_app->SignOut();
            if (id == kExit) PostMessageW(m_hwnd, WM_CLOSE, 0, 0);
            if (id == kRefreshGroups && m_app) m_app->RefreshGroups();
            // Only ids of the last filled menu pass: with three entries, 1000 to 1002.
            if (id >= kFirstModuleItem && id < kFirstModuleItem + m_groupsMenuEntries.size() && m_app) {
                // Copied, since the command may run while the menu's entries are filled anew.
                const CommandEntry entry = m_groupsMenuEntries[id - kFirstModuleItem];
                Transcript::Detail(L"chose " + entry.caption + L" (command " +
                                   std::to_wstring(entry.commandId) + L") in the 群 menu");
                m_app->Module().Command(entry.commandId, nullptr);
            }
            return 0;
        }
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header->idFrom != kListId) break;
            const auto* activate = reinterpret_cast<const NMITEMACTIVATE*>(lParam);
            // iItem is -1 for a click on empty space, which opens nothing.
            if (header->code == NM_RCLICK && activate->iItem >= 0) {
                POINT at{};
                GetCursorPos(&at);
                ShowGroupMenu(activate->iItem, at);
            } else if (header->code == NM_DBLCLK && activate->iItem >= 0) {
                OpenChat(activate->iItem);
            }
            return 0;
        }
        case WM_CLOSE:
            // Ends the message loop but leaves the window alive; the destructor destroys it after
            // the chats and the connection are gone.
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            // Clears both links between window and object: later messages go to the default
            // procedure, and the destructor sees a null m_hwnd and does not destroy the window
            // again.
            SetWindowLongPtrW(std::exchange(m_hwnd, nullptr), GWLP_USERDATA, 0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(m_hwnd, message, wParam, lParam);
}

}  // namespace demohost
