/*
 * Drives the module through a reference host with menu commands and data answers, for as many
 * rounds as the caller asks. Construction loads the module and may open its windows. After that
 * each answer passes through Feed, which sorts the result into the tally and then has Tidy close a
 * window that a newer one of the same caption replaces. Tidy remembers window handles between
 * calls to tell new windows from old. Finish takes everything down in a fixed order.
 */
#include "soak/SoakHost.h"

#include <stdexcept>

#include "module/CommandTable.h"
#include "refhost/Data.h"
#include "refhost/Faults.h"
#include "res/resource.h"
#include "support/PlexaroDll.h"
#include "support/SampleAnswers.h"
#include "support/WindowFixture.h"
#include "support/WindowSnapshot.h"

using Microsoft::WRL::ComPtr;

namespace soak {
namespace {

// The organisation the members window's tree is built from: the company is the fourth top-level
// department, with 6 departments of 3 groups of 16 users and 2 users of their own.
std::vector<refhost::Department> Organisation() {
    refhost::Department company{L"公司总部"};
    // That makes 6 * 3 * 16 = 288 users in the groups and 6 * 2 = 12 directly in the departments,
    // 300 in all, in 6 + 18 = 24 departments.
    for (int d = 1; d <= 6; ++d) {
        refhost::Department dept{L"部门" + std::to_wstring(d)};
        for (int g = 1; g <= 3; ++g) {
            refhost::Department team{L"小组" + std::to_wstring(d) + L"-" + std::to_wstring(g)};
            for (int u = 1; u <= 16; ++u) {
                const std::wstring n = std::to_wstring(d) + L"_" + std::to_wstring(g) + L"_" + std::to_wstring(u);
                team.users->push_back({L"user" + n, L"员工" + n});
            }
            dept.departments->push_back(std::move(team));
        }
        dept.users->push_back({L"head" + std::to_wstring(d), L"主管" + std::to_wstring(d)});
        dept.users->push_back({L"zhangsan" + std::to_wstring(d), L"张三" + std::to_wstring(d)});
        company.departments->push_back(std::move(dept));
    }
    return {refhost::Department{L"外部联系人"}, refhost::Department{L"合作单位"}, refhost::Department{L"临时人员"},
            std::move(company)};
}

std::wstring BoardRow(int dataId) {
    return L"{\"Sender\":\"server\",\"Content\":\"GetInfoResult\",\"Action\":\"2003\",\"GroupID\":\"42\","
           L"\"DataID\":\"" + std::to_wstring(dataId) + L"\",\"GroupName\":\"研发部\",\"Data\":{\"ID\":" +
           std::to_wstring(dataId) + L",\"Msg_Title\":\"周报\",\"Msg_Content\":\"本周进展\",\"Msg_Memo\":\"无\","
           L"\"SubUser\":\"zhangsan\",\"SubTime\":\"2024-05-06 10:00:00\"}}";
}

// The user's Cancel (Escape, the close box): closed at once, without a message loop.
void Close(HWND window) { SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }

}  // namespace

SoakHost::SoakHost(bool openEveryKind) {
    // A host that runs for a million answers keeps no log and no requests.
    refhost::Faults().Reset();
    refhost::Faults().SetCallLog(false);
    m_host.emplace();
    m_host->Site().SetRecording(false);
    m_host->Root().SetOrganization(refhost::MakeOrganization(Organisation()));
    m_host->Root().SetUserDirectory(refhost::MakeUserDirectory({{L"zhangsan", L"张三"}, {L"alice", L"爱丽丝"}}));
    m_module = PlexaroDll::Get().CreateModule();
    if (!m_module || m_module->OnLoad(static_cast<IZEBCModuleSite*>(&m_host->Site())) != S_OK)
        throw std::runtime_error("the module could not be created and loaded");
    const std::wstring role = L"{\"Sender\":\"server\",\"Content\":\"GetUserRole\",\"Super\":\"0\",\"42\":\"1\"}";
    if (m_host->Site().FireDataReceived(role) != S_OK) throw std::runtime_error("the role answer failed");
    if (openEveryKind) OpenEveryKind();
}

SoakHost::~SoakHost() { Finish(); }

// After a failure ok stays false and the remaining commands and answers are skipped, yet afterEach
// still runs for each of the seven steps; the throw waits until the end.
void SoakHost::OpenEach(const std::function<void()>& afterEach) {
    const ComPtr<IZEBCDataList> group = refhost::MakeListContext({zebc::kGroupObjectBase + 42});
    const ComPtr<IZEBCGroupContext> named = refhost::MakeGroupContext(L"研发部");
    bool ok = true;
    // The pairs hold raw pointers, so group and named must outlive the loop. Only the first
    // element names the pair type, as a bare braced list gives the compiler nothing to deduce it
    // from.
    for (const auto& [command, context] : {std::pair<LONG, IUnknown*>{commands::kCreateGroup, nullptr},
                                           {commands::kGroupShare, nullptr},
                                           {commands::kGroupMembers, group.Get()},
                                           {commands::kInfoShare, named.Get()}}) {
        ok = ok && m_host->Menu().Command(command, context) == S_OK;
        afterEach();
    }
    for (const wchar_t* answer : {kInfoAnswer, kSettingsAnswer, kNoticeAnswer}) {
        ok = ok && m_host->Site().FireDataReceived(answer) == S_OK;
        afterEach();
    }
    if (!ok) throw std::runtime_error("a window could not be opened");
}

void SoakHost::OpenEveryKind() {
    OpenEach([] {});
    Tidy();
}

void SoakHost::Refresh() {
    const ComPtr<IZEBCDataList> group = refhost::MakeListContext({zebc::kGroupObjectBase + 42});
    const ComPtr<IZEBCGroupContext> named = refhost::MakeGroupContext(L"研发部");
    m_host->Menu().Command(commands::kGroupMembers, group.Get());
    m_host->Menu().Command(commands::kInfoShare, named.Get());
    Tidy();
}

// Whatever is visible after a step is closed, so windows that were up before the first round are
// closed and counted as well.
std::uint64_t SoakHost::CycleEveryKind(int times) {
    std::uint64_t closed = 0;
    for (int round = 0; round < times; ++round) {
        OpenEach([&] {
            for (const HWND window : ui::Dialogs(true)) {
                Close(window);
                ++closed;
            }
        });
        ui::Pump();
    }
    return closed;
}

HRESULT SoakHost::Feed(const std::wstring& text) {
    ++m_tally.answers;
    HRESULT hr = E_UNEXPECTED;
    try {
        hr = m_host->Site().FireDataReceived(text);
    } catch (...) {
        ++m_tally.escapes;
        if (m_tally.firstEscape.empty()) m_tally.firstEscape = "an exception out of the event call";
        Tidy();
        return E_UNEXPECTED;
    }
    // One counter besides answers goes up per call, so answers equals handled + failed + escapes.
    // A success code other than S_OK, such as S_FALSE, counts as an escape.
    if (hr == S_OK) {
        ++m_tally.handled;
    } else if (hr == DISP_E_EXCEPTION) {
        ++m_tally.failed;
    } else {
        ++m_tally.escapes;
        if (m_tally.firstEscape.empty()) {
            char note[64];
            snprintf(note, sizeof note, "the event call got 0x%08lX", static_cast<unsigned long>(hr));
            m_tally.firstEscape = note;
        }
    }
    Tidy();
    return hr;
}

// Destroyed windows must leave m_known at the end, because Windows can reuse a handle value and
// the new window would then be skipped as already seen.
void SoakHost::Tidy() {
    // Painting costs far more under Wine than the answer itself: the queue is run now and then.
    if (++m_tidied % 64 == 0) ui::Pump();
    for (const HWND window : ui::Dialogs(true)) {
        // A handle already in m_known was dealt with in an earlier pass. When B appears after A
        // with the same caption, the exchange stores B and yields A, which is closed if it still
        // exists.
        if (!m_known.insert(window).second) continue;
        HWND& newest = m_newest[ui::Text(window)];
        const HWND older = std::exchange(newest, window);
        if (older && IsWindow(older)) Close(older);
    }
    // Forget the windows that are gone.
    for (auto it = m_known.begin(); it != m_known.end();) it = IsWindow(*it) ? std::next(it) : m_known.erase(it);
}


// Each click is sent, not posted, so one call returns before the next starts; the queue is run
// once at the end.
void SoakHost::RefreshMembersTree(int times) {
    for (const HWND window : ui::WindowsCaptioned(L"群成员设置")) {
        for (int i = 0; i < times; ++i)
            SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_MEMBERS_REFRESH, BN_CLICKED), 0);
    }
    ui::Pump();
}

void SoakHost::RefillBoard(int times, int rows) {
    for (int i = 0; i < times; ++i) {
        for (int row = 1; row <= rows; ++row) Feed(BoardRow(row));
        ui::Pump();  // the rows settle: the list repaints once
    }
}

std::map<std::wstring, int> SoakHost::WindowsUp() const {
    std::map<std::wstring, int> up;
    for (const HWND window : ui::Dialogs(true)) ++up[ui::Text(window)];
    return up;
}

// A second call finds m_host empty and returns, so the destructor may follow an explicit Finish.
// The tally can still be read afterwards, but Feed and the calls that open windows need m_host.
void SoakHost::Finish() {
    if (!m_host) return;
    ui::Pump();
    for (const HWND window : ui::Dialogs(true)) Close(window);
    if (m_module) m_module->OnUnload(0);
    // The menu's handler references would keep the module alive after Reset, so they go first; the
    // host goes last because the module was loaded on its site.
    m_host->Menu().ClearHandlers();
    m_module.Reset();
    ui::Pump();
    m_host.reset();
    m_newest.clear();
    m_known.clear();
    refhost::Faults().Reset();
}

}  // namespace soak
