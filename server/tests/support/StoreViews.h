// What a store holds, read through its own interface (so on every store alike), as lines whose
// columns are joined by "|": what the service tests compare after a request.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Store.h"

namespace plexaro::server::testing {

using Lines = std::vector<std::string>;

// The columns of one line: texts as they are, numbers in decimal.
template <typename... Columns>
std::string Row(const Columns&... columns) {
    std::string row;
    bool first = true;
    const auto add = [&](const auto& column) {
        if (!first) row += "|";
        first = false;
        if constexpr (std::is_arithmetic_v<std::decay_t<decltype(column)>>) {
            row += std::to_string(column);
        } else {
            row += column;
        }
    };
    (add(columns), ...);
    return row;
}

// Every user in the organisation, by account.
std::vector<User> AllUsers(StoreTx& tx);
// Every group, by id. The store has no list of groups: these are the groups of every user in the
// organisation, and a group always has its owner.
std::vector<Group> AllGroups(StoreTx& tx);
// Every member of every group, by group and account.
std::vector<std::pair<GroupId, Member>> AllMembers(StoreTx& tx);
// Every board message of every group, by id.
std::vector<std::pair<GroupId, BoardMessage>> AllMessages(StoreTx& tx);

// "id|name" of every group.
Lines GroupNames(StoreTx& tx);
// "group|account|role" of every member.
Lines MemberRoles(StoreTx& tx);
// "id|group|title|content|memo|publisher|publication time (the server's local time)".
Lines BoardMessages(StoreTx& tx);
// Everything above and the organisation, settings and password hashes: to tell whether
// anything changed.
Lines StoreContents(StoreTx& tx);

}  // namespace plexaro::server::testing
