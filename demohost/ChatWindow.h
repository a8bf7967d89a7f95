// A group's chat window, as far as the demo host has one: it carries the group's menu (the
// module's commands at the group-context location, with the group's name as context), shown
// from its "群功能" button or a right click.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "demohost/ModuleHost.h"

namespace demohost {

class ChatWindow {
public:
    // Opens the window; onGone runs when it has been destroyed (the owner then deletes this).
    ChatWindow(const ModuleHost& module, std::wstring groupName, std::function<void()> onGone);
    ~ChatWindow();
    ChatWindow(const ChatWindow&) = delete;
    ChatWindow& operator=(const ChatWindow&) = delete;

    HWND Handle() const { return m_hwnd; }
    const std::wstring& GroupName() const { return m_groupName; }
    // The group menu at the "群功能" button, as its click shows it.
    void ShowMenu();

    static constexpr int kMenuButton = 300;

private:
    template <class T>
    friend LRESULT CALLBACK WindowProcOf(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

    const ModuleHost& m_module;
    std::wstring m_groupName;
    std::function<void()> m_onGone;
    HWND m_hwnd = nullptr;
};

}  // namespace demohost
