#include "groupwin/CreateGroupDlg.h"

#include "framework/ModalSeam.h"
#include "hostcall/ServerRequest.h"
#include "res/resource.h"

CCreateGroupDlg::CCreateGroupDlg() : CDialog(IDD_CREATE_GROUP) {}

void CCreateGroupDlg::DoDataExchange(fw::DataExchange& dx) {
    DDX_Control(dx, IDC_CREATE_DESCRIPTION, m_editDescription);
    DDX_Control(dx, IDC_CREATE_NAME, m_editName);
}

BOOL CCreateGroupDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();  // it has no owner to centre on
    return TRUE;
}

void CCreateGroupDlg::SetSite(Microsoft::WRL::ComPtr<IZEBCModuleSite> site) {
    if (site && site != m_pSite) m_pSite = site;
}

// Only an empty name is refused: names of blanks and empty descriptions go out as typed. A
// failing host call leaves the window open with the user's texts, to be confirmed again.
void CCreateGroupDlg::OnOK() {
    const std::wstring name = m_editName.GetWindowText();
    const std::wstring description = m_editDescription.GetWindowText();
    if (name.empty()) {
        fw::MessageBoxSeam(nullptr, L"群名称不能为空!", L"提示", MB_OK | MB_ICONWARNING);
        return;
    }
    hostcall::SendOnFreshRoot(m_pSite.Get(), m_pRoot, L"CreateGroup",
                             {{L"GroupName", name}, {L"GroupInfo", description}});
    CDialog::OnOK();
}
