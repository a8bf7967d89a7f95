#include "framework/WindowSubclass.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fw {
namespace {

struct Link {
    SUBCLASSPROC proc;
    UINT_PTR id;
    DWORD_PTR data;
};

struct Chain {
    WNDPROC original = nullptr;
    std::vector<Link> links;  // the newest first
    size_t next = 0;          // the link CallNextSubclass calls, while a message runs
    int running = 0;          // messages in the chain now (a procedure may send another)
};

// Windows of one thread only (our dialogs' controls); the table is not shared between threads.
// A message goes through the table two or three times (the front, each CallNextSubclass): the
// last window looked up is kept at hand (the table's entries stay where they are until erased).
struct Table {
    std::unordered_map<HWND, Chain> chains;
    HWND lastWindow = nullptr;
    Chain* lastChain = nullptr;

    Chain* Find(HWND window) {
        if (window == lastWindow) return lastChain;
        const auto found = chains.find(window);
        if (found == chains.end()) return nullptr;
        lastWindow = window;
        lastChain = &found->second;
        return lastChain;
    }
    void Erase(HWND window) {
        if (window == lastWindow) lastWindow = nullptr, lastChain = nullptr;
        chains.erase(window);
    }
};
// Made at the thread's first subclass and never destroyed: windows outlive every static and
// thread-local object of the thread (they go when the thread or the process ends, and their last
// messages still come through here).
thread_local Table* t_tablePointer = nullptr;

Table& Tables() {
    if (!t_tablePointer) t_tablePointer = new Table;
    return *t_tablePointer;
}

LRESULT CALLBACK Front(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Table& table = Tables();
    Chain* chain = table.Find(window);
    if (!chain) return DefWindowProcW(window, message, wParam, lParam);
    // A message sent from inside a procedure of the chain starts from the front again.
    const size_t saved = std::exchange(chain->next, 0);
    const WNDPROC original = chain->original;
    ++chain->running;
    const LRESULT result = CallNextSubclass(window, message, wParam, lParam);
    chain = table.Find(window);
    if (!chain) return result;
    chain->next = saved;
    --chain->running;
    // The window is gone, or its last link went while a message ran: what is left of the chain
    // goes, and the window has its own procedure again (unless someone put theirs in front).
    if (message == WM_NCDESTROY || (chain->links.empty() && chain->running == 0)) {
        const bool front = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)) == &Front;
        if (front) SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
        if (front || message == WM_NCDESTROY) table.Erase(window);
    }
    return result;
}

}  // namespace

bool AddSubclass(HWND window, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR data) {
    if (!IsWindow(window) || GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) return false;
    Table& table = Tables();
    Chain* chain = table.Find(window);
    if (!chain) {
        const auto original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
        if (!original) return false;
        table.chains.emplace(window, Chain{original, {}, 0});
        chain = table.Find(window);
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Front));
    }
    for (Link& link : chain->links) {
        if (link.proc == proc && link.id == id) {
            link.data = data;
            return true;
        }
    }
    chain->links.insert(chain->links.begin(), Link{proc, id, data});
    if (chain->next > 0) ++chain->next;  // the running message keeps its place
    return true;
}

void RemoveSubclass(HWND window, SUBCLASSPROC proc, UINT_PTR id) {
    Table& table = Tables();
    Chain* const chain = table.Find(window);
    if (!chain) return;
    const auto link = std::find_if(chain->links.begin(), chain->links.end(),
                                   [&](const Link& l) { return l.proc == proc && l.id == id; });
    if (link == chain->links.end()) return;
    if (static_cast<size_t>(link - chain->links.begin()) < chain->next) --chain->next;
    chain->links.erase(link);
    // The window's own procedure comes back with the last link, unless someone put theirs in
    // front of ours meanwhile: then ours stays and passes every message on (until the window
    // goes). While a message runs through the chain (a link removing itself, which then passes
    // the message on to the window's own procedure), that waits until the message is done.
    if (chain->links.empty() && chain->running == 0 &&
        reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)) == &Front) {
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(chain->original));
        table.Erase(window);
    }
}

LRESULT CallNextSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Chain* const chain = Tables().Find(window);
    if (!chain) return DefWindowProcW(window, message, wParam, lParam);
    if (chain->next < chain->links.size()) {
        const Link link = chain->links[chain->next++];
        return link.proc(window, message, wParam, lParam, link.id, link.data);
    }
    return CallWindowProcW(chain->original, window, message, wParam, lParam);
}

SubclassBypass::SubclassBypass(HWND window) noexcept {
    const Chain* const chain = Tables().Find(window);
    // Only our own front, with no message of the chain running (a procedure may fill too).
    if (!chain || chain->running != 0 ||
        reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)) != &Front)
        return;
    m_window = window;
    m_original = chain->original;
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_original));
}

SubclassBypass::~SubclassBypass() {
    if (!m_window || !Tables().Find(m_window)) return;
    // A window destroyed meanwhile took its chain with it, unseen by the chain's procedures.
    if (!IsWindow(m_window)) {
        Tables().Erase(m_window);
        return;
    }
    // Unless someone put their procedure in meanwhile.
    if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(m_window, GWLP_WNDPROC)) == m_original)
        SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Front));
}

}  // namespace fw
