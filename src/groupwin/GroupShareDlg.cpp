/*
 * Sets up an empty four-column file list: the control is bound, then named and styled, then given
 * its columns, and no row is inserted.
 */
#include "groupwin/GroupShareDlg.h"

#include "framework/AccessibleName.h"
#include "framework/Dpi.h"
#include "res/resource.h"

CGroupShareDlg::CGroupShareDlg() : CDialog(IDD_GROUP_SHARE) {}

void CGroupShareDlg::DoDataExchange(fw::DataExchange& dx) { DDX_Control(dx, IDC_FILES_LIST, m_listFiles); }

BOOL CGroupShareDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();
    fw::SetAccessibleName(m_listFiles.m_hWnd, L"共享文件列表");  // it has no label
    // Or-ed onto the current extended styles, so that those already set stay.
    m_listFiles.SetExtendedStyle(m_listFiles.GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_HEADERDRAGDROP |
                                 LVS_EX_FULLROWSELECT);
    // Widths for 96 DPI, at the window's.
    m_listFiles.InsertColumn(0, L"文件名", fw::ScaleToDpi(179, Dpi()), 0);
    // At 144 DPI, for example, a width of 80 becomes 120.
    m_listFiles.InsertColumn(1, L"大小", fw::ScaleToDpi(80, Dpi()), 1);
    m_listFiles.InsertColumn(2, L"上传者", fw::ScaleToDpi(80, Dpi()), 2);
    m_listFiles.InsertColumn(3, L"上传时间", fw::ScaleToDpi(100, Dpi()), 3);
    return TRUE;
}
