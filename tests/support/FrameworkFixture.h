// Suites that try framework pieces on real windows and controls in-process, without a module:
// each test ends as the module does at unload (every window of ours destroyed, the queue run
// empty), with the application lock and the keyboard hook back where they were and, through
// HostFixture, nothing of the reference host left alive.
#pragma once

#include <windows.h>

#include "framework/AppLock.h"
#include "support/HostFixture.h"

class FrameworkFixture : public HostFixture {
protected:
    void TearDown() override;

private:
    const long m_locksBefore = fw::AfxOleLockCount();
};

namespace ui {
// A control of windowClass made as a child of parent with control id, in comctl32 version 6 as
// our templates' controls are (for controls whose templates come with later windows).
HWND MakeChild(HWND parent, const wchar_t* windowClass, DWORD style, int id);
}  // namespace ui
