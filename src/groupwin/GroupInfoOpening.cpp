// The group information window's way in: the answer with information code 1001 (asked for by
// command 88886) opens it. The entries are read first, then a new window opens (the older one
// stays open on its own), is filled and shown last; a failing fill leaves a hidden window that
// goes when the next one supersedes it.
#include "framework/OpenWindow.h"
#include "groupwin/GroupInfoDlg.h"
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
