// Window lifetime: the module refers to the newest window of each kind without owning it; a
// closed window nobody refers to is destroyed, and so is one let go of before it was ever shown;
// the DLL stays loaded while a window of ours exists.
#include <windows.h>

#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/AppLock.h"
#include "framework/ComError.h"
#include "framework/DialogKeyboard.h"
#include "framework/LiveDialogs.h"
#include "framework/OpenWindow.h"
#include "groupwin/GroupInfoDlg.h"
#include "groupwin/GroupNoticeDlg.h"
#include "module/CommandTable.h"
#include "refhost/Data.h"
#include "refhost/Host.h"
#include "refhost/Faults.h"
#include "refhost/Organization.h"
#include "res/resource.h"
#include "support/DestroyAllDialogs.h"
#include "support/HostFixture.h"
#include "support/PlexaroDll.h"
#include "support/WindowFixture.h"
#include "winread/WinRead.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr wchar_t kNotice[] =
    L"{\"Sender\":\"s\",\"Content\":\"GetInfoResult\",\"Action\":\"2001\",\"GroupID\":\"0\",\"GroupMsg\":"
    L"\"公告\"}";

class WindowLifetime : public WindowFixture {
protected:
    HWND OpenNotice() {
        EXPECT_EQ(Answer(kNotice), S_OK);
        return Module().NoticeDlg()->m_hWnd;
    }
    // The close box: the dialog manager posts the cancel command.
    static void Close(HWND w) {
        SendMessageW(w, WM_CLOSE, 0, 0);
        ui::Pump();
    }
};

TEST_F(WindowLifetime, TheNewestClosedWindowStaysUntilSupersededThenGoes) {
    const HWND first = OpenNotice();
    Close(first);
    EXPECT_TRUE(IsWindow(first));  // hidden, still the newest: the module refers to it
    EXPECT_FALSE(ui::Visible(first));
    const HWND second = OpenNotice();
    EXPECT_FALSE(IsWindow(first));  // superseded while closed: destroyed at once
    EXPECT_EQ(Module().NoticeDlg()->m_hWnd, second);
}

TEST_F(WindowLifetime, ASupersededOpenWindowGoesWhenTheUserClosesIt) {
    const HWND first = OpenNotice();
    const HWND second = OpenNotice();
    EXPECT_TRUE(ui::Visible(first));
    Close(first);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_TRUE(ui::Visible(second));
}

TEST_F(WindowLifetime, TheModulesReferenceNeverDangles) {
    const HWND w = OpenNotice();
    DestroyWindow(w);  // whoever destroys it
    EXPECT_FALSE(Module().NoticeDlg());
    // The next answer opens a new window as usual.
    EXPECT_TRUE(ui::Visible(OpenNotice()));
}

// Windows whose fill fails after they were created, as the group members and board windows' may.
// Nothing here destroys dialogs before the checks: the lifetime rule must free them by itself.
class NeverShownWindow : public ModuleFixture {
protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        m_locksBefore = fw::AfxOleLockCount();  // the module object's own lock included
    }
    void TearDown() override {
        EXPECT_EQ(fw::LiveWindows(), std::vector<HWND>{});
        EXPECT_EQ(fw::AfxOleLockCount(), m_locksBefore);
        EXPECT_FALSE(fw::DialogKeyboard::IsInstalled());
        ModuleFixture::TearDown();
        DestroyAllDialogs();  // only what a failing test left behind, for the tests after it
        ui::Pump();
    }

    long m_locksBefore = 0;
};

// A window that takes a host object of its own in its fill, then fails or not; counts its
// deletion where the fill tells it to.
class CFillProbe : public fw::CDialog {
public:
    CFillProbe() : CDialog(IDD_GROUP_NOTICE) {}
    ~CFillProbe() override { ++*m_deleted; }
    void Fill(int& deleted, ComPtr<IZEBCData> held, bool fail) {
        m_deleted = &deleted;
        m_held = std::move(held);
        if (fail) throw fw::ComError(E_FAIL);
    }

private:
    int m_unwatched = 0;
    int* m_deleted = &m_unwatched;
    ComPtr<IZEBCData> m_held;
};

