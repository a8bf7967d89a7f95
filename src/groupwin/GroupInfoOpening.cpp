// The answers that open a group settings window: group information (1001), shared-file
// settings (1003) and the group notice (2001). Each reads its entries first, then opens a new
// window (the older one stays open on its own), fills it and shows it last; a failing fill leaves
// a hidden window that goes when the next one supersedes it.
#include "framework/OpenWindow.h"
#include "groupwin/GroupInfoDlg.h"
#include "groupwin/GroupNoticeDlg.h"
#include "groupwin/ShareSettingsDlg.h"
#include "hostcall/DataEntry.h"
#include "module/PlexaroModule.h"

using hostcall::ReadString;

void CPlexaroModule::OnGroupInfoAnswer(IZEBCData* answer, const std::wstring& groupId) {
    const fw::Bstr name = ReadString(answer, L"GroupName");
    const fw::Bstr notice = ReadString(answer, L"GroupMsg");
    const fw::Bstr description = ReadString(answer, L"GroupInfo");
    fw::OpenWindow(m_pGroupInfoDlg, [&](CGroupInfoDlg& dlg) {
        const bool editable = CanManageGroup(groupId);
        dlg.FillInfo(m_pSite, groupId, name.str(), notice.str(), description.str(), editable);
    });
}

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

void CPlexaroModule::OnNoticeAnswer(IZEBCData* answer, const std::wstring&) {
    const fw::Bstr notice = ReadString(answer, L"GroupMsg");
    fw::OpenWindow(m_pNoticeDlg, [&](CGroupNoticeDlg& dlg) { dlg.FillNotice(m_pSite, notice.str()); });
}
