// Names for screen readers where no label of its own names a control: a list or tree without a
// label right before it, an edit whose window has no label at all. A screen reader asks the
// control for its accessible object (WM_GETOBJECT) and reads that object's name:
//
//     fw::SetAccessibleName(m_listMsg.m_hWnd, L"信息列表");  // in OnInitDialog
//
// The control is subclassed to answer with an object of ours in front of the system's own object
// for it: its name is the one given here and everything else the system's. It is one COM object
// (every face it shows leads back to it) and keeps the DLL loaded while a reader holds it. The name also goes to the platform's
// annotation service (IAccPropServices::SetHwndPropStr), which UI Automation's proxies read on
// Windows; Wine 8 does not implement that service (E_NOTIMPL), the subclass works on both.
#pragma once

#include <windows.h>

#include <string_view>

namespace fw {

// Until the control is destroyed (or named again). Throws ComError when the control cannot be
// subclassed; a missing annotation service is no failure.
void SetAccessibleName(HWND control, std::wstring_view name);

}  // namespace fw