TEST_F(NeverShownWindow, AFailedFillThenSupersededGoesAndTheLastCloseGivesTheLockBack) {
    int deleted = 0;
    const int objectsBefore = refhost::LiveObjects();
    HWND second = nullptr;
    {
        fw::WindowRef<CFillProbe> newest;  // as the module holds it
        EXPECT_THROW(
            fw::OpenWindow(newest, [&](CFillProbe& w) { w.Fill(deleted, refhost::MakeData(), true); }),
            fw::ComError);
        ASSERT_TRUE(newest);
        const HWND first = newest->m_hWnd;
        EXPECT_TRUE(IsWindow(first));
        EXPECT_FALSE(IsWindowVisible(first));
        EXPECT_EQ(refhost::LiveObjects(), objectsBefore + 1);
        EXPECT_EQ(fw::AfxOleLockCount(), m_locksBefore + 1);

        // The fill runs on the stored, still hidden window; showing comes last.
        CFillProbe* const shown = fw::OpenWindow(newest, [&](CFillProbe& w) {
            EXPECT_EQ(newest.get(), &w);
            EXPECT_FALSE(IsWindowVisible(w.m_hWnd));
            w.Fill(deleted, nullptr, false);
        });
        ASSERT_TRUE(shown);
        second = shown->m_hWnd;
        EXPECT_FALSE(IsWindow(first));
        EXPECT_EQ(deleted, 1);
        EXPECT_EQ(refhost::LiveObjects(), objectsBefore);
        EXPECT_TRUE(ui::Visible(second));
        EXPECT_EQ(fw::LiveWindows(), std::vector<HWND>{second});
    }
    // The reference went (with the module, say): the shown window stays open on its own.
    EXPECT_TRUE(ui::Visible(second));
    EXPECT_EQ(fw::AfxOleLockCount(), m_locksBefore + 1);
    EXPECT_TRUE(fw::DialogKeyboard::IsInstalled());

    SendMessageW(second, WM_CLOSE, 0, 0);
    ui::Pump();
    EXPECT_FALSE(IsWindow(second));
    EXPECT_EQ(deleted, 2);
}

