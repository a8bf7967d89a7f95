// What the store's interface itself defines, whichever database keeps it.
#include "Store.h"

namespace plexaro::server {

// The names roles have on the wire ("Role" of "MyGroups") and in every store.
std::string_view RoleName(Role role) {
    switch (role) {
        case Role::Owner: return "owner";
        case Role::Admin: return "admin";
        case Role::Member: break;
    }
    return "member";
}

std::optional<Role> RoleFromName(std::string_view name) {
    if (name == "owner") return Role::Owner;
    if (name == "admin") return Role::Admin;
    if (name == "member") return Role::Member;
    return std::nullopt;
}

}  // namespace plexaro::server
