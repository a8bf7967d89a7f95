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
};

// Windows of one thread only (our dialogs' controls); the table is not shared between threads.
thread_local std::unordered_map<HWND, Chain> t_chains;

LRESULT CALLBACK Front(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto found = t_chains.find(window);
    if (found == t_chains.end()) return DefWindowProcW(window, message, wParam, lParam);
    // A message sent from inside a procedure of the chain starts from the front again.
    const size_t saved = std::exchange(found->second.next, 0);
    const WNDPROC original = found->second.original;
    const LRESULT result = CallNextSubclass(window, message, wParam, lParam);
    found = t_chains.find(window);
    if (found == t_chains.end()) return result;
    found->second.next = saved;
    if (message == WM_NCDESTROY) {
        // The window is gone: what is left of the chain goes with it.
        if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)) == &Front)
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
        t_chains.erase(found);
    }
    return result;
}

}  // namespace

bool AddSubclass(HWND window, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR data) {
    if (!IsWindow(window) || GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) return false;
    auto found = t_chains.find(window);
    if (found == t_chains.end()) {
        const auto original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
        if (!original) return false;
        found = t_chains.emplace(window, Chain{original, {}, 0}).first;
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Front));
    }
    std::vector<Link>& links = found->second.links;
    for (Link& link : links) {
        if (link.proc == proc && link.id == id) {
            link.data = data;
            return true;
        }
    }
    links.insert(links.begin(), Link{proc, id, data});
    if (found->second.next > 0) ++found->second.next;  // the running message keeps its place
    return true;
}

void RemoveSubclass(HWND window, SUBCLASSPROC proc, UINT_PTR id) {
    const auto found = t_chains.find(window);
    if (found == t_chains.end()) return;
    Chain& chain = found->second;
    const auto link = std::find_if(chain.links.begin(), chain.links.end(),
                                   [&](const Link& l) { return l.proc == proc && l.id == id; });
    if (link == chain.links.end()) return;
    if (static_cast<size_t>(link - chain.links.begin()) < chain.next) --chain.next;
    chain.links.erase(link);
    // The window's own procedure comes back with the last link, unless someone put theirs in
    // front of ours meanwhile: then ours stays and passes every message on.
    if (chain.links.empty() && reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)) == &Front &&
        chain.next == 0) {
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(chain.original));
        t_chains.erase(found);
    }
}

LRESULT CallNextSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto found = t_chains.find(window);
    if (found == t_chains.end()) return DefWindowProcW(window, message, wParam, lParam);
    Chain& chain = found->second;
    if (chain.next < chain.links.size()) {
        const Link link = chain.links[chain.next++];
        return link.proc(window, message, wParam, lParam, link.id, link.data);
    }
    return CallWindowProcW(chain.original, window, message, wParam, lParam);
}

}  // namespace fw
