// The shared-file settings window's way in: the answer with information code 1003 (asked for by
// command 88888) opens it. The entries are read first, then a new window opens (the older one
// stays open on its own), is filled and shown last; a failing fill leaves a hidden window that
// goes when the next one supersedes it.
#include "framework/OpenWindow.h"
#include "groupwin/ShareSettingsDlg.h"
#include "hostcall/DataEntry.h"
#include "module/PlexaroModule.h"

using hostcall::ReadString;

void CPlexaroModule::OnShareSettingsAnswer(IZEBCData* answer, const std::wstring& groupId) {
    const fw::Bstr shareSize = ReadString(answer, L"ShareSize");
    const fw::Bstr usedSize = ReadString(answer, L"UsedSize");
    const fw::Bstr spaceLeft = ReadString(answer, L"SpaceLeft");
    const fw::Bstr fileSize = ReadString(answer, L"FileSize");
    const fw::Bstr limitType = ReadString(answer, L"LimitType");
    fw::OpenWindow(m_pShareSettingsDlg, [&](CShareSettingsDlg& dlg) {
        dlg.FillSettings(m_pSite, groupId, shareSize.str(), usedSize.str(), spaceLeft.str(), fileSize.str(),
                         limitType.str());
    });
}
