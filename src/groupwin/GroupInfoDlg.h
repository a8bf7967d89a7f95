// The group information window (dialog 19003): a group's id, name, notice and description as
// the server reported them; a user who may manage the group changes them and OK sends
// "SetGroupInfo". The answer to information request 1001 opens it.
#pragma once

#include <string>

#include <wrl/client.h>

#include "framework/Dialog.h"
#include "host/ZEBCHost.h"

class CGroupInfoDlg : public fw::CDialog {
public:
    CGroupInfoDlg();

    // site: the caller's counted reference, released when the call ends; a null site keeps the
    // one stored before. editable enables the name, notice and description edits and OK.
    void FillInfo(Microsoft::WRL::ComPtr<IZEBCModuleSite> site, const std::wstring& groupId,
                  const std::wstring& name, const std::wstring& notice, const std::wstring& description,
                  bool editable);

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(fw::DataExchange& dx) override;
    void OnOK() override;

private:
    fw::CButton m_btnOK;
    fw::CEdit m_editDescription;
    fw::CEdit m_editNotice;
    fw::CEdit m_editName;
    fw::CEdit m_editId;
    Microsoft::WRL::ComPtr<IZEBCModuleSite> m_pSite;
    Microsoft::WRL::ComPtr<IZEBCRoot> m_pRoot;  // fetched anew at each OK
};