// A host with windows of ours on two apartment threads: each thread has its own keyboard hook
// while it has windows of ours, and the DLL's lock stays until the last hook is gone.
TEST_F(NeverShownWindow, EachThreadWithWindowsHasItsOwnHookAndTheLockStaysUntilTheLastGoes) {
    CFillProbe* const mine = fw::MakeDialog<CFillProbe>();
    ASSERT_TRUE(mine);
    const HWND mineWindow = mine->m_hWnd;
    EXPECT_TRUE(fw::DialogKeyboard::IsInstalled());

    struct Other {
        HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE close = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        bool hookWhileOpen = false, hookAfter = true;
        std::vector<HWND> windowsWhileOpen;
    } other;
    std::thread thread([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (CFillProbe* const theirs = fw::MakeDialog<CFillProbe>()) {
            other.hookWhileOpen = fw::DialogKeyboard::IsInstalled();
            other.windowsWhileOpen = fw::LiveWindows();
            SetEvent(other.opened);
            WaitForSingleObject(other.close, 10000);
            DestroyWindow(theirs->m_hWnd);
        }
        other.hookAfter = fw::DialogKeyboard::IsInstalled();
        SetEvent(other.opened);
        CoUninitialize();
    });
    EXPECT_EQ(WaitForSingleObject(other.opened, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(other.hookWhileOpen);
    EXPECT_EQ(other.windowsWhileOpen.size(), 1u);  // its own, not this thread's
    EXPECT_EQ(fw::LiveWindows(), std::vector<HWND>{mineWindow});
    EXPECT_EQ(fw::AfxOleLockCount(), m_locksBefore + 2);

    // This thread's window goes first: its hook goes with it, the other thread's lock stays.
    DestroyWindow(mineWindow);
    EXPECT_FALSE(fw::DialogKeyboard::IsInstalled());
    EXPECT_EQ(fw::AfxOleLockCount(), m_locksBefore + 1);

    SetEvent(other.close);
    thread.join();
    EXPECT_FALSE(other.hookAfter);
    EXPECT_EQ(fw::AfxOleLockCount(), m_locksBefore);
    CloseHandle(other.opened);
    CloseHandle(other.close);
}

TEST_F(NeverShownWindow, ReleasedBeforeItWasShownItGoes) {
    int deleted = 0;
    fw::WindowRef<CFillProbe> newest;
    EXPECT_THROW(fw::OpenWindow(newest, [&](CFillProbe& w) { w.Fill(deleted, refhost::MakeData(), true); }),
                 fw::ComError);
    const HWND w = newest->m_hWnd;
    newest.reset();
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(deleted, 1);
}

// The module's own reference: its window holds the site, and goes with the module object.
TEST_F(NeverShownWindow, AWindowOfTheModuleGoesWithTheModuleWhenItWasNeverShown) {
    LoadOrFail();
    EXPECT_THROW(fw::OpenWindow(Module().GroupInfoDlg(),
                                [&](CGroupInfoDlg& w) {
                                    w.FillInfo(Module().Site(), L"42", L"研发部", L"", L"", true);
                                    throw fw::ComError(E_FAIL);
                                }),
                 fw::ComError);
    const HWND w = Module().GroupInfoDlg()->m_hWnd;
    EXPECT_FALSE(IsWindowVisible(w));
    Restart();  // releases the module, then checks that every host object is gone
    EXPECT_FALSE(IsWindow(w));
}

// Through the DLL, as the host has it: the window outlives the module object and keeps the DLL
// loaded until it is closed.
class WindowLifetimeInDll : public HostFixture {};

TEST_F(WindowLifetimeInDll, TheDllStaysLoadedWhileAWindowExists) {
    PlexaroDll& dll = PlexaroDll::Get();
    ComPtr<IZEBCModule> module = dll.CreateModule();
    ASSERT_TRUE(module);
    ASSERT_EQ(module->OnLoad(static_cast<IZEBCModuleSite*>(&host->Site())), S_OK);
    ASSERT_EQ(host->Site().FireDataReceived(kNotice), S_OK);
    const std::vector<HWND> windows = ui::WindowsCaptioned(L"群公告");
    ASSERT_EQ(windows.size(), 1u);
    const HWND w = windows[0];
    EXPECT_EQ(ui::Text(w, IDC_NOTICE_TEXT), L"公告");

    module->OnUnload(0);
    host->Menu().ClearHandlers();
    module.Reset();
    EXPECT_TRUE(ui::Visible(w));  // the user still reads it
    EXPECT_EQ(dll.CanUnloadNow(), S_FALSE);

    SendMessageW(w, WM_CLOSE, 0, 0);
    ui::Pump();
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(dll.CanUnloadNow(), S_OK);
}

// This thread's top-level windows with caption text, shown or hidden.
std::vector<HWND> AllCaptioned(const wchar_t* caption) {
    std::vector<HWND> found;
    for (const HWND window : winread::ThreadWindows()) {
        if (winread::Text(window) == caption) found.push_back(window);
    }
    return found;
}

// A members window whose fill failed at the host's GetRoot stays hidden; the next command kGroupMembers
// supersedes it and it goes, with the site it took; the DLL may unload once the shown one is
// closed and the module released. Nothing here destroys dialogs on its own.
TEST_F(WindowLifetimeInDll, AMembersWindowWhoseFillFailedGoesWhenSupersededAndTheDllCanUnload) {
    host->Root().SetOrganization(refhost::MakeOrganization(refhost::GenerateOrganization(3, 6, 1)));
    PlexaroDll& dll = PlexaroDll::Get();
    ComPtr<IZEBCModule> module = dll.CreateModule();
    ASSERT_TRUE(module);
    ASSERT_EQ(module->OnLoad(static_cast<IZEBCModuleSite*>(&host->Site())), S_OK);
    const ComPtr<IZEBCDataList> context = refhost::MakeListContext({zebc::kGroupObjectBase + 42});
    const int objects = refhost::LiveObjects();

    refhost::Faults().Fail("IZEBCModuleSite::GetRoot", 1, E_FAIL);  // the first since load: InitMembers'
    ASSERT_EQ(host->Menu().Command(commands::kGroupMembers, context.Get()), S_OK);
    const std::vector<HWND> failed = AllCaptioned(L"群成员设置");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_FALSE(IsWindowVisible(failed[0]));
    EXPECT_EQ(dll.CanUnloadNow(), S_FALSE);

    ASSERT_EQ(host->Menu().Command(commands::kGroupMembers, context.Get()), S_OK);
    EXPECT_FALSE(IsWindow(failed[0]));
    const std::vector<HWND> open = AllCaptioned(L"群成员设置");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_TRUE(ui::Visible(open[0]));
    SendMessageW(open[0], WM_CLOSE, 0, 0);
    ui::Pump();
    EXPECT_FALSE(ui::Visible(open[0]));

    module->OnUnload(0);
    host->Menu().ClearHandlers();
    module.Reset();
    EXPECT_FALSE(IsWindow(open[0]));  // closed, and its reference went with the module
    EXPECT_EQ(refhost::LiveObjects(), objects);  // what the windows took from the host came back
    EXPECT_EQ(dll.CanUnloadNow(), S_OK);
}

}  // namespace
