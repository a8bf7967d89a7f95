// Window lifetime: the module refers to the newest window of each kind without owning it; a
// closed window nobody refers to is destroyed; the DLL stays loaded while a window of ours exists.
#include <windows.h>

#include <gtest/gtest.h>

#include "groupwin/GroupNoticeDlg.h"
#include "refhost/Host.h"
#include "support/HostFixture.h"
#include "support/PlexaroDll.h"
#include "support/WindowFixture.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr wchar_t kNotice[] =
    L"{\"Sender\":\"s\",\"Content\":\"GetInfoResult\",\"Action\":\"2001\",\"GroupID\":\"0\",\"GroupMsg\":\"公告\"}";

class WindowLifetime : public WindowFixture {
protected:
    HWND OpenNotice() {
        EXPECT_EQ(Answer(kNotice), S_OK);
        return Module().m_pNoticeDlg->m_hWnd;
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
    EXPECT_EQ(Module().m_pNoticeDlg->m_hWnd, second);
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
    EXPECT_FALSE(Module().m_pNoticeDlg);
    // The next answer opens a new window as usual.
    EXPECT_TRUE(ui::Visible(OpenNotice()));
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
    EXPECT_EQ(ui::Text(w, 19000), L"公告");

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

}  // namespace
