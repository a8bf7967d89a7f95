/*
 * Takes down a framework test's windows, then checks that locks and keyboard hook are gone, and
 * creates bare child controls for such tests.
 */
#include "support/FrameworkFixture.h"

#include "framework/ActivationContext.h"
#include "framework/Dialog.h"
#include "framework/DialogKeyboard.h"
#include "framework/ModuleState.h"
#include "support/DestroyAllDialogs.h"
#include "support/WindowFixture.h"

void FrameworkFixture::TearDown() {
    DestroyAllDialogs();
    ui::Pump();
    EXPECT_EQ(fw::AfxOleLockCount(), m_locksBefore);
    EXPECT_FALSE(fw::DialogKeyboard::IsInstalled());
    HostFixture::TearDown();
}

namespace ui {

HWND MakeChild(HWND parent, const wchar_t* windowClass, DWORD style, int id) {
    // The scope must still be active when CreateWindowExW looks up the class, or the version 6
    // control is not found.
    const fw::ActivationScope comctl6;
    return CreateWindowExW(0, windowClass, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 150, 150, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), fw::AfxGetInstanceHandle(),
                           nullptr);
}

}  // namespace ui
