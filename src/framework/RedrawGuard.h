// Bulk fills of a control: the control stops repainting (WM_SETREDRAW FALSE) for the guard's
// lifetime, then repaints once (WM_SETREDRAW TRUE and one invalidation of the whole control, its frame and
// children). A list view filled row by row with redraw on repaints and rescrolls after every row, which makes
// a fill of thousands of rows take minutes. Guards do not nest: the inner one's end turns redraw back on.
//
//     {
//         const fw::RedrawGuard quiet(m_list);
//         for (const Row& row : rows) AddRow(row);
//     }  // one repaint here
#pragma once

#include <windows.h>

#include "framework/Controls.h"

namespace fw {

class RedrawGuard {
public:
    explicit RedrawGuard(const CWnd& control) noexcept : RedrawGuard(control.m_hWnd) {}
    explicit RedrawGuard(HWND control) noexcept;
    ~RedrawGuard();
    RedrawGuard(const RedrawGuard&) = delete;
    RedrawGuard& operator=(const RedrawGuard&) = delete;

private:
    HWND m_control;
};

}  // namespace fw
