// The host letting go of the module at awkward moments: while its windows are open, while a
// confirmation box of a command is up and while an answer is being handled. This program loads
// Plexaro.dll itself so that it can free it as a host does: DllCanUnloadNow keeps the DLL loaded
// while any of its code can still run, and once it answers S_OK the DLL is freed and gone from the
// process, with nothing of it called afterwards.
#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/Bstr.h"
#include "module/CommandTable.h"
#include "refhost/Data.h"
#include "res/resource.h"
#include "support/BoxPresser.h"
#include "support/HostFixture.h"
#include "support/MembersFixture.h"
#include "support/PlexaroDll.h"
#include "support/SampleAnswers.h"
#include "support/WindowFixture.h"
#include "support/WindowSnapshot.h"
#include "winread/WinRead.h"

using Microsoft::WRL::ComPtr;

namespace {

// A window of the host's: what is posted to it is handled in whatever message loop runs, a
// message box's included.
class HostWindow {
public:
    HostWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"PlexaroTestHost";
        RegisterClassW(&wc);
        m_hwnd = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 wc.hInstance, nullptr);
        SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~HostWindow() { DestroyWindow(m_hwnd); }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    void Post(std::function<void()> task) {
        m_task = std::move(task);
        PostMessageW(m_hwnd, WM_APP, 0, 0);
    }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (message == WM_APP && self && self->m_task) std::exchange(self->m_task, nullptr)();
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    HWND m_hwnd = nullptr;
    std::function<void()> m_task;
};

// Calls back when a pop-up menu of this thread is made (the real TrackPopupMenuEx inside the DLL,
// which no scripted answerer reaches); what the callback posts is handled in the menu's loop.
class MenuWatcher {
public:
    explicit MenuWatcher(std::function<void()> onMenu) : m_onMenu(std::move(onMenu)) {
        s_current = this;
        m_hook = SetWindowsHookExW(WH_CBT, &Hook, nullptr, GetCurrentThreadId());
    }
    ~MenuWatcher() {
        UnhookWindowsHookEx(m_hook);
        s_current = nullptr;
    }
    MenuWatcher(const MenuWatcher&) = delete;
    MenuWatcher& operator=(const MenuWatcher&) = delete;
    int menus = 0;

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
        if (code == HCBT_CREATEWND && s_current) {
            if (winread::ClassName(reinterpret_cast<HWND>(wParam)) == winread::kMenuWindowClass) {
                ++s_current->menus;
                s_current->m_onMenu();
            }
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    static inline MenuWatcher* s_current = nullptr;
    HHOOK m_hook = nullptr;
    std::function<void()> m_onMenu;
};

class UnloadOrder : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        ASSERT_EQ(GetModuleHandleW(L"Plexaro.dll"), nullptr);
        dll.emplace();
        module = dll->CreateModule();
        ASSERT_TRUE(module);
        ASSERT_EQ(module->OnLoad(static_cast<IZEBCModuleSite*>(&host->Site())), S_OK);
    }
    void TearDown() override {
        LetGo();
        for (const HWND w : ui::Dialogs(false)) DestroyWindow(w);
        ui::Pump();
        // A DLL that still says S_FALSE stays (its code could still be called).
        if (dll && dll->Handle() && dll->CanUnloadNow() == S_OK) dll->Free();
        HostFixture::TearDown();
    }

    // The host unloads the module (or only releases it) and lets go of every reference to it,
    // the menu's handler references included.
    void LetGo(bool unload = true) {
        if (unload && module) module->OnUnload(0);
        host->Menu().ClearHandlers();
        handler.Reset();
        module.Reset();
    }

    // The user closes every window still up with its close box, one at a time: the DLL must stay
    // until the last one is gone.
    void CloseAll() {
        const std::vector<HWND> windows = ui::Dialogs(true);
        for (size_t i = 0; i < windows.size(); ++i) {
            EXPECT_EQ(dll->CanUnloadNow(), S_FALSE) << "window " << i + 1 << " of " << windows.size() << " is up";
            SendMessageW(windows[i], WM_CLOSE, 0, 0);
            ui::Pump();
        }
        EXPECT_TRUE(ui::Dialogs(false).empty());
    }

    // What a host does once DllCanUnloadNow answers S_OK; the DLL is then gone, and no event can
    // reach it any more.
    void Unload() {
        EXPECT_EQ(host->Root().Connections() + host->Site().Connections(), 0u);
        ASSERT_EQ(dll->CanUnloadNow(), S_OK);
        dll->Free();
        EXPECT_EQ(GetModuleHandleW(L"Plexaro.dll"), nullptr);
    }

    std::optional<PlexaroDll> dll;
    ComPtr<IZEBCModule> module;
    ComPtr<IZEBCCommandHandler> handler;
};

