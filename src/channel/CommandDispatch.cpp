// The module's menu commands: the host calls OnCommand with the command id and a context whose
// object tells the group (a list at location 46, a group context at location 39). Failures end
// the command; the command-handler part catches them before they reach the host.
#include <iterator>
#include <string>

#include "framework/Bstr.h"
#include "framework/ComError.h"
#include "framework/ModalSeam.h"
#include "hostcall/DataEntry.h"
#include "hostcall/HostQuery.h"
#include "hostcall/ServerRequest.h"
#include "module/CommandTable.h"
#include "module/PlexaroModule.h"

using Microsoft::WRL::ComPtr;

namespace {

struct CommandRow {
    LONG id;
    void (CPlexaroModule::*run)(const VARIANT& context);
};

// Every command of the table has exactly one handler, and every handler a command of the table.
template <std::size_t N>
constexpr bool EveryCommandHasOneHandler(const CommandRow (&handlers)[N]) {
    if (N != commands::kCommandCount) return false;
    for (const commands::Command& command : commands::kCommands) {
        int count = 0;
        for (const CommandRow& row : handlers) {
            if (row.id == command.id) ++count;
        }
        if (count != 1) return false;
    }
    return true;
}

// Asks the user to confirm; only OK goes on.
bool Confirm(const wchar_t* question) {
    return fw::MessageBoxSeam(nullptr, question, L"提示", MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
}

}  // namespace

HRESULT CPlexaroModule::OnCommand(LONG commandId, const VARIANT& context) {
    // One handler per command of the table, keyed by its named id.
    static constexpr CommandRow kHandlers[] = {
        {commands::kCreateGroup, &CPlexaroModule::OpenCreateGroupDlg},
        {commands::kDissolveGroup, &CPlexaroModule::DissolveGroup},
        {commands::kLeaveGroup, &CPlexaroModule::LeaveGroup},
        {commands::kGroupNotice, &CPlexaroModule::RequestNotice},
        {commands::kGroupShare, &CPlexaroModule::OpenGroupShareDlg},
        {commands::kGroupInfo, &CPlexaroModule::RequestGroupInfo},
        {commands::kGroupMembers, &CPlexaroModule::OpenMembersDlg},
        {commands::kGroupListShare, &CPlexaroModule::RequestShareSettings},
        {commands::kInfoShare, &CPlexaroModule::OpenInfoShareDlg},
    };
    static_assert(EveryCommandHasOneHandler(kHandlers),
                  "each command of the command table needs exactly one handler");
    for (const CommandRow& row : kHandlers) {
        if (row.id == commandId) {
            (this->*row.run)(context);
            break;
        }
    }
    return S_OK;
}

std::wstring CPlexaroModule::GetListGroupId(const VARIANT& context) {
    const ComPtr<IZEBCDataList> list = hostcall::QueryOptional<IZEBCDataList>(hostcall::ContextObject(context));
    fw::Require(list, IID_IZEBCDataList);
    ComPtr<IZEBCData> first;
    fw::Check(list->Item(0, first.GetAddressOf()), IID_IZEBCDataList);  // this list counts from 0
    const LONG value = hostcall::ReadLong(fw::Require(first, IID_IZEBCDataList).Get(), L"Value");
    // A list context's "Value" is the host's object number of the group; the server knows the
    // group by that number less the base. In 64 bits: near the bottom of the 32-bit range the
    // difference does not fit in 32.
    return std::to_wstring(static_cast<long long>(value) - zebc::kGroupObjectBase);
}

std::wstring CPlexaroModule::GetContextGroupName(const VARIANT& context) {
    const ComPtr<IZEBCGroupContext> group =
        hostcall::QueryOptional<IZEBCGroupContext>(hostcall::ContextObject(context));
    fw::Require(group, IID_IZEBCGroupContext);
    fw::Bstr name;
    fw::Check(group->GetGroupName(name.Out()), IID_IZEBCGroupContext);
    return name.str();
}

void CPlexaroModule::DissolveGroup(const VARIANT& context) {
    SendConfirmedGroupRequest(context, L"确定解散该群?", L"DelGroup");
}

// The leaving user is the request's "Sender".
void CPlexaroModule::LeaveGroup(const VARIANT& context) {
    SendConfirmedGroupRequest(context, L"确定退出该群?", L"DelGroupUser");
}

// Confirmed first, the group looked up after, and sent on a root fetched from the site just now
// (it replaces the stored one).
void CPlexaroModule::SendConfirmedGroupRequest(const VARIANT& context, const wchar_t* question,
                                               const wchar_t* action) {
    if (!Confirm(question)) return;
    const std::wstring groupId = GetListGroupId(context);
    hostcall::SendOnFreshRoot(m_pSite.Get(), m_pRoot, action, {{L"GroupID", groupId}});
}

void CPlexaroModule::RequestNotice(const VARIANT& context) {
    SendGetInfo(L"0", std::to_wstring(commands::kAnswerNotice), GetContextGroupName(context));
}

void CPlexaroModule::RequestGroupInfo(const VARIANT& context) {
    SendGetInfo(GetListGroupId(context), std::to_wstring(commands::kAnswerGroupInfo), L"");
}

void CPlexaroModule::RequestShareSettings(const VARIANT& context) {
    SendGetInfo(GetListGroupId(context), std::to_wstring(commands::kAnswerShareSettings), L"");
}

// The commands that open a window at once live with their windows, each in the window's opener
// file: groupwin/CreateGroupOpening.cpp (88881), groupwin/GroupShareOpening.cpp (88885),
// groupwin/GroupMembersOpening.cpp (88887) and infoshare/InfoShareOpening.cpp (88889).
