// A host that feeds the module answers by the thousand: the reference host, the module created
// through Plexaro.dll and loaded on its site, and a window of every kind the module has up (the
// create-group, group share, group members, information sharing, group information, notice and
// shared-file settings windows), as a user who keeps them open would. It keeps one window of each
// kind: when an answer opens a newer one, the older one is closed, as the user would close it.
//
// It uses no test framework, so that the long run can use it as well as the suites.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <wrl/client.h>

#include "host/ZEBCHost.h"
#include "refhost/Host.h"

namespace soak {

// What the answers did, as the host saw it.
struct Tally {
    std::uint64_t answers = 0;
    std::uint64_t handled = 0;  // the event call got S_OK
    std::uint64_t failed = 0;   // DISP_E_EXCEPTION: the sink stopped a failure of the handling
    std::uint64_t escapes = 0;  // any other result, or an exception out of the event call
    std::string firstEscape;    // what the first escape was
};

class SoakHost {
public:
    // Throws std::runtime_error when the module cannot be created, loaded or its windows opened.
    // openEveryKind false: the module is loaded and no window is up.
    explicit SoakHost(bool openEveryKind = true);
    ~SoakHost();
    SoakHost(const SoakHost&) = delete;
    SoakHost& operator=(const SoakHost&) = delete;

    // One answer through the site's OnDataReceived; the result goes into the tally and is
    // returned (E_UNEXPECTED for an exception out of the call). Then the windows are tidied: one
    // of each kind stays up.
    HRESULT Feed(const std::wstring& text);
    // Opens the group members and information sharing windows anew (their lists only grow
    // otherwise); the old ones are closed.
    void Refresh();
    // Opens a window of every kind and closes it again with Cancel, one kind after another, for
    // times rounds. Returns the number of windows opened and closed.
    std::uint64_t CycleEveryKind(int times);
    // "刷  新" in the members window that is up, times over: the tree is built anew from the
    // host's organisation (a company of 24 departments and 300 users) each time.
    void RefreshMembersTree(int times);
    // The board that is up filled anew times over: rows answers, the first one's data ID "1".
    void RefillBoard(int times, int rows);
    const Tally& tally() const { return m_tally; }
    // The visible windows of ours, by caption.
    std::map<std::wstring, int> WindowsUp() const;

    // Closes every window as the user does, unloads and releases the module, drops the host.
    void Finish();

private:
    void OpenEveryKind();
    // One window of each kind, by the command or the answer that opens it.
    void OpenEach(const std::function<void()>& afterEach);
    void Tidy();

    std::optional<refhost::Host> m_host;
    Microsoft::WRL::ComPtr<IZEBCModule> m_module;
    std::map<std::wstring, HWND> m_newest;  // the window of each caption kept up
    std::set<HWND> m_known;
    std::uint64_t m_tidied = 0;
    Tally m_tally;
};

}  // namespace soak
