// The create-group window (dialog 19000): the user names and describes a new group; OK sends
// "CreateGroup" and closes the window. Command 88881 opens it.
#pragma once

#include <wrl/client.h>

#include "framework/Dialog.h"
#include "host/ZEBCHost.h"

class CCreateGroupDlg : public fw::CDialog {
public:
    CCreateGroupDlg();

    // site: the caller's counted reference, released when the call ends; a null site keeps the
    // one stored before.
    void SetSite(Microsoft::WRL::ComPtr<IZEBCModuleSite> site);

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(fw::DataExchange& dx) override;
    void OnOK() override;

private:
    fw::CEdit m_editDescription;
    fw::CEdit m_editName;
    Microsoft::WRL::ComPtr<IZEBCRoot> m_pRoot;      // fetched anew at each confirmation
    Microsoft::WRL::ComPtr<IZEBCModuleSite> m_pSite;  // released first when the object goes
};
