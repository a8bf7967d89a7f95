/*
 * Shows a group's id, name, notice and description, and on OK sends the four texts to the host as
 * one request. The edits themselves hold the data between FillInfo and OnOK; no member keeps a
 * copy.
 */
#include "groupwin/GroupInfoDlg.h"

#include "hostcall/ServerRequest.h"
#include "res/resource.h"

CGroupInfoDlg::CGroupInfoDlg() : CDialog(IDD_GROUP_INFO) {}

void CGroupInfoDlg::DoDataExchange(fw::DataExchange& dx) {
    DDX_Control(dx, IDOK, m_btnOK);
    DDX_Control(dx, IDC_INFO_DESCRIPTION, m_editDescription);
    DDX_Control(dx, IDC_INFO_NOTICE, m_editNotice);
    DDX_Control(dx, IDC_INFO_NAME, m_editName);
    DDX_Control(dx, IDC_INFO_ID, m_editId);
}

BOOL CGroupInfoDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();
    return TRUE;
}

// Needs the window and its controls to exist already, an order fw::OpenWindow keeps by creating
// before filling.
void CGroupInfoDlg::FillInfo(Microsoft::WRL::ComPtr<IZEBCModuleSite> site, const std::wstring& groupId,
                             const std::wstring& name, const std::wstring& notice,
                             const std::wstring& description, bool editable) {
    // A null site keeps the one stored earlier, so a refill cannot lose it.
    if (site && site != m_pSite) m_pSite = site;
    m_editId.SetWindowText(groupId);
    m_editName.SetWindowText(name);
    m_editNotice.SetWindowText(notice);
    m_editDescription.SetWindowText(description);
    // The id edit stays read-only and Cancel enabled either way.
    m_editName.EnableWindow(editable);
    m_editNotice.EnableWindow(editable);
    m_editDescription.EnableWindow(editable);
    // Without edit rights OK is disabled too, so its button cannot send the request.
    m_btnOK.EnableWindow(editable);
}

// Nothing is validated or trimmed. A failing host call ends OK before the window closes, so the
// user keeps the texts.
void CGroupInfoDlg::OnOK() {
    // The id is read back from its read-only edit, so it is the one FillInfo put there.
    const std::wstring id = m_editId.GetWindowText();
    const std::wstring name = m_editName.GetWindowText();
    const std::wstring notice = m_editNotice.GetWindowText();
    const std::wstring description = m_editDescription.GetWindowText();
    hostcall::SendOnFreshRoot(
        m_pSite.Get(), m_pRoot, L"SetGroupInfo",
        {{L"GroupID", id}, {L"GroupName", name}, {L"GroupMsg", notice}, {L"GroupInfo", description}});
    CDialog::OnOK();
}
