// The host's main window: the signed-in user's groups (refreshed whenever the server says they
// changed), the "群" menu with the module's main-menu commands, the group list's context menu
// with the module's group-list commands, a group chat window per group with the module's
// group-context commands, and a status bar saying how the connection stands.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "demohost/ChatWindow.h"
#include "demohost/CommandMenu.h"
#include "demohost/HostApp.h"

namespace demohost {

class MainWindow {
public:
    explicit MainWindow(ServerAddress server);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND Handle() const { return m_hwnd; }
    HostApp& App() { return *m_app; }

    // What the user's clicks do; the tour uses the same paths.
    int RowOf(const std::wstring& groupName) const;  // -1 when the list does not show it
    void SelectRow(int row);
    // The middle of a row on the screen, where a person's right click would land.
    POINT RowPoint(int row) const;
    // The group list's context menu for a row, at a point on the screen (a right click).
    void ShowGroupMenu(int row, POINT at);
    // The group's chat window (opened when not open yet; a double click on its row).
    ChatWindow* OpenChat(int row);
    // The "群" menu as it shows when opened now, and picking one of the module's items of it.
    std::vector<CommandEntry> OpenGroupsMenu();
    void ChooseFromGroupsMenu(LONG commandId);
    // The status bar's two parts.
    std::wstring StatusText(int part) const;

    // Called on every tick of the window's short timer while set (the tour's clock).
    void SetTicker(std::function<void()> tick);

private:
    template <class T>
    friend LRESULT CALLBACK WindowProcOf(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void Layout();
    void SetStatusParts();
    void Refresh();
    void FillGroupsMenu(HMENU menu);

    HWND m_hwnd = nullptr;
    HWND m_list = nullptr;
    HWND m_status = nullptr;
    HMENU m_groupsMenu = nullptr;
    std::unique_ptr<HostApp> m_app;
    std::vector<CommandEntry> m_groupsMenuEntries;
    std::map<LONG, std::unique_ptr<ChatWindow>> m_chats;
    std::function<void()> m_tick;
};

}  // namespace demohost
