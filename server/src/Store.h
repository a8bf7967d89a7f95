// The server's storage, as the server's own operations (not SQL): the organisation, groups with
// their members, notices, descriptions and shared-file settings, and the groups' boards.
// SqliteStore is the embedded implementation; another database can implement the same two
// classes if it keeps the contract of Store::Transact below (what the service relies on).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plexaro::server {

using GroupId = std::int64_t;
using MessageId = std::int64_t;
using DeptId = std::int64_t;
// A moment in UTC, to the second. Stored as such; turned into local time only for display.
using Timestamp = std::chrono::sys_seconds;

// The largest board message id: the module reads ids as 32-bit signed numbers.
inline constexpr MessageId kMaxMessageId = 2147483647;

// The store could not get its lock in time (another process holds the database, or many changes
// wait their turn); nothing was changed and the request may be tried again.
class StoreBusy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The connection to the database was lost (or gave no answer in time) after the commit was sent,
// and whether the database committed could not be found out: the change may or may not have
// been made. The request must not be answered as though nothing was changed.
class StoreUnknownOutcome : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A change broke a uniqueness rule of the store (the name of a group, a member twice, a group's
// second owner, an account twice): the transaction was rolled back. The service checks these
// rules before it changes anything; a conflict means another transaction got there between the
// check and the change (or the check was wrong), and the request is answered as the check would
// have answered it.
class StoreConflict : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Role { Owner, Admin, Member };
// A role's name ("owner", "admin", "member"), as requests and every store write it.
std::string_view RoleName(Role role);
std::optional<Role> RoleFromName(std::string_view name);

struct User {
    std::string account;
    std::string name;
    bool super = false;
    // Disabled by an administrator: cannot sign in, is in no group and not in the organisation.
    bool disabled = false;
};

// Where a person or a department came from in the company's directory: the directory's stable
// id (kept through renames and moves) and the entry's DN.
struct DirectoryLink {
    std::string id;
    std::string dn;
    bool operator==(const DirectoryLink&) const = default;
};

// An account as the administration commands see it.
struct Person {
    User user;
    std::optional<DeptId> dept;
    bool canSignIn = false;  // has a password hash
    std::optional<DirectoryLink> directory;  // none: a local account
};

// One department's own row: its parent (none: top level) and name.
struct DepartmentRow {
    DeptId id = 0;
    std::optional<DeptId> parent;
    std::string name;
    std::optional<DirectoryLink> directory;  // none: made here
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
    std::string publisher;  // account
    Timestamp publishedAt{};
};

// Where a page of the board ends: the board is ordered by publication time, then id, both
// descending; the next page starts after this key.
struct BoardKey {
    Timestamp publishedAt{};
    MessageId id = 0;
};

// Empty texts match every message (case-sensitive substrings otherwise); from and until bound the
// publication time (from included, until excluded).
struct BoardQuery {
    std::string title;
    std::string content;
    std::string publisher;  // part of the account or of the display name
    std::optional<Timestamp> from;
    std::optional<Timestamp> until;
};

// Sign-in failures counted for one key (see Throttle.h for what each kind counts).
struct LoginFailures {
    int failures = 0;         // attempts that failed
    std::int64_t lastMs = 0;  // the last failure, milliseconds since 1970-01-01 UTC
    int checking = 0;         // attempts under way: their passwords are being checked
    int shared = 0;           // a client's: of its failures, those counted on its account too
};

// Account: an account name (whether or not it is an account), failures from addresses that
// never signed in to it; Address: an address's key (AddressKey); Client: an account at an
// address (ClientKey).
enum class FailureKey { Account, Address, Client };
// "account", "address", "client", as every store writes the kind.
std::string_view FailureKindName(FailureKey kind);
std::optional<FailureKey> FailureKindFromName(std::string_view name);

struct FailureRecord {
    FailureKey kind = FailureKey::Account;
    std::string key;
    LoginFailures failures;
};

// One entry of the audit trail: who (an account, or the system user who ran an administration
// command), when, from where (a client address, or the machine a command ran on), what.
struct AuditRecord {
    std::int64_t id = 0;  // given by the store
    Timestamp at{};
    std::string actor;
    std::string origin;
    std::string action;
    std::optional<GroupId> group;
    std::string subject;  // the account or department concerned ("" for none)
    std::string detail;
};

// Empty texts and absent bounds match every record; from is included, until is not.
struct AuditQuery {
    std::string actor;
    std::string action;
    std::optional<GroupId> group;
    std::optional<Timestamp> from;
    std::optional<Timestamp> until;
};

// (account, frame): the frame goes to every connection signed in as the account.
using Notice = std::pair<std::string, std::string>;
using Notices = std::vector<Notice>;

// The organisation from its rows as a store reads them: every department (its users in it
// already) by id, and each one's parent in the order to keep; a department whose parent is
// absent or missing is a top level.
std::vector<Department> HangDepartments(std::map<DeptId, Department> all,
                                        const std::vector<std::pair<DeptId, std::optional<DeptId>>>& order);

// The operations of one transaction. Every method either does all it says or throws; what it
// reads includes what the same transaction changed before. Texts are compared byte for byte
// (exact, case-sensitive, no collation); a text is stored and given back exactly as it came. No
// text holds U+0000: a store refuses one (it throws, keeping nothing of it) rather than keep a
// part of it.
// An id, once given, is never given again: not after the row was removed, nor after the
// transaction that took it was rolled back or run again. Ids may skip numbers (an id taken by a
// transaction that did not commit stays unused), and of transactions that run at the same time
// the one that commits later may hold the smaller id. A method given an id or an account the store
// does not hold reads nothing (nullopt, empty) and changes nothing, unless it says otherwise.
class StoreTx {
public:
    virtual ~StoreTx() = default;

    // True when any account exists.
    virtual bool HasUsers() = 0;
    virtual std::optional<User> FindUser(std::string_view account) = 0;
    // The stored password hash; nullopt for an unknown or disabled account, empty for one that
    // cannot sign in.
    virtual std::optional<std::string> PasswordHash(std::string_view account) = 0;
    // StoreConflict when the account exists; user.dept, when given, must exist (a department is
    // never removed).
    virtual void AddUser(const NewUser& user) = 0;
    // Replaces the account's hash if it is still expected (a change made meanwhile stays).
    virtual void ReplacePasswordHash(std::string_view account, std::string_view expected, std::string_view hash) = 0;
    // Every account's hash that is not empty, in no particular order.
    virtual std::vector<std::string> PasswordHashes() = 0;

    // Sign-in failures, shared by every server on the database: one record per (kind, key); none
    // recorded: LoginFailures{}.
    virtual LoginFailures Failures(FailureKey kind, std::string_view key) = 0;
    // Stores the record as given, replacing one there (counts below zero are stored as zero); a
    // record without failures and without attempts under way is removed.
    virtual void SetFailures(FailureKey kind, std::string_view key, const LoginFailures& failures) = 0;
    // Removes the records of every kind whose last failure came before ms (lastMs < ms).
    virtual void ForgetFailuresBefore(std::int64_t ms) = 0;
    // When the account last signed in from the address (its key); nullopt: never, or forgotten.
    virtual std::optional<std::int64_t> LastSignIn(std::string_view account, std::string_view address) = 0;
    // Notes a sign-in of the account from the address at ms.
    virtual void NoteSignIn(std::string_view account, std::string_view address, std::int64_t ms) = 0;
    // Forgets the sign-ins (of every account and address) last noted before ms.
    virtual void ForgetSignInsBefore(std::int64_t ms) = 0;
    virtual bool HasDepartment(DeptId dept) = 0;
    // A new department below parent (top level when absent; parent must exist); returns its id, one
    // never given before (see above).
    virtual DeptId AddDepartment(std::optional<DeptId> parent, std::string_view name) = 0;
    // The top-level departments with everything below them: departments by id at every level,
    // each one's users by account. Users without a department, and disabled users, are not in it.
    virtual std::vector<Department> Organization() = 0;

    // --- What the administration commands change ---
    // Every department's own row, by id.
    virtual std::vector<DepartmentRow> DepartmentRows() = 0;
    virtual void RenameDepartment(DeptId dept, std::string_view name) = 0;
    // parent (none: top level) must exist and must not be dept or below it (the caller checks).
    virtual void MoveDepartment(DeptId dept, std::optional<DeptId> parent) = 0;
    // dept must hold no department and no account (the caller checks).
    virtual void RemoveDepartment(DeptId dept) = 0;
    virtual std::optional<Person> FindPerson(std::string_view account) = 0;
    // Every account, disabled ones included, by account.
    virtual std::vector<Person> People() = 0;
    // Replaces name, department (which must exist) and the superuser flag of person.user.account.
    virtual void UpdatePerson(const Person& person) = 0;
    virtual void SetDisabled(std::string_view account, bool disabled) = 0;
    // Replaces the hash whatever it was (empty: the account cannot sign in).
    virtual void SetPasswordHash(std::string_view account, std::string_view hash) = 0;
    // Ties the account or the department to its directory entry (none: unties it).
    virtual void SetPersonDirectory(std::string_view account, const std::optional<DirectoryLink>& link) = 0;
    virtual void SetDepartmentDirectory(DeptId dept, const std::optional<DirectoryLink>& link) = 0;
    // Every record of failed sign-ins, by kind then key.
    virtual std::vector<FailureRecord> FailureRecords() = 0;
    // The administrator of the group who has been one the longest (the earliest added; by account
    // among those added together); nullopt when it has none.
    virtual std::optional<std::string> LongestAdministrator(GroupId group) = 0;
    // Changes the role of a member (StoreConflict when role is Owner and the group has one).
    virtual void SetRole(GroupId group, std::string_view account, Role role) = 0;
    // Notices for the servers on the database that hear of them through it (a SQLite file's):
    // appended with increasing ids, and forgotten once older than before.
    virtual void QueueNotices(const Notices& notices, Timestamp at, Timestamp before) = 0;
    // The queued notices with an id after `after`, by id, each with its id.
    virtual std::vector<std::pair<std::int64_t, Notice>> QueuedNotices(std::int64_t after) = 0;

    // --- The audit trail ---
    // Appends record (its id is ignored).
    virtual void Record(const AuditRecord& record) = 0;
    // The records that match query, oldest first (by time, then id), handed to row one at a
    // time; stops when row returns false.
    virtual void AuditTrail(const AuditQuery& query, const std::function<bool(const AuditRecord&)>& row) = 0;
    // Removes the records from before `before`; returns how many.
    virtual std::int64_t ForgetAuditBefore(Timestamp before) = 0;

    virtual std::optional<Group> GroupById(GroupId group) = 0;
    // The group whose name is exactly name (names are kept in the service's normal form).
    virtual std::optional<Group> GroupByName(std::string_view name) = 0;
    // The account's role in the group; nullopt when it is not a member (or there is no group).
    virtual std::optional<Role> RoleIn(GroupId group, std::string_view account) = 0;
    // Owner first, then administrators, then members, each by account.
    virtual std::vector<Member> Members(GroupId group) = 0;
    // The accounts of every member, in no particular order.
    virtual std::vector<std::string> MemberAccounts(GroupId group) = 0;
    // The accounts of the owner and the administrators, in no particular order.
    virtual std::vector<std::string> ManagerAccounts(GroupId group) = 0;
    // The groups the account belongs to, by id, with its role in each.
    virtual std::vector<Membership> GroupsOf(std::string_view account) = 0;
    // A new group with an empty notice, the default settings (ShareSettings{}) and owner (an
    // existing account) as its owner and only member; returns its id, one never given before
    // (see above). StoreConflict when another group has the name.
    virtual GroupId CreateGroup(std::string_view name, std::string_view description, std::string_view owner,
                                Timestamp createdAt) = 0;
    // Removes the group with its members, settings and board.
    virtual void DissolveGroup(GroupId group) = 0;
    // Replaces name, notice and description of group.id. StoreConflict when another group has
    // the name.
    virtual void UpdateGroup(const Group& group) = 0;
    // Adds an existing account to an existing group. StoreConflict when it is a member already,
    // or when role is Owner and the group has an owner.
    virtual void AddMember(GroupId group, std::string_view account, Role role) = 0;
    virtual void RemoveMember(GroupId group, std::string_view account) = 0;
    // The group's settings; the defaults (ShareSettings{}) when there are none.
    virtual ShareSettings Settings(GroupId group) = 0;
    // Stores the space allowed, the largest file and the type limit (the used space is not set).
    virtual void SetSettings(GroupId group, const ShareSettings& settings) = 0;

    // The group's messages that match query, ordered by publication time, then id, both
    // descending; starting after `after` (strictly after that key in this order; from the newest
    // when absent), handed to row one at a time as they are read; stops after `limit` rows or
    // when row returns false. What row throws passes on. A page read after another in a later
    // transaction continues where the first ended, whatever was added or removed between.
    virtual void Board(GroupId group, const BoardQuery& query, const std::optional<BoardKey>& after, std::size_t limit,
                       const std::function<bool(const BoardMessage&)>& row) = 0;
    // The message when it is on the group's board (not another group's).
    virtual std::optional<BoardMessage> Message(GroupId group, MessageId message) = 0;
    // Adds message (its id is ignored) to an existing group's board and returns the new id, one
    // never given before (see above; the service refuses one past kMaxMessageId).
    virtual MessageId AddMessage(GroupId group, const BoardMessage& message) = 0;
    // Replaces title, content and memo of message.id on the group's board (publisher and time
    // stay).
    virtual void UpdateMessage(GroupId group, const BoardMessage& message) = 0;
    virtual void DeleteMessage(GroupId group, MessageId message) = 0;

    // The notices of this transaction's change, (account, frame) each, for the other servers on
    // the database: a store that several servers share sends them with the commit, so that they
    // go out if and only if the change is made, in the order of the commits. A store no other
    // server shares has no one to tell.
    virtual void Announce(const std::vector<std::pair<std::string, std::string>>& /*notices*/) {}
};

// What every store keeps, and the service relies on:
//
// - Transact runs work as one transaction, committed (durably) when work returns and rolled back
//   when it throws; the exception passes on. Safe to call from several threads at once.
// - Write transactions are serializable: whatever runs at the same time, in this process or in
//   another server on the same database, the outcome is as if the write transactions had run one
//   after the other, each seeing everything committed before it. So a check and the change that
//   follows it in one transaction ("no group has this name", then the insert) hold together.
//   Read transactions see one committed state (a snapshot) throughout.
// - work may be run more than once for one call: a store that detects a serialization failure
//   (or a lost connection before the commit) rolls the attempt back and runs work again, a
//   bounded number of times. work must therefore have no effect outside the transaction except
//   through what the last attempt leaves behind when Transact returns: it starts from the same
//   inputs on every attempt, builds its results into values of its own, and the caller reads them
//   only after Transact has returned. Nothing is sent, logged or counted from inside work.
// - A store that cannot have the database within a short wait, or gives up retrying, throws
//   StoreBusy; nothing was changed and the request may be tried again. Every wait is bounded:
//   for the database's locks, for a turn, for a database that does not answer or is away.
// - A store whose connection is lost while it commits finds out whether the commit happened:
//   Transact returns when it did, throws StoreBusy when it did not, and StoreUnknownOutcome
//   when that cannot be known.
// - A change that breaks a uniqueness rule makes Transact throw StoreConflict, rolled back. The
//   StoreTx method that made the change may throw it at once, or the commit may; work must let it
//   pass (the transaction cannot go on after it).
// - Anything else the database reports comes out as another exception (std::runtime_error or
//   one derived from it), rolled back.
class Store {
public:
    enum class Mode { Read, Write };
    virtual ~Store() = default;
    // Runs work as one transaction, as said above: Read for work that changes nothing, Write for
    // work that may change something.
    virtual void Transact(Mode mode, const std::function<void(StoreTx&)>& work) = 0;
    // The server stops: from deadline on, no transaction waits any longer (for a lock, a turn or
    // the database), running or to come; one that would is given up with StoreBusy, nothing
    // changed. A commit already sent is still seen through (its outcome found out). Safe from
    // any thread; an earlier deadline replaces a later one. (A store that wraps another passes it
    // on.)
    virtual void GiveUpBy(std::chrono::steady_clock::time_point /*deadline*/) {}
};

}  // namespace plexaro::server
