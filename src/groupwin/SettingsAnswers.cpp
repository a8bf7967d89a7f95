// The answers that open a group settings window: group information (1001), shared-file
// settings (1003) and the group notice (2001). Each reads its entries first, then opens a new
// window (the older one stays open on its own), fills it and shows it last, so that a failing
// host call leaves at most a hidden window behind.
#include "hostcall/DataEntry.h"
#include "groupwin/GroupInfoDlg.h"
#include "groupwin/GroupNoticeDlg.h"
#include "groupwin/ShareSettingsDlg.h"
#include "module/PlexaroModule.h"

using hostcall::ReadString;

void CPlexaroModule::OnGroupInfoAnswer(IZEBCData* answer, const std::wstring& groupId) {
    const fw::Bstr name = ReadString(answer, L"GroupName");
    const fw::Bstr notice = ReadString(answer, L"GroupMsg");
    const fw::Bstr description = ReadString(answer, L"GroupInfo");
    m_pGroupInfoDlg = fw::MakeDialog<CGroupInfoDlg>();
    const bool editable = CanManageGroup(groupId);
    m_pGroupInfoDlg->FillInfo(m_pSite, groupId, name.str(), notice.str(), description.str(), editable);
    m_pGroupInfoDlg->ShowWindow(SW_SHOWNORMAL);
}

void CPlexaroModule::OnShareSettingsAnswer(IZEBCData* answer, const std::wstring& groupId) {
    const fw::Bstr shareSize = ReadString(answer, L"ShareSize");
    const fw::Bstr usedSize = ReadString(answer, L"UsedSize");
    const fw::Bstr spaceLeft = ReadString(answer, L"SpaceLeft");
    const fw::Bstr fileSize = ReadString(answer, L"FileSize");
    const fw::Bstr limitType = ReadString(answer, L"LimitType");
    m_pShareSettingsDlg = fw::MakeDialog<CShareSettingsDlg>();
    m_pShareSettingsDlg->FillSettings(m_pSite, groupId, shareSize.str(), usedSize.str(), spaceLeft.str(),
                                      fileSize.str(), limitType.str());
    m_pShareSettingsDlg->ShowWindow(SW_SHOWNORMAL);
}

void CPlexaroModule::OnNoticeAnswer(IZEBCData* answer, const std::wstring&) {
    const fw::Bstr notice = ReadString(answer, L"GroupMsg");
    m_pNoticeDlg = fw::MakeDialog<CGroupNoticeDlg>();
    m_pNoticeDlg->FillNotice(m_pSite, notice.str());
    m_pNoticeDlg->ShowWindow(SW_SHOWNORMAL);
}
