// Who may do what to a group: the one permission table of the server.
#pragma once

#include <optional>
#include <string_view>

#include "Store.h"

namespace plexaro::server {

enum class Action {
    CreateGroup,
    DelGroup,
    DelGroupUser,
    GetInfo,
    SetGroupInfo,
    SetShareInfo,
    UpdateGroupUser,
    AddShareMsg,
    DelShareMsg,
    SelectShareMsg,
};

// The error code that refuses action to a user (super: a superuser; role: the user's role in
// the group, nullopt for a user outside it), or an empty view when the action is allowed.
std::string_view Verdict(Action action, bool super, std::optional<Role> role);

}  // namespace plexaro::server
