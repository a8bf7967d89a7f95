// The state of the module's commands as the host asks for it before showing them, and the
// privilege checks behind it, read from the newest "GetUserRole" answer.
#include "hostcall/DataEntry.h"
#include "hostcall/HostQuery.h"
#include "module/CommandTable.h"
#include "module/PlexaroModule.h"

namespace {

// Whether the role record holds exactly "1" under key; no record or any failure is a no.
bool RoleGrants(IZEBCData* role, std::wstring_view key) noexcept {
    try {
        return role && hostcall::ReadString(role, key).view() == L"1";
    } catch (...) {
        return false;
    }
}

}  // namespace

bool CPlexaroModule::IsSuperUser() { return RoleGrants(m_pRoleData.Get(), L"Super"); }

bool CPlexaroModule::CanManageGroup(const std::wstring& groupId) {
    return IsSuperUser() || RoleGrants(m_pRoleData.Get(), groupId);
}

std::string CPlexaroModule::HasGroupContext(const VARIANT& context) {
    return GetContextGroupName(context).empty() ? "0" : "1";
}

HRESULT CPlexaroModule::QueryState(LONG commandId, const VARIANT& context, LONG* state) {
    if (!state) return S_OK;
    const commands::Command* command = commands::FindCommand(commandId);
    if (!command) return S_OK;
    switch (command->rule) {
        case commands::StateRule::SuperUserOnly:
            *state = IsSuperUser() ? zebc::kStateApplies : zebc::kStateDoesNotApply;
            break;
        case commands::StateRule::NotForSuperUser:
            *state = IsSuperUser() ? zebc::kStateDoesNotApply : zebc::kStateApplies;
            break;
        case commands::StateRule::NeverApplies:
            *state = zebc::kStateDoesNotApply;
            break;
        case commands::StateRule::AlwaysApplies:
            *state = zebc::kStateApplies;
            break;
        case commands::StateRule::NeedsGroupName:
            // A context that is no group context, or whose name cannot be read, offers no
            // group to work on.
            try {
                if (HasGroupContext(context) == "0") *state = zebc::kStateDoesNotApply;
            } catch (...) {
                *state = zebc::kStateDoesNotApply;
            }
            break;
    }
    return S_OK;
}
