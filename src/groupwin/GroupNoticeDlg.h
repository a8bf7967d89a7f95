// The group notice window (dialog 19007): a group's notice, read-only. The answer to information
// request 2001 opens it; it sends nothing.
#pragma once

#include <string>

#include <wrl/client.h>

#include "framework/Dialog.h"
#include "host/ZEBCHost.h"

class CGroupNoticeDlg : public fw::CDialog {
public:
    CGroupNoticeDlg();

    // The window keeps no site: the caller's counted reference is released when the call ends.
    void FillNotice(Microsoft::WRL::ComPtr<IZEBCModuleSite> site, const std::wstring& notice);

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(fw::DataExchange& dx) override;

private:
    fw::CEdit m_editNotice;
};
