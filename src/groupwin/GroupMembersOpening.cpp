// The group members window's two ways in: command 88887 opens it (after asking the server for
// the group's members), and the answer to that request (information code 1002) fills the newest
// one's list.
#include "framework/ComError.h"
#include "framework/OpenWindow.h"
#include "groupwin/GroupMembersDlg.h"
#include "hostcall/DataEntry.h"
#include "module/CommandTable.h"
#include "module/PlexaroModule.h"

using Microsoft::WRL::ComPtr;

// The window is made (hidden) before the member-list request goes out, so that an answer the
// host delivers inside the request fills this window and not an older one; then it is set up
// and shown. A failing request or fill leaves a hidden window that goes when the next one
// supersedes it.
void CPlexaroModule::OpenMembersDlg(const VARIANT& context) {
    const std::wstring groupId = GetListGroupId(context);
    fw::OpenWindow(
        m_pMembersDlg,
        [&](CGroupMembersDlg& dlg) {
            dlg.ForGroup(groupId);
            SendGetInfo(groupId, std::to_wstring(commands::kAnswerMemberList), L"");
        },
        [&](CGroupMembersDlg& dlg) {
            const bool editable = CanManageGroup(groupId);
            dlg.InitMembers(m_pSite, groupId, nullptr, editable);
        });
}

// Goes to the newest members window when that window shows the group the answer names; an
// answer for another group belongs to no open window. No window or no list: dropped.
void CPlexaroModule::OnMemberListAnswer(IZEBCData* answer, const std::wstring& groupId) {
    ComPtr<IZEBCDataList> users;
    const fw::Bstr key(L"Userlist");
    fw::Check(answer->GetList(key.get(), users.GetAddressOf()), IID_IZEBCData);
    hostcall::ReadLong(answer, L"DataID");  // both read as every member-list answer has them; unused
    hostcall::ReadLong(answer, L"DataCount");
    if (users && m_pMembersDlg && m_pMembersDlg->GroupId() == groupId) m_pMembersDlg->FillUserList(users);
}
