// The group members window's two ways in: command 88887 opens it (after asking the server for
// the group's members), and the answer to that request (information code 1002) fills the list
// of the window that asked for it.
#include "framework/AnswerTarget.h"
#include "framework/ComError.h"
#include "framework/OpenWindow.h"
#include "framework/WindowHold.h"
#include "groupwin/GroupMembersDlg.h"
#include "hostcall/DataEntry.h"
#include "module/CommandTable.h"
#include "module/PlexaroModule.h"

using Microsoft::WRL::ComPtr;

// A members window already open for the group is brought forward and asked again for its list
// instead of opening a second one that the answers would fill in the first's place. Otherwise
// the window is made (hidden) before the member-list request goes out, so that an answer the
// host delivers inside the request fills this window and not an older one; then it is set up
// and shown. A failing request or fill leaves a hidden window that goes when the next one
// supersedes it.
void CPlexaroModule::OpenMembersDlg(const VARIANT& context) {
    const std::wstring groupId = GetListGroupId(context);
    const std::wstring code = std::to_wstring(commands::kAnswerMemberList);
    const bool askedAgain = fw::AskAgainIfOpen(
        m_pMembersDlg, [&](const CGroupMembersDlg& dlg) { return dlg.GroupId() == groupId; },
        [&](CGroupMembersDlg& dlg) {
            if (dlg.PrepareListRequest(CanManageGroup(groupId))) SendGetInfo(groupId, code, L"");
        });
    if (askedAgain) return;
    fw::OpenWindow(
        m_pMembersDlg,
        [&](CGroupMembersDlg& dlg) {
            dlg.ForGroup(groupId);
            SendGetInfo(groupId, code, L"");
        },
        [&](CGroupMembersDlg& dlg) {
            const bool editable = CanManageGroup(groupId);
            dlg.InitMembers(m_pSite, groupId, nullptr, editable);
        });
}

// Goes to the members window that asked last for the group the answer names; an answer for a
// group no window shows is dropped, and so is one without a list.
void CPlexaroModule::OnMemberListAnswer(IZEBCData* answer, const std::wstring& groupId) {
    ComPtr<IZEBCDataList> users;
    const fw::Bstr key(L"Userlist");
    fw::Check(answer->GetList(key.get(), users.GetAddressOf()), IID_IZEBCData);
    hostcall::ReadLong(answer, L"DataID");  // both read as every member-list answer has them; unused
    hostcall::ReadLong(answer, L"DataCount");
    if (!users) return;
    CGroupMembersDlg* const window =
        fw::AskedLast<CGroupMembersDlg>([&](const CGroupMembersDlg& dlg) { return dlg.GroupId() == groupId; });
    fw::EnterWindow(window, [&](CGroupMembersDlg& dlg) { dlg.FillUserList(users); });
}
