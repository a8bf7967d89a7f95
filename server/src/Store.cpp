// What the store's interface itself defines, whichever database keeps it.
#include "Store.h"

namespace plexaro::server {

// The names roles have on the wire ("Role" of "MyGroups") and in every store.
std::string_view RoleName(Role role) {
    switch (role) {
        case Role::Owner: return "owner";
        case Role::Admin: return "admin";
        // Leaves the switch for the shared return, so a value outside the enum also reads as
        // "member".
        case Role::Member: break;
    }
    return "member";
}

// Matches exactly: "Owner" or an empty text gives nullopt, never a default role.
std::optional<Role> RoleFromName(std::string_view name) {
    if (name == "owner") return Role::Owner;
    if (name == "admin") return Role::Admin;
    if (name == "member") return Role::Member;
    return std::nullopt;
}

std::string_view FailureKindName(FailureKey kind) {
    switch (kind) {
        case FailureKey::Account: return "account";
        case FailureKey::Address: return "address";
        case FailureKey::Client: break;
    }
    return "client";
}

std::optional<FailureKey> FailureKindFromName(std::string_view name) {
    // Searches by the names FailureKindName gives, so both directions agree; a new kind must join
    // this list to be found.
    for (const FailureKey kind : {FailureKey::Account, FailureKey::Address, FailureKey::Client}) {
        if (FailureKindName(kind) == name) return kind;
    }
    return std::nullopt;
}

std::vector<Department> HangDepartments(std::map<DeptId, Department> all,
                                        const std::vector<std::pair<DeptId, std::optional<DeptId>>>& order) {
    std::map<DeptId, std::vector<DeptId>> children;
    std::vector<DeptId> roots;
    for (const auto& [id, parent] : order) {
        // With rows (1, none), (2, 1), (3, 9) and no 9 in all, 2 hangs below 1, while 1 and 3
        // become roots.
        if (parent && all.count(*parent)) {
            children[*parent].push_back(id);
        } else {
            roots.push_back(id);
        }
    }
    std::function<Department(DeptId)> build = [&](DeptId id) {
        // Moving empties the map's entry, so order must list each id only once.
        Department dept = std::move(all[id]);
        // children[id] inserts an empty list for a leaf; std::map keeps references valid, so the
        // recursion's inserts don't disturb this loop.
        for (const DeptId child : children[id]) dept.departments.push_back(build(child));
        return dept;
    };
    std::vector<Department> tree;
    for (const DeptId root : roots) tree.push_back(build(root));
    return tree;
}

}  // namespace plexaro::server
