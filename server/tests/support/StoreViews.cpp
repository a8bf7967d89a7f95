/*
 * Reads a whole store through one StoreTx and turns it into lists and text lines that tests can
 * compare. The department tree gives the users, their memberships give the groups, and the groups
 * give the members and messages; the line views then format those lists. A group with no member in
 * the organisation therefore appears in none of them. Users, groups, members and messages are
 * sorted here, so their order does not depend on how the store returns them; departments keep the
 * store's order.
 */
#include "StoreViews.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "Clock.h"

namespace plexaro::server::testing {
namespace {

// Visits a department before those below it, so World's organisation comes as 1, 2, 3, with 2
// being under 1. An empty list ends the recursion.
void Walk(const std::vector<Department>& departments, const std::function<void(const Department&)>& visit) {
    for (const Department& dept : departments) {
        visit(dept);
        Walk(dept.departments, visit);
    }
}

}  // namespace

std::vector<User> AllUsers(StoreTx& tx) {
    std::map<std::string, User> users;
    Walk(tx.Organization(), [&](const Department& dept) {
        // The map sorts by account and keeps one entry for each: of a user listed in two
        // departments, the one visited last stays.
        for (const User& user : dept.users) users[user.account] = user;
    });
    std::vector<User> all;
    for (auto& [account, user] : users) all.push_back(std::move(user));
    return all;
}

std::vector<Group> AllGroups(StoreTx& tx) {
    // In World, wangwu brings groups 1 and 2 and zhangsan brings 1 again; the set reduces them to
    // 1, 2, in ascending order.
    std::set<GroupId> ids;
    for (const User& user : AllUsers(tx)) {
        for (const Membership& group : tx.GroupsOf(user.account)) ids.insert(group.id);
    }
    std::vector<Group> groups;
    for (const GroupId id : ids) {
        if (std::optional<Group> group = tx.GroupById(id)) groups.push_back(std::move(*group));
    }
    return groups;
}

std::vector<std::pair<GroupId, Member>> AllMembers(StoreTx& tx) {
    std::vector<std::pair<GroupId, Member>> all;
    for (const Group& group : AllGroups(tx)) {
        std::vector<Member> members = tx.Members(group.id);
        // The groups already come by id, so sorting within each one orders the whole list by
        // group, then account.
        std::sort(members.begin(), members.end(),
                  [](const Member& a, const Member& b) { return a.user.account < b.user.account; });
        for (Member& member : members) all.emplace_back(group.id, std::move(member));
    }
    return all;
}

std::vector<std::pair<GroupId, BoardMessage>> AllMessages(StoreTx& tx) {
    std::vector<std::pair<GroupId, BoardMessage>> all;
    for (const Group& group : AllGroups(tx)) {
        tx.Board(group.id, BoardQuery{}, std::nullopt, static_cast<std::size_t>(-1), [&](const BoardMessage& message) {
            all.emplace_back(group.id, message);
            return true;
        });
    }
    // Messages were gathered group by group; sorting on the id alone merges the groups into one
    // sequence.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.second.id < b.second.id; });
    return all;
}

Lines GroupNames(StoreTx& tx) {
    Lines lines;
    for (const Group& group : AllGroups(tx)) lines.push_back(Row(group.id, group.name));
    return lines;
}

Lines MemberRoles(StoreTx& tx) {
    Lines lines;
    for (const auto& [group, member] : AllMembers(tx)) {
        lines.push_back(Row(group, member.user.account, std::string(RoleName(member.role))));
    }
    return lines;
}

Lines BoardMessages(StoreTx& tx) {
    Lines lines;
    for (const auto& [group, m] : AllMessages(tx)) {
        lines.push_back(Row(m.id, group, m.title, m.content, m.memo, m.publisher, LocalTimeText(m.publishedAt)));
    }
    return lines;
}

Lines StoreContents(StoreTx& tx) {
    Lines lines;
    Walk(tx.Organization(), [&](const Department& dept) {
        lines.push_back(Row("department", dept.id, dept.name));
        // The walk flattens the tree, so these lines record the nesting: 2 under 1 gives
        // "below|1|2".
        for (const Department& child : dept.departments) lines.push_back(Row("below", dept.id, child.id));
        for (const User& user : dept.users) {
            lines.push_back(Row("user", dept.id, user.account, user.name, user.super ? 1 : 0,
                                tx.PasswordHash(user.account).value_or("")));
        }
    });
    for (const Group& group : AllGroups(tx)) {
        const ShareSettings settings = tx.Settings(group.id);
        lines.push_back(Row("group", group.id, group.name, group.notice, group.description));
        lines.push_back(Row("settings", group.id, settings.shareSize, settings.usedSize, settings.fileSize,
                            settings.limitType));
    }
    // The prefix tells these lines from the other kinds once all are in one list.
    for (std::string& line : MemberRoles(tx)) lines.push_back("member|" + line);
    for (std::string& line : BoardMessages(tx)) lines.push_back("message|" + line);
    return lines;
}

}  // namespace plexaro::server::testing