TEST_F(UnloadOrder, WithNoWindowTheDllGoesOnceTheModuleIsReleased) {
    EXPECT_EQ(dll->CanUnloadNow(), S_FALSE);
    LetGo();
    Unload();
}

TEST_F(UnloadOrder, OpenWindowsKeepTheDllUntilTheLastIsClosedAndWorkOnWithoutTheModule) {
    host->Root().SetOrganization(refhost::MakeOrganization(
        org::Company(org::Dept(L"研发中心", {}, {{L"zhangsan", L"张三"}}))));  // for the members window's tree
    const ComPtr<IZEBCDataList> group = refhost::MakeListContext({zebc::kGroupObjectBase + 42});
    const ComPtr<IZEBCGroupContext> named = refhost::MakeGroupContext(L"研发部");
    ASSERT_EQ(host->Menu().Command(commands::kCreateGroup, nullptr), S_OK);
    ASSERT_EQ(host->Menu().Command(commands::kGroupShare, nullptr), S_OK);
    ASSERT_EQ(host->Menu().Command(commands::kGroupMembers, group.Get()), S_OK);
    ASSERT_EQ(host->Menu().Command(commands::kInfoShare, named.Get()), S_OK);
    for (const wchar_t* answer : {kInfoAnswer, kSettingsAnswer, kNoticeAnswer, kMemberListAnswer, kBoardRowAnswer})
        ASSERT_EQ(host->Site().FireDataReceived(answer), S_OK);
    ASSERT_EQ(ui::Dialogs(true).size(), 7u);

    LetGo();
    EXPECT_EQ(dll->CanUnloadNow(), S_FALSE);
    EXPECT_EQ(ui::Dialogs(true).size(), 7u);  // shown windows stay open on their own

    // The create-group window still sends: it holds the site, not the module.
    const std::vector<HWND> create = ui::WindowsCaptioned(L"创建群");
    ASSERT_EQ(create.size(), 1u);
    const size_t before = host->Requests().size();
    ui::SetText(create[0], IDC_CREATE_NAME, L"新群");
    ui::Click(create[0], IDOK);
    ASSERT_EQ(host->Requests().size(), before + 1);
    EXPECT_EQ(host->Requests().back().entries[1], (refhost::TextEntry{L"Content", L"CreateGroup"}));

    CloseAll();
    Unload();
}

TEST_F(UnloadOrder, TheHostLettingGoWhileAConfirmationBoxIsUpKeepsTheDllUntilTheCommandEnds) {
    ASSERT_EQ(module.As(&handler), S_OK);
    IZEBCCommandHandler* const commands = handler.Get();  // the host's call holds no reference
    HostWindow hostWindow;
    HRESULT duringBox = E_UNEXPECTED;
    BoxPresser presser({IDOK}, [&](HWND) {
        hostWindow.Post([&] {
            LetGo();
            duringBox = dll->CanUnloadNow();
        });
    });
    const ComPtr<IZEBCDataList> group = refhost::MakeListContext({zebc::kGroupObjectBase + 42});
    ComPtr<IDispatch> groupDispatch;
    ASSERT_EQ(group.As(&groupDispatch), S_OK);
    VARIANT context;  // a view: groupDispatch keeps the reference
    V_VT(&context) = VT_DISPATCH;
    V_DISPATCH(&context) = groupDispatch.Get();

    const size_t before = host->Requests().size();
    EXPECT_EQ(commands->OnCommand(0, commands::kDissolveGroup, context), S_OK);
    ASSERT_EQ(presser.seen.size(), 1u);
    EXPECT_FALSE(module);  // let go of while the box was up
    EXPECT_EQ(duringBox, S_FALSE);
    // The user confirmed: the command went on to its end.
    ASSERT_EQ(host->Requests().size(), before + 1);
    EXPECT_EQ(host->Requests().back().entries[1], (refhost::TextEntry{L"Content", L"DelGroup"}));
    EXPECT_EQ(host->Requests().back().entries[2], (refhost::TextEntry{L"GroupID", L"42"}));
    Unload();
}

