// The shared-file settings window (dialog 19006): the limits of a group's shared file space, in
// megabytes, and the allowed file types; OK sends all of them back as "SetShareInfo". The answer
// to information request 1003 opens it.
#pragma once

#include <string>

#include <wrl/client.h>

#include "framework/Dialog.h"
#include "host/ZEBCHost.h"

class CShareSettingsDlg : public fw::CDialog {
public:
    CShareSettingsDlg();

    // site: the caller's counted reference, released when the call ends; a null site keeps the
    // one stored before. The values are shown as they came: the window converts nothing.
    void FillSettings(Microsoft::WRL::ComPtr<IZEBCModuleSite> site, const std::wstring& groupId,
                      const std::wstring& shareSize, const std::wstring& usedSize, const std::wstring& spaceLeft,
                      const std::wstring& fileSize, const std::wstring& limitType);

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(fw::DataExchange& dx) override;
    void OnOK() override;

private:
    fw::CEdit m_editLimitType;
    fw::CEdit m_editFileSize;
    fw::CEdit m_editSpaceLeft;
    fw::CEdit m_editUsedSize;
    fw::CEdit m_editShareSize;
    std::wstring m_strGroupId;
    Microsoft::WRL::ComPtr<IZEBCModuleSite> m_pSite;
    Microsoft::WRL::ComPtr<IZEBCRoot> m_pRoot;  // fetched anew at each OK
};
