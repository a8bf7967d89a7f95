/*
 * Shows a group's file-sharing limits in five edits and sends them back when the user presses OK.
 * DoDataExchange ties the edits to their controls, FillSettings writes the texts into them and
 * stores the group id and site, and OnOK reads the edits again and hands the values to
 * hostcall::SendOnFreshRoot. Between filling and OK the edits themselves hold the values; no
 * member keeps a copy.
 */
#include "groupwin/ShareSettingsDlg.h"

#include "hostcall/ServerRequest.h"
#include "res/resource.h"

CShareSettingsDlg::CShareSettingsDlg() : CDialog(IDD_SHARE_SETTINGS) {}

void CShareSettingsDlg::DoDataExchange(fw::DataExchange& dx) {
    DDX_Control(dx, IDC_SHARE_FILE_TYPES, m_editLimitType);
    DDX_Control(dx, IDC_SHARE_FILE_SIZE_LIMIT, m_editFileSize);
    DDX_Control(dx, IDC_SHARE_SPACE_FREE, m_editSpaceLeft);
    DDX_Control(dx, IDC_SHARE_SPACE_USED, m_editUsedSize);
    DDX_Control(dx, IDC_SHARE_SPACE_LIMIT, m_editShareSize);
}

BOOL CShareSettingsDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();
    return TRUE;
}

void CShareSettingsDlg::FillSettings(Microsoft::WRL::ComPtr<IZEBCModuleSite> site,
                                     const std::wstring& groupId, const std::wstring& shareSize,
                                     const std::wstring& usedSize, const std::wstring& spaceLeft,
                                     const std::wstring& fileSize, const std::wstring& limitType) {
    if (site && site != m_pSite) m_pSite = site;
    // No control shows the id; it is kept so that OnOK can name the group in its request.
    m_strGroupId = groupId;
    m_editShareSize.SetWindowText(shareSize);
    m_editUsedSize.SetWindowText(usedSize);
    m_editSpaceLeft.SetWindowText(spaceLeft);
    m_editFileSize.SetWindowText(fileSize);
    m_editLimitType.SetWindowText(limitType);
}

// All seven entries go out every time, exactly as the edits hold them; the group name is not
// known here and goes out empty.
void CShareSettingsDlg::OnOK() {
    const std::wstring shareSize = m_editShareSize.GetWindowText();
    const std::wstring usedSize = m_editUsedSize.GetWindowText();
    const std::wstring spaceLeft = m_editSpaceLeft.GetWindowText();
    const std::wstring fileSize = m_editFileSize.GetWindowText();
    const std::wstring limitType = m_editLimitType.GetWindowText();
    // Without a stored site this returns without sending, and the window still closes.
    hostcall::SendOnFreshRoot(m_pSite.Get(), m_pRoot, L"SetShareInfo",
                             {{L"GroupID", m_strGroupId},
                              {L"GroupName", L""},
                              {L"ShareSize", shareSize},
                              {L"UsedSize", usedSize},
                              {L"SpaceLeft", spaceLeft},
                              {L"FileSize", fileSize},
                              {L"LimitType", limitType}});
    // Reached only when the send did not throw, so after a failing host call the base class has
    // not yet closed the window and the typed values are still in the edits.
    CDialog::OnOK();
}