TEST_F(UnloadOrder, TheHostLettingGoWhileTheBoardsPopupMenuIsUpKeepsTheDllUntilTheWindowIsClosed) {
    ASSERT_EQ(host->Site().FireDataReceived(L"{\"Sender\":\"s\",\"Content\":\"GetUserRole\",\"Super\":\"1\"}"), S_OK);
    const ComPtr<IZEBCGroupContext> named = refhost::MakeGroupContext(L"研发部");
    ASSERT_EQ(host->Menu().Command(commands::kInfoShare, named.Get()), S_OK);
    ASSERT_EQ(host->Site().FireDataReceived(kBoardRowAnswer), S_OK);
    const std::vector<HWND> boards = ui::WindowsCaptioned(L"信息共享");
    ASSERT_EQ(boards.size(), 1u);
    const HWND board = boards[0];
    const HWND list = GetDlgItem(board, IDC_INFOSHARE_LIST);

    HostWindow hostWindow;
    HRESULT duringMenu = E_UNEXPECTED;
    MenuWatcher watcher([&] {
        hostWindow.Post([&] {
            LetGo();
            duringMenu = dll->CanUnloadNow();
            EndMenu();  // the user clicks beside the menu
        });
    });
    // The list's right click, as the control reports it.
    NMITEMACTIVATE click{};
    click.hdr.hwndFrom = list;
    click.hdr.idFrom = IDC_INFOSHARE_LIST;
    click.hdr.code = NM_RCLICK;
    click.iItem = 0;
    SendMessageW(board, WM_NOTIFY, IDC_INFOSHARE_LIST, reinterpret_cast<LPARAM>(&click));
    ui::Pump();
    ASSERT_EQ(watcher.menus, 1);
    EXPECT_FALSE(module);  // let go of while the menu was up
    EXPECT_EQ(duringMenu, S_FALSE);

    // The board works on: its search still goes out.
    const size_t before = host->Requests().size();
    ui::Click(board, IDC_INFOSHARE_QUERY);
    ASSERT_EQ(host->Requests().size(), before + 1);
    EXPECT_EQ(host->Requests().back().entries[1], (refhost::TextEntry{L"Content", L"SelectShareMsg"}));
    CloseAll();
    Unload();
}

struct InEventCase {
    const char* name;
    bool unloadFirst;  // OnUnload before the release, or the release alone
};
void PrintTo(const InEventCase& c, std::ostream* os) { *os << c.name; }

class UnloadInEvent : public UnloadOrder, public ::testing::WithParamInterface<InEventCase> {};

TEST_P(UnloadInEvent, TheAnswerIsHandledToItsEndAndTheDllGoesAfterTheEvent) {
    HRESULT duringEvent = E_UNEXPECTED;
    bool done = false;
    refhost::Faults().SetObserver([&](const std::string& op) {
        if (done || op != "IZEBCModuleSite::ParseData") return;
        done = true;
        LetGo(GetParam().unloadFirst);
        duringEvent = dll->CanUnloadNow();
    });
    EXPECT_EQ(host->Site().FireDataReceived(kInfoAnswer), S_OK);
    refhost::Faults().SetObserver(nullptr);
    ASSERT_TRUE(done);
    EXPECT_EQ(duringEvent, S_FALSE);
    // The module was let go of before it read the answer; the window still opened.
    const std::vector<HWND> info = ui::WindowsCaptioned(L"群信息设置");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(ui::Text(info[0], IDC_INFO_NAME), L"研发部");
    EXPECT_EQ(host->Site().FireDataReceived(kInfoAnswer), S_FALSE);  // nobody listens any more

    CloseAll();
    Unload();
}

INSTANTIATE_TEST_SUITE_P(Release, UnloadInEvent,
                         ::testing::Values(InEventCase{"AfterUnload", true}, InEventCase{"WithoutUnload", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
