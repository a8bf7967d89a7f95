/*
 * Binds the window's single edit, gives it an accessible name while the dialog is set up, and
 * later puts the notice text into it.
 */
#include "groupwin/GroupNoticeDlg.h"

#include "framework/AccessibleName.h"
#include "res/resource.h"

CGroupNoticeDlg::CGroupNoticeDlg() : CDialog(IDD_GROUP_NOTICE) {}

void CGroupNoticeDlg::DoDataExchange(fw::DataExchange& dx) { DDX_Control(dx, IDC_NOTICE_TEXT, m_editNotice); }

BOOL CGroupNoticeDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();
    // No label names the notice: the window's caption does.
    fw::SetAccessibleName(m_editNotice.m_hWnd, L"群公告");
    return TRUE;
}

// Call only after creation: the edit must be bound first.
void CGroupNoticeDlg::FillNotice(Microsoft::WRL::ComPtr<IZEBCModuleSite>, const std::wstring& notice) {
    m_editNotice.SetWindowText(notice);
}
