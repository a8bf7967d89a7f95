/*
 * Opens a group's chat window and runs its command menu from a button or a context-menu message.
 * CreateWindowExW hands the object to WindowProcOf, which routes messages to OnMessage. The window
 * can end first, through WM_CLOSE, or the object can; WM_NCDESTROY separates the two and tells the
 * owner only in the first case.
 */
#include "demohost/ChatWindow.h"

#include <utility>

#include "demohost/CommandMenu.h"
#include "demohost/HostUi.h"

namespace demohost {
namespace {

constexpr wchar_t kClass[] = L"PlexaroDemoChat";

}  // namespace

ChatWindow::ChatWindow(const ModuleHost& module, std::wstring groupName, std::function<void()> onGone)
    : m_module(module), m_groupName(std::move(groupName)), m_onGone(std::move(onGone)) {
    RegisterHostClass(kClass, &WindowProcOf<ChatWindow>);
    const std::wstring caption = L"群聊 - " + m_groupName;
    // WM_CREATE arrives before this call returns and its handler uses m_hwnd as the parent, so
    // WindowProcOf has to set m_hwnd from the passed this pointer by then.
    CreateWindowExW(0, kClass, caption.c_str(), WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                    CW_USEDEFAULT, CW_USEDEFAULT, 420, 260, nullptr, nullptr, GetModuleHandleW(nullptr),
                    this);
    if (m_hwnd) ShowWindow(m_hwnd, SW_SHOWNORMAL);
}

ChatWindow::~ChatWindow() {
    // Cleared first, because DestroyWindow delivers WM_NCDESTROY synchronously and the owner must
    // not be called back, and perhaps delete this again, during destruction.
    m_onGone = nullptr;
    if (m_hwnd) DestroyWindow(m_hwnd);
}

void ChatWindow::ShowMenu() {
    RECT button{};
    GetWindowRect(GetDlgItem(m_hwnd, kMenuButton), &button);
    // The ComPtr holds the context for as long as the menu is open and its command runs;
    // RunCommandMenu gets a bare pointer.
    const Microsoft::WRL::ComPtr<IUnknown> context = ModuleHost::GroupContext(m_groupName);
    RunCommandMenu(m_hwnd, m_module, zebc::kLocationGroupChat, context.Get(), {button.left, button.bottom},
                   L"chat of " + m_groupName + L":");
}

LRESULT ChatWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE: {
            const HINSTANCE instance = GetModuleHandleW(nullptr);
            const std::wstring text = L"与“" + m_groupName +
                                      L"”的群聊。\r\n\r\n演示主机不收发聊天消息；"
                                      L"群插件的功能在“群功能”菜单里。";
            HWND note = CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE, 12, 12, 380, 120,
                                        m_hwnd, nullptr, instance, nullptr);
            HWND button = CreateWindowExW(
                0, L"BUTTON", L"群功能", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 12, 160, 100, 26,
                m_hwnd, reinterpret_cast<HMENU>(kMenuButton), instance, nullptr);
            UseUiFont(note);
            UseUiFont(button);
            return 0;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == kMenuButton && HIWORD(wParam) == BN_CLICKED) ShowMenu();
            return 0;
        case WM_CONTEXTMENU: {
            const Microsoft::WRL::ComPtr<IUnknown> context = ModuleHost::GroupContext(m_groupName);
            // Screen coordinates are signed: on a monitor left of the primary one, a low word of
            // 0xFFF6 means -10, not 65526.
            POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            RunCommandMenu(m_hwnd, m_module, zebc::kLocationGroupChat, context.Get(), at,
                           L"chat of " + m_groupName + L":");
            return 0;
        }
        case WM_CLOSE:
            DestroyWindow(m_hwnd);
            return 0;
        case WM_NCDESTROY: {
            // A null m_hwnd keeps the destructor from destroying the window twice, and the cleared
            // user data detaches the object from it.
            SetWindowLongPtrW(std::exchange(m_hwnd, nullptr), GWLP_USERDATA, 0);
            // The callback is moved to a local so that it outlives a deletion of this; no member
            // may be touched after the call.
            if (auto gone = std::move(m_onGone)) gone();  // may delete this
            return 0;
        }
        default:
            return DefWindowProcW(m_hwnd, message, wParam, lParam);
    }
}

}  // namespace demohost
