// A dialog's layout in pixels (where each control stands, how large its font is) at another
// scale, for a window that moves to a monitor of another DPI. The dialog manager laid the template
// out at the DPI the window was created at; a per-monitor (v2) aware dialog on Windows is laid out
// again by the system itself, every other one by this (see CDialog::OnDpiChanged):
//
//     if (!m_layout) m_layout = std::make_unique<fw::DpiLayout>(m_hWnd, m_dpi);  // as it stands
//     m_layout->ScaleTo(dpi);
#pragma once

#include <windows.h>

#include <vector>

namespace fw {

// Whether the system lays a dialog out again itself when its DPI changes: its window is
// per-monitor v2 aware and the dialog has not turned that off (Windows 10 1703 and later; Wine 8
// has neither).
bool SystemScalesDialog(HWND dialog);

class DpiLayout {
public:
    // Takes down the layout of dialog as it stands, at dpi: its controls' rectangles and its font.
    DpiLayout(HWND dialog, UINT dpi);
    ~DpiLayout();
    DpiLayout(const DpiLayout&) = delete;
    DpiLayout& operator=(const DpiLayout&) = delete;

    // Every control taken down, at its rectangle scaled from the recorded DPI to dpi; the
    // controls that had the dialog's font get the template's font made for dpi (the template's
    // own one back at the recorded DPI). Always from the record, so that moves back and forth
    // do not drift.
    void ScaleTo(UINT dpi);

private:
    struct Placed {
        HWND control;
        RECT rect;  // in the dialog's client coordinates
        bool dialogFont;
    };

    HWND m_dialog;
    UINT m_dpi;
    std::vector<Placed> m_controls;
    HFONT m_templateFont;
    LOGFONTW m_logFont{};
    HFONT m_scaledFont = nullptr;  // ours; null at the recorded DPI
};

}  // namespace fw
