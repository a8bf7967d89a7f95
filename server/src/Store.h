// The server's storage, as the server's own operations (not SQL): the organisation, groups with
// their members, notices, descriptions and shared-file settings, and the groups' boards.
// SqliteStore is the embedded implementation; another database can implement the same two
// classes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plexaro::server {

using GroupId = std::int64_t;
using MessageId = std::int64_t;
using DeptId = std::int64_t;

enum class Role { Owner, Admin, Member };
std::string_view RoleName(Role role);
std::optional<Role> RoleFromName(std::string_view name);

struct User {
    std::string account;
    std::string name;
    bool super = false;
};

struct NewUser {
    User user;
    std::optional<DeptId> dept;
    std::string passwordHash;  // empty: the account cannot sign in
};

struct Department {
    DeptId id = 0;
    std::string name;
    std::vector<Department> departments;
    std::vector<User> users;
};

struct Group {
    GroupId id = 0;
    std::string name;
    std::string notice;
    std::string description;
};

struct Member {
    User user;
    Role role = Role::Member;
};

struct Membership {
    GroupId id = 0;
    std::string name;
    Role role = Role::Member;
};

// Megabytes, except the type limit (free text).
struct ShareSettings {
    std::int64_t shareSize = 2048;
    std::int64_t usedSize = 0;
    std::int64_t fileSize = 20;
    std::string limitType;
};

struct BoardMessage {
    MessageId id = 0;
    std::string title;
    std::string content;
    std::string memo;
    std::string publisher;    // account
    std::string publishedAt;  // "YYYY-MM-DD HH:MM:SS"
};

// Empty texts match every message; days are "YYYY-MM-DD", both included, empty for no bound.
struct BoardQuery {
    std::string title;
    std::string content;
    std::string publisher;  // part of the account or of the display name
    std::string fromDay;
    std::string toDay;
};

// Failed sign-ins counted for one account name or one client address.
struct LoginFailures {
    int failures = 0;
    std::int64_t lastMs = 0;  // the last one, milliseconds since 1970-01-01 UTC
};

enum class FailureKey { Account, Address };

// The operations of one transaction. Every method either does all it says or throws.
class StoreTx {
public:
    virtual ~StoreTx() = default;

    virtual bool HasUsers() = 0;
    virtual std::optional<User> FindUser(std::string_view account) = 0;
    // The stored password hash; nullopt for an unknown account, empty for one that cannot sign in.
    virtual std::optional<std::string> PasswordHash(std::string_view account) = 0;
    virtual void AddUser(const NewUser& user) = 0;
    // Replaces the account's hash if it is still expected (a change made meanwhile stays).
    virtual void ReplacePasswordHash(std::string_view account, std::string_view expected, std::string_view hash) = 0;
    // Every account's hash that is not empty.
    virtual std::vector<std::string> PasswordHashes() = 0;

    // Failed sign-ins, shared by every server on the database; none recorded: zero failures.
    virtual LoginFailures Failures(FailureKey kind, std::string_view key) = 0;
    // Zero failures removes the record.
    virtual void SetFailures(FailureKey kind, std::string_view key, const LoginFailures& failures) = 0;
    // Removes the records whose last failure came before ms.
    virtual void ForgetFailuresBefore(std::int64_t ms) = 0;
    virtual bool HasDepartment(DeptId dept) = 0;
    virtual DeptId AddDepartment(std::optional<DeptId> parent, std::string_view name) = 0;
    // The top-level departments with everything below them, in the organisation's order.
    virtual std::vector<Department> Organization() = 0;

    virtual std::optional<Group> GroupById(GroupId group) = 0;
    virtual std::optional<Group> GroupByName(std::string_view name) = 0;
    virtual std::optional<Role> RoleIn(GroupId group, std::string_view account) = 0;
    // Owner first, then administrators, then members, each by account.
    virtual std::vector<Member> Members(GroupId group) = 0;
    // The groups the account belongs to, by id.
    virtual std::vector<Membership> GroupsOf(std::string_view account) = 0;
    // A new group with the default settings and owner as its owner and only member.
    virtual GroupId CreateGroup(std::string_view name, std::string_view description, std::string_view owner,
                                std::string_view createdAt) = 0;
    // Removes the group with its members, settings and board.
    virtual void DissolveGroup(GroupId group) = 0;
    virtual void UpdateGroup(const Group& group) = 0;
    virtual void AddMember(GroupId group, std::string_view account, Role role) = 0;
    virtual void RemoveMember(GroupId group, std::string_view account) = 0;
    virtual ShareSettings Settings(GroupId group) = 0;
    // Stores the space allowed, the largest file and the type limit (the used space is not set).
    virtual void SetSettings(GroupId group, const ShareSettings& settings) = 0;

    // The group's messages that match, newest first.
    virtual std::vector<BoardMessage> Board(GroupId group, const BoardQuery& query) = 0;
    virtual std::optional<BoardMessage> Message(GroupId group, MessageId message) = 0;
    // Adds message (its id is ignored) and returns the new id.
    virtual MessageId AddMessage(GroupId group, const BoardMessage& message) = 0;
    // Replaces title, content and memo of message.id.
    virtual void UpdateMessage(GroupId group, const BoardMessage& message) = 0;
    virtual void DeleteMessage(GroupId group, MessageId message) = 0;
};

class Store {
public:
    enum class Mode { Read, Write };
    virtual ~Store() = default;
    // Runs work as one transaction, committed (durably) when work returns and rolled back when
    // it throws; the exception passes on. Safe to call from several threads at once.
    virtual void Transact(Mode mode, const std::function<void(StoreTx&)>& work) = 0;
};

}  // namespace plexaro::server
