/*
 * Sets up the group share window: data exchange ties the list control to m_listFiles, and
 * initialization then names, styles and gives it four columns. The base class's initialization
 * runs first, because the list is used right after it.
 */
#include "channel/GroupShareDlg.h"

#include "framework/AccessibleName.h"
#include "res/resource.h"

CGroupShareDlg::CGroupShareDlg() : CDialog(IDD_GROUP_SHARE) {}

void CGroupShareDlg::DoDataExchange(fw::DataExchange& dx) { DDX_Control(dx, IDC_FILES_LIST, m_listFiles); }

BOOL CGroupShareDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();
    fw::SetAccessibleName(m_listFiles.m_hWnd, L"共享文件列表");  // it has no label
    m_listFiles.SetExtendedStyle(m_listFiles.GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_HEADERDRAGDROP |
                                 LVS_EX_FULLROWSELECT);
    m_listFiles.InsertColumn(0, L"文件名", 179, 0);
    m_listFiles.InsertColumn(1, L"大小", 80, 1);
    m_listFiles.InsertColumn(2, L"上传者", 80, 2);
    m_listFiles.InsertColumn(3, L"上传时间", 100, 3);
    return TRUE;
}
