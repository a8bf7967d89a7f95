/*
 * Watches this thread's message boxes and pop-up menus through two hooks and answers them with
 * posted messages. The CBT hook records boxes as they are activated and the menu window as it is
 * created. ArmMenu stores a request, which the message-filter hook then works off one key at a
 * time from inside the menu's loop. The outcome is published when the menu window is destroyed,
 * and TakeMenuOutcome hands it over.
 */
#include "demohost/tour/ModalDriver.h"

#include <algorithm>
#include <utility>

#include "winread/WinRead.h"

namespace demohost::tour {
namespace {

// Hook procedures get no user pointer, so they reach the object through this. One driver may live
// at a time: the constructor overwrites it and the destructor clears it.
ModalDriver* g_driver = nullptr;

constexpr UINT kGetMenuHandle = 0x01E1;  // MN_GETHMENU
// A menu longer than this is not walked through.
constexpr int kMostPresses = 64;

// Posted rather than sent, so that the menu's own loop fetches the keys and passes them through
// the filter hook.
void PostKey(HWND window, WPARAM key) {
    PostMessageW(window, WM_KEYDOWN, key, 1);
    PostMessageW(window, WM_KEYUP, key, 0xC0000001);
}

}  // namespace

ModalDriver::ModalDriver() {
    g_driver = this;
    m_cbt = SetWindowsHookExW(WH_CBT, &CbtHook, nullptr, GetCurrentThreadId());
    m_filter = SetWindowsHookExW(WH_MSGFILTER, &FilterHook, nullptr, GetCurrentThreadId());
}

// The hooks go before the pointer and the members they use.
ModalDriver::~ModalDriver() {
    if (m_filter) UnhookWindowsHookEx(m_filter);
    if (m_cbt) UnhookWindowsHookEx(m_cbt);
    g_driver = nullptr;
}

std::optional<ModalDriver::Box> ModalDriver::OpenBox() const {
    // Handles of closed boxes stay in the list, so each is tested; going backwards finds the
    // newest first.
    for (auto it = m_boxes.rbegin(); it != m_boxes.rend(); ++it) {
        if (IsWindow(*it) && IsWindowVisible(*it))
            return Box{*it, winread::Text(*it), winread::Text(GetDlgItem(*it, winread::kMessageBoxTextId))};
    }
    return std::nullopt;
}

// The command is only posted: true means it was queued, and a caller must watch the window to know
// that the box has closed.
bool ModalDriver::Press(const Box& box, int button) {
    HWND control = GetDlgItem(box.window, button);
    if (!control) return false;
    PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(control));
    return true;
}

void ModalDriver::ArmMenu(std::wstring item, bool choose) {
    m_item = std::move(item);
    m_choose = choose;
    m_armed = true;
    m_inspected = false;
    m_target = -1;
    m_keyPending = false;
    m_presses = 0;
    m_current = {};
    m_outcome.reset();
    // A menu open already gets a message now, so that the filter sees it.
    if (m_menuWindow && IsWindow(m_menuWindow)) PostMessageW(m_menuWindow, WM_NULL, 0, 0);
}

std::optional<ModalDriver::MenuOutcome> ModalDriver::TakeMenuOutcome() {
    return std::exchange(m_outcome, {});
}

void ModalDriver::DismissAll() {
    // Disarmed first, so that the menu's destruction publishes no outcome for a request that was
    // given up.
    m_armed = false;
    for (HWND box : m_boxes) {
        if (IsWindow(box)) PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
    if (m_menuWindow && IsWindow(m_menuWindow)) PostKey(m_menuWindow, VK_ESCAPE);
}

LRESULT CALLBACK ModalDriver::CbtHook(int code, WPARAM wParam, LPARAM lParam) {
    if (g_driver) {
        const HWND window = reinterpret_cast<HWND>(wParam);
        if (code == HCBT_ACTIVATE && winread::IsMessageBox(window)) {
            auto& boxes = g_driver->m_boxes;
            // A box is activated again whenever focus returns to it, so it is added once only.
            if (std::find(boxes.begin(), boxes.end(), window) == boxes.end()) boxes.push_back(window);
        } else if (code == HCBT_CREATEWND && winread::ClassName(window) == winread::kMenuWindowClass) {
            // The menu's loop then runs the message filter at least once.
            g_driver->m_menuWindow = window;
            PostMessageW(window, WM_NULL, 0, 0);
        } else if (code == HCBT_DESTROYWND && window == g_driver->m_menuWindow) {
            g_driver->m_menuWindow = nullptr;
            // A menu that closed before its items were read leaves the request armed for the next
            // one.
            if (g_driver->m_armed && g_driver->m_inspected) {
                g_driver->m_armed = false;
                g_driver->m_outcome = g_driver->m_current;
            }
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK ModalDriver::FilterHook(int code, WPARAM wParam, LPARAM lParam) {
    if (g_driver && code == MSGF_MENU && lParam) {
        try {
            g_driver->OnMenuMessage(*reinterpret_cast<const MSG*>(lParam));
        } catch (...) {
            // Nothing may leave a hook.
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void ModalDriver::OnMenuMessage(const MSG& msg) {
    if (!m_armed || !m_menuWindow || !IsWindow(m_menuWindow)) return;
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_DOWN) {
        // Ours, about to be handled: the highlight moves after this call.
        m_keyPending = false;
        return;
    }
    const HMENU menu = reinterpret_cast<HMENU>(SendMessageW(m_menuWindow, kGetMenuHandle, 0, 0));
    if (!menu) return;
    if (!m_inspected) {
        m_inspected = true;
        m_current.seen = true;
        for (const winread::MenuItem& item : winread::MenuItems(menu)) {
            if (item.Separator()) continue;
            const bool greyed = (item.state & MFS_GRAYED) != 0;
            const std::wstring text = winread::PlainText(item.text);
            m_current.items.push_back({text, greyed});
            // The first item with the text wins; a later duplicate is listed but not targeted.
            if (m_target < 0 && text == m_item) {
                m_target = item.position;
                m_current.found = true;
                m_current.greyed = greyed;
            }
        }
        if (!m_choose || !m_current.found || m_current.greyed) {
            PostKey(m_menuWindow, VK_ESCAPE);
            return;
        }
    }
    // One key at a time: the highlight is read again only after the last Down has come through the
    // filter. After Enter the flag stays set, so no further key follows.
    if (m_target < 0 || m_keyPending) return;
    const UINT state = GetMenuState(menu, static_cast<UINT>(m_target), MF_BYPOSITION);
    if (state != static_cast<UINT>(-1) && (state & MF_HILITE)) {
        m_current.chosen = true;
        PostKey(m_menuWindow, VK_RETURN);
        m_keyPending = true;
        return;
    }
    // The counter allows 64 Down presses; the 65th attempt sends Escape instead and drops the
    // target, leaving chosen false.
    if (++m_presses > kMostPresses) {
        PostKey(m_menuWindow, VK_ESCAPE);
        m_target = -1;
        return;
    }
    PostKey(m_menuWindow, VK_DOWN);
    m_keyPending = true;
}

}  // namespace demohost::tour
