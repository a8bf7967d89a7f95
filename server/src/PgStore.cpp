#include "PgStore.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <random>
#include <thread>

#include "Metrics.h"
#include "PgNoticeBus.h"
#include "PgSchema.h"
#include "Schema.h"

namespace plexaro::server {
namespace {

// How often a write transaction that lost a serialization conflict is run again before the
// request is answered "busy", and the longest wait before a run (each run waits up to twice as
// long as the one before, at random, so that the runs of two losers part). Changes that read
// what they change conflict often when many go to one group at once (a new board message and
// the page read back with it): twenty connections posting to one board through four workers
// needed more than ten runs now and then; thirty bound the wait to about two seconds.
constexpr int kAttempts = 30;
constexpr int kLongestBackOffMs = 64;

// The longest a transaction takes, from the call to its answer, waiting for a connection, the
// database's answers and its retries included (the same bound as a change's turn on SQLite);
// then it is given up, nothing changed. Locks held by another session are waited for 2 seconds
// (lock_timeout), a statement runs 10 seconds at most on the server too (statement_timeout),
// and a session of ours left idle inside a transaction ends after 30 seconds
// (idle_in_transaction_session_timeout), so that a stuck instance cannot hold locks.
constexpr auto kTransactionBound = std::chrono::seconds(10);
//
// And every statement reaches its rows through an index, whatever the tables' statistics say
// (enable_seqscan off): a SERIALIZABLE transaction that scans a whole table (the planner's
// choice for a small one) marks the whole table as read, and then conflicts with every change
// to any of its rows, so that changes to different groups would abort each other. The foreign
// keys' own lookups, planned once per connection, follow the same setting.
constexpr const char* kSessionSettings =
    "SET client_encoding TO 'UTF8'; SET lock_timeout = '2s'; SET statement_timeout = '10s'; "
    "SET idle_in_transaction_session_timeout = '30s'; SET enable_seqscan TO off; "
    "SELECT pg_postmaster_start_time()::text";
// Between attempts to connect while the database is away (a restart): from the first to the
// longest, doubling, for a while (then "busy": a database that stays away is not waited for).
constexpr auto kReconnectWindow = std::chrono::seconds(2);
constexpr auto kFirstReconnect = std::chrono::milliseconds(50);
constexpr auto kLongestReconnect = std::chrono::milliseconds(800);
// How long finding out a lost commit's outcome may take, and how long the server process that
// was committing is given to end once asked to.
constexpr auto kResolveBound = std::chrono::seconds(3);
constexpr int kTerminateWaitMs = 1000;


// Seconds writes what FromSeconds reads back, so both must keep to the same unit or stored times
// shift.
std::int64_t Seconds(Timestamp when) { return when.time_since_epoch().count(); }
Timestamp FromSeconds(std::int64_t seconds) { return Timestamp(std::chrono::seconds(seconds)); }

Role StoredRole(const std::string& name) {
    const auto role = RoleFromName(name);
    // Not a pg::Error, so Transact rolls back and passes it on without a retry.
    if (!role) throw std::runtime_error("database: unknown role " + name);
    return *role;
}

// A LIKE pattern that matches text anywhere, its wildcards and escapes taken literally.
std::string Anywhere(const std::string& text) {
    // "50%_a" becomes "%50\%\_a%"; the backslash is LIKE's default escape in PostgreSQL.
    std::string pattern = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
        pattern.push_back(c);
    }
    pattern.push_back('%');
    return pattern;
}

class PgTx final : public StoreTx {
public:
    PgTx(pg::Connection& db, const PgStore::Announcer& announcer) : db_(db), announcer_(announcer) {}

    void Announce(const std::vector<std::pair<std::string, std::string>>& notices) override {
        if (!announcer_ || notices.empty()) return;
        // Delivered by the database at the commit, to every listener, in the order of commits.
        for (const std::string& payload : announcer_(notices)) {
            db_.Query("SELECT pg_notify($1, $2)", {pg::Param(std::string_view(kPgNoticeChannel)), pg::Param(payload)});
        }
    }

    bool HasUsers() override { return db_.Query("SELECT 1 FROM users LIMIT 1").Rows() > 0; }

    std::optional<User> FindUser(std::string_view account) override {
        const auto r =
            db_.Query("SELECT account, name, is_super, disabled FROM users WHERE account = $1", {pg::Param(account)});
        if (r.Rows() == 0) return std::nullopt;
        return User{r.Text(0, 0), r.Text(0, 1), r.Flag(0, 2), r.Flag(0, 3)};
    }

    std::optional<std::string> PasswordHash(std::string_view account) override {
        const auto r =
            db_.Query("SELECT password_hash FROM users WHERE account = $1 AND NOT disabled", {pg::Param(account)});
        if (r.Rows() == 0) return std::nullopt;
        return r.Text(0, 0);
    }

    void AddUser(const NewUser& user) override {
        // Inserts without looking first: a broken unique key fails the statement and leaves
        // Transact as StoreConflict.
        db_.Query("INSERT INTO users (account, name, dept_id, is_super, password_hash) VALUES ($1, $2, $3, $4, $5)",
                  {pg::Param(user.user.account), pg::Param(user.user.name), pg::Param(user.dept),
                   pg::Param(user.user.super), pg::Param(user.passwordHash)});
    }

    // Replaces the hash if it is still the expected one, so a password changed since the caller
    // read it is not overwritten. No match changes nothing and is not reported.
    void ReplacePasswordHash(std::string_view account, std::string_view expected, std::string_view hash) override {
        db_.Query("UPDATE users SET password_hash = $3 WHERE account = $1 AND password_hash = $2",
                  {pg::Param(account), pg::Param(expected), pg::Param(hash)});
    }

    std::vector<std::string> PasswordHashes() override {
        const auto r = db_.Query("SELECT password_hash FROM users WHERE password_hash <> ''");
        std::vector<std::string> hashes;
        for (int i = 0; i < r.Rows(); ++i) hashes.push_back(r.Text(i, 0));
        return hashes;
    }

    LoginFailures Failures(FailureKey kind, std::string_view key) override {
        const auto r = db_.Query(
            "SELECT failures, last_ms, checking, shared FROM signin_counts WHERE kind = $1 AND key = $2",
            {pg::Param(FailureKindName(kind)), pg::Param(key)});
        if (r.Rows() == 0) return {};
        return LoginFailures{static_cast<int>(r.Integer(0, 0)), r.Integer(0, 1), static_cast<int>(r.Integer(0, 2)),
                             static_cast<int>(r.Integer(0, 3))};
    }

    void SetFailures(FailureKey kind, std::string_view key, const LoginFailures& failures) override {
        if (failures.failures <= 0 && failures.checking <= 0) {
            db_.Query("DELETE FROM signin_counts WHERE kind = $1 AND key = $2",
                      {pg::Param(FailureKindName(kind)), pg::Param(key)});
            return;
        }
        db_.Query(
            "INSERT INTO signin_counts (kind, key, failures, checking, shared, last_ms) VALUES ($1, $2, $3, $4, $5, $6) "
            "ON CONFLICT (kind, key) DO UPDATE SET failures = excluded.failures, checking = excluded.checking, "
            "shared = excluded.shared, last_ms = excluded.last_ms",
            {pg::Param(FailureKindName(kind)), pg::Param(key), pg::Param(std::int64_t{std::max(0, failures.failures)}),
             pg::Param(std::int64_t{std::max(0, failures.checking)}),
             pg::Param(std::int64_t{std::max(0, failures.shared)}), pg::Param(failures.lastMs)});
    }

    void ForgetFailuresBefore(std::int64_t ms) override {
        db_.Query("DELETE FROM signin_counts WHERE last_ms < $1", {pg::Param(ms)});
    }

    std::optional<std::int64_t> LastSignIn(std::string_view account, std::string_view address) override {
        const auto r = db_.Query("SELECT last_ms FROM signin_addresses WHERE account = $1 AND address = $2",
                                 {pg::Param(account), pg::Param(address)});
        if (r.Rows() == 0) return std::nullopt;
        return r.Integer(0, 0);
    }

    void NoteSignIn(std::string_view account, std::string_view address, std::int64_t ms) override {
        db_.Query(
            "INSERT INTO signin_addresses (account, address, last_ms) VALUES ($1, $2, $3) "
            "ON CONFLICT (account, address) DO UPDATE SET last_ms = greatest(signin_addresses.last_ms, excluded.last_ms)",
            {pg::Param(account), pg::Param(address), pg::Param(ms)});
    }

    void ForgetSignInsBefore(std::int64_t ms) override {
        db_.Query("DELETE FROM signin_addresses WHERE last_ms < $1", {pg::Param(ms)});
    }

    bool HasDepartment(DeptId dept) override {
        return db_.Query("SELECT 1 FROM departments WHERE id = $1", {pg::Param(dept)}).Rows() > 0;
    }

    // The database assigns the id and RETURNING brings it back; a parent of nullopt is stored as
    // NULL, a department at the top.
    DeptId AddDepartment(std::optional<DeptId> parent, std::string_view name) override {
        return db_
            .Query("INSERT INTO departments (parent_id, name) VALUES ($1, $2) RETURNING id",
                   {pg::Param(parent), pg::Param(name)})
            .Integer(0, 0);
    }

    std::vector<Department> Organization() override {
        // Read flat, then hang each department under its parent, in id order.
        std::map<DeptId, Department> all;
        std::vector<std::pair<DeptId, std::optional<DeptId>>> order;
        {
            const auto r = db_.Query("SELECT id, parent_id, name FROM departments ORDER BY id");
            for (int i = 0; i < r.Rows(); ++i) {
                const DeptId id = r.Integer(i, 0);
                all[id] = Department{id, r.Text(i, 2), {}, {}};
                order.emplace_back(id, r.IsNull(i, 1) ? std::nullopt : std::optional<DeptId>(r.Integer(i, 1)));
            }
        }
        {
            const auto r = db_.Query(
                "SELECT dept_id, account, name, is_super FROM users WHERE dept_id IS NOT NULL AND NOT disabled "
                "ORDER BY dept_id, account");
            for (int i = 0; i < r.Rows(); ++i) {
                auto found = all.find(r.Integer(i, 0));
                if (found != all.end()) found->second.users.push_back(User{r.Text(i, 1), r.Text(i, 2), r.Flag(i, 3)});
            }
        }
        return HangDepartments(std::move(all), order);
    }

    std::vector<DepartmentRow> DepartmentRows() override {
        const auto r = db_.Query("SELECT id, parent_id, name, directory_id, directory_dn FROM departments ORDER BY id");
        std::vector<DepartmentRow> rows;
        for (int i = 0; i < r.Rows(); ++i) {
            rows.push_back(DepartmentRow{
                r.Integer(i, 0), r.IsNull(i, 1) ? std::nullopt : std::optional<DeptId>(r.Integer(i, 1)), r.Text(i, 2),
                r.IsNull(i, 3) ? std::nullopt : std::optional<DirectoryLink>(DirectoryLink{r.Text(i, 3), r.Text(i, 4)})});
        }
        return rows;
    }

    void RenameDepartment(DeptId dept, std::string_view name) override {
        db_.Query("UPDATE departments SET name = $2 WHERE id = $1", {pg::Param(dept), pg::Param(name)});
    }

    void MoveDepartment(DeptId dept, std::optional<DeptId> parent) override {
        db_.Query("UPDATE departments SET parent_id = $2 WHERE id = $1", {pg::Param(dept), pg::Param(parent)});
    }

    void RemoveDepartment(DeptId dept) override {
        db_.Query("DELETE FROM departments WHERE id = $1", {pg::Param(dept)});
    }

    std::optional<Person> FindPerson(std::string_view account) override {
        const auto r = db_.Query(std::string(kPersonColumns) + " WHERE account = $1", {pg::Param(account)});
        if (r.Rows() == 0) return std::nullopt;
        return ReadPerson(r, 0);
    }

    std::vector<Person> People() override {
        const auto r = db_.Query(std::string(kPersonColumns) + " ORDER BY account");
        std::vector<Person> people;
        for (int i = 0; i < r.Rows(); ++i) people.push_back(ReadPerson(r, i));
        return people;
    }

    void UpdatePerson(const Person& person) override {
        db_.Query("UPDATE users SET name = $2, dept_id = $3, is_super = $4 WHERE account = $1",
                  {pg::Param(person.user.account), pg::Param(person.user.name), pg::Param(person.dept),
                   pg::Param(person.user.super)});
    }

    void SetDisabled(std::string_view account, bool disabled) override {
        db_.Query("UPDATE users SET disabled = $2 WHERE account = $1", {pg::Param(account), pg::Param(disabled)});
    }

    void SetPasswordHash(std::string_view account, std::string_view hash) override {
        db_.Query("UPDATE users SET password_hash = $2 WHERE account = $1", {pg::Param(account), pg::Param(hash)});
    }

    void SetPersonDirectory(std::string_view account, const std::optional<DirectoryLink>& link) override {
        db_.Query("UPDATE users SET directory_id = $2, directory_dn = $3 WHERE account = $1",
                  {pg::Param(account), link ? pg::Param(link->id) : pg::Param(std::optional<DeptId>()),
                   link ? pg::Param(link->dn) : pg::Param(std::optional<DeptId>())});
    }

    void SetDepartmentDirectory(DeptId dept, const std::optional<DirectoryLink>& link) override {
        db_.Query("UPDATE departments SET directory_id = $2, directory_dn = $3 WHERE id = $1",
                  {pg::Param(dept), link ? pg::Param(link->id) : pg::Param(std::optional<DeptId>()),
                   link ? pg::Param(link->dn) : pg::Param(std::optional<DeptId>())});
    }

    std::vector<FailureRecord> FailureRecords() override {
        const auto r =
            db_.Query("SELECT kind, key, failures, last_ms, checking, shared FROM signin_counts ORDER BY kind, key");
        std::vector<FailureRecord> records;
        for (int i = 0; i < r.Rows(); ++i) {
            const auto kind = FailureKindFromName(r.Text(i, 0));
            if (!kind) throw std::runtime_error("database: unknown kind of sign-in count " + r.Text(i, 0));
            records.push_back(FailureRecord{*kind, r.Text(i, 1),
                                            LoginFailures{static_cast<int>(r.Integer(i, 2)), r.Integer(i, 3),
                                                          static_cast<int>(r.Integer(i, 4)),
                                                          static_cast<int>(r.Integer(i, 5))}});
        }
        return records;
    }

    std::optional<std::string> LongestAdministrator(GroupId group) override {
        const auto r = db_.Query(
            "SELECT account FROM group_members WHERE group_id = $1 AND role = 'admin' ORDER BY since, account LIMIT 1",
            {pg::Param(group)});
        if (r.Rows() == 0) return std::nullopt;
        return r.Text(0, 0);
    }

    void SetRole(GroupId group, std::string_view account, Role role) override {
        db_.Query("UPDATE group_members SET role = $3 WHERE group_id = $1 AND account = $2",
                  {pg::Param(group), pg::Param(account), pg::Param(RoleName(role))});
    }

    void QueueNotices(const Notices& notices, Timestamp at, Timestamp before) override {
        db_.Query("DELETE FROM notice_queue WHERE at < $1", {pg::Param(Seconds(before))});
        for (const auto& [account, frame] : notices) {
            db_.Query("INSERT INTO notice_queue (at, account, frame) VALUES ($1, $2, $3)",
                      {pg::Param(Seconds(at)), pg::Param(account), pg::Param(frame)});
        }
    }

    std::vector<std::pair<std::int64_t, Notice>> QueuedNotices(std::int64_t after) override {
        const auto r =
            db_.Query("SELECT id, account, frame FROM notice_queue WHERE id > $1 ORDER BY id", {pg::Param(after)});
        std::vector<std::pair<std::int64_t, Notice>> queued;
        for (int i = 0; i < r.Rows(); ++i) queued.emplace_back(r.Integer(i, 0), Notice{r.Text(i, 1), r.Text(i, 2)});
        return queued;
    }

    void Record(const AuditRecord& record) override {
        db_.Query("INSERT INTO audit (at, actor, origin, action, group_id, subject, detail) VALUES ($1, $2, $3, $4, $5, $6, $7)",
                  {pg::Param(Seconds(record.at)), pg::Param(record.actor), pg::Param(record.origin),
                   pg::Param(record.action), pg::Param(record.group), pg::Param(record.subject),
                   pg::Param(record.detail)});
    }

    void AuditTrail(const AuditQuery& query, const std::function<bool(const AuditRecord&)>& row) override {
        const auto r = db_.Query(
            "SELECT id, at, actor, origin, action, group_id, subject, detail FROM audit "
            "WHERE ($1 = '' OR actor = $1) AND ($2 = '' OR action = $2) AND ($3::bigint IS NULL OR group_id = $3) "
            "AND at >= $4 AND at < $5 ORDER BY at, id",
            {pg::Param(query.actor), pg::Param(query.action), pg::Param(query.group),
             pg::Param(query.from ? Seconds(*query.from) : std::numeric_limits<std::int64_t>::min()),
             pg::Param(query.until ? Seconds(*query.until) : std::numeric_limits<std::int64_t>::max())});
        for (int i = 0; i < r.Rows(); ++i) {
            const AuditRecord record{r.Integer(i, 0), FromSeconds(r.Integer(i, 1)), r.Text(i, 2), r.Text(i, 3),
                                     r.Text(i, 4),
                                     r.IsNull(i, 5) ? std::nullopt : std::optional<GroupId>(r.Integer(i, 5)),
                                     r.Text(i, 6), r.Text(i, 7)};
            if (!row(record)) return;
        }
    }

    std::int64_t ForgetAuditBefore(Timestamp before) override {
        return db_.Query("WITH gone AS (DELETE FROM audit WHERE at < $1 RETURNING 1) SELECT count(*) FROM gone",
                         {pg::Param(Seconds(before))})
            .Integer(0, 0);
    }

    std::optional<Group> GroupById(GroupId group) override {
        return ReadGroup(
            db_.Query("SELECT id, name, notice, description FROM chat_groups WHERE id = $1", {pg::Param(group)}));
    }

    std::optional<Group> GroupByName(std::string_view name) override {
        return ReadGroup(
            db_.Query("SELECT id, name, notice, description FROM chat_groups WHERE name = $1", {pg::Param(name)}));
    }

    std::optional<Role> RoleIn(GroupId group, std::string_view account) override {
        const auto r = db_.Query("SELECT role FROM group_members WHERE group_id = $1 AND account = $2",
                                 {pg::Param(group), pg::Param(account)});
        if (r.Rows() == 0) return std::nullopt;
        return StoredRole(r.Text(0, 0));
    }

    std::vector<Member> Members(GroupId group) override {
        // Owner first, then admins, then everyone else, by account within each rank.
        const auto r = db_.Query(
            "SELECT u.account, u.name, u.is_super, m.role FROM group_members m JOIN users u ON u.account = m.account "
            "WHERE m.group_id = $1 "
            "ORDER BY CASE m.role WHEN 'owner' THEN 0 WHEN 'admin' THEN 1 ELSE 2 END, u.account",
            {pg::Param(group)});
        std::vector<Member> members;
        for (int i = 0; i < r.Rows(); ++i) {
            members.push_back(Member{User{r.Text(i, 0), r.Text(i, 1), r.Flag(i, 2)}, StoredRole(r.Text(i, 3))});
        }
        return members;
    }

    std::vector<std::string> MemberAccounts(GroupId group) override {
        return Accounts(db_.Query("SELECT account FROM group_members WHERE group_id = $1", {pg::Param(group)}));
    }

    std::vector<std::string> ManagerAccounts(GroupId group) override {
        // Defined by exclusion, so a role other than 'member' counts as manager, the owner
        // included.
        return Accounts(db_.Query("SELECT account FROM group_members WHERE group_id = $1 AND role <> 'member'",
                                  {pg::Param(group)}));
    }

    std::vector<Membership> GroupsOf(std::string_view account) override {
        const auto r = db_.Query(
            "SELECT g.id, g.name, m.role FROM group_members m JOIN chat_groups g ON g.id = m.group_id "
            "WHERE m.account = $1 ORDER BY g.id",
            {pg::Param(account)});
        std::vector<Membership> groups;
        for (int i = 0; i < r.Rows(); ++i) {
            groups.push_back(Membership{r.Integer(i, 0), r.Text(i, 1), StoredRole(r.Text(i, 2))});
        }
        return groups;
    }

    GroupId CreateGroup(std::string_view name, std::string_view description, std::string_view owner,
                        Timestamp createdAt) override {
        const GroupId group =
            db_.Query("INSERT INTO chat_groups (name, description, created_at) VALUES ($1, $2, $3) RETURNING id",
                      {pg::Param(name), pg::Param(description), pg::Param(Seconds(createdAt))})
                .Integer(0, 0);
        const ShareSettings defaults;
        db_.Query(
            "INSERT INTO share_settings (group_id, share_mb, used_mb, file_mb, limit_type) VALUES ($1, $2, $3, $4, $5)",
            {pg::Param(group), pg::Param(defaults.shareSize), pg::Param(defaults.usedSize), pg::Param(defaults.fileSize),
             pg::Param(defaults.limitType)});
        AddMember(group, owner, Role::Owner);
        return group;
    }

    void DissolveGroup(GroupId group) override {
        db_.Query("DELETE FROM chat_groups WHERE id = $1", {pg::Param(group)});
    }

    // Overwrites name, notice and description together, so the caller passes the unchanged ones
    // too. An unknown id changes nothing and raises no error.
    void UpdateGroup(const Group& group) override {
        db_.Query("UPDATE chat_groups SET name = $2, notice = $3, description = $4 WHERE id = $1",
                  {pg::Param(group.id), pg::Param(group.name), pg::Param(group.notice), pg::Param(group.description)});
    }

    void AddMember(GroupId group, std::string_view account, Role role) override {
        // The clock in microseconds, not the group's largest "since" plus one: reading that would
        // make every two additions to one group at once conflict.
        db_.Query("INSERT INTO group_members (group_id, account, role, since) "
                  "VALUES ($1, $2, $3, (extract(epoch FROM clock_timestamp()) * 1000000)::bigint)",
                  {pg::Param(group), pg::Param(account), pg::Param(RoleName(role))});
    }

    void RemoveMember(GroupId group, std::string_view account) override {
        db_.Query("DELETE FROM group_members WHERE group_id = $1 AND account = $2",
                  {pg::Param(group), pg::Param(account)});
    }

    ShareSettings Settings(GroupId group) override {
        const auto r = db_.Query(
            "SELECT share_mb, used_mb, file_mb, limit_type FROM share_settings WHERE group_id = $1", {pg::Param(group)});
        // A group without a row has the default settings; this is no error.
        if (r.Rows() == 0) return ShareSettings{};
        return ShareSettings{r.Integer(0, 0), r.Integer(0, 1), r.Integer(0, 2), r.Text(0, 3)};
    }

    void SetSettings(GroupId group, const ShareSettings& settings) override {
        // settings.usedSize is left aside on purpose of the statement: an update keeps the stored
        // used_mb and an insert takes the column's default, so saving settings cannot overwrite
        // the usage.
        db_.Query(
            "INSERT INTO share_settings (group_id, share_mb, file_mb, limit_type) VALUES ($1, $2, $3, $4) "
            "ON CONFLICT (group_id) DO UPDATE SET share_mb = excluded.share_mb, file_mb = excluded.file_mb, "
            "limit_type = excluded.limit_type",
            {pg::Param(group), pg::Param(settings.shareSize), pg::Param(settings.fileSize),
             pg::Param(settings.limitType)});
    }

    void Board(GroupId group, const BoardQuery& query, const std::optional<BoardKey>& after, std::size_t limit,
               const std::function<bool(const BoardMessage&)>& row) override {
        const PgStatement statement = BoardStatement(group, query, after, limit);
        // Planned for the terms at hand each time: a plan made once for any term would take the
        // trigram index for a common one too, and sort most of the board.
        db_.Execute("SET LOCAL plan_cache_mode = force_custom_plan");
        // The text varies with the set of filters but not with their terms, so the connection
        // prepares a handful of statements at most. The whole result is in memory before the first
        // row is passed on, which makes limit the bound on its size.
        const auto r = db_.Query(statement.sql, statement.params);
        for (int i = 0; i < r.Rows(); ++i) {
            // The callback ends the reading by returning false; rows left over are freed with r.
            if (!row(ReadMessage(r, i))) return;
        }
    }

    std::optional<BoardMessage> Message(GroupId group, MessageId message) override {
        // The group is part of the condition, so the id of another group's message finds nothing;
        // UpdateMessage and DeleteMessage do the same.
        const auto r = db_.Query(
            "SELECT id, title, content, memo, publisher, published_at FROM board_messages WHERE group_id = $1 AND id = $2",
            {pg::Param(group), pg::Param(message)});
        if (r.Rows() == 0) return std::nullopt;
        return ReadMessage(r, 0);
    }

    MessageId AddMessage(GroupId group, const BoardMessage& message) override {
        return db_
            .Query("INSERT INTO board_messages (group_id, title, content, memo, publisher, published_at) "
                   "VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
                   {pg::Param(group), pg::Param(message.title), pg::Param(message.content), pg::Param(message.memo),
                    pg::Param(message.publisher), pg::Param(Seconds(message.publishedAt))})
            .Integer(0, 0);
    }

    void UpdateMessage(GroupId group, const BoardMessage& message) override {
        // Publisher and time stay as they were, so an edited message keeps its place on the board.
        db_.Query("UPDATE board_messages SET title = $3, content = $4, memo = $5 WHERE group_id = $1 AND id = $2",
                  {pg::Param(group), pg::Param(message.id), pg::Param(message.title), pg::Param(message.content),
                   pg::Param(message.memo)});
    }

    void DeleteMessage(GroupId group, MessageId message) override {
        db_.Query("DELETE FROM board_messages WHERE group_id = $1 AND id = $2", {pg::Param(group), pg::Param(message)});
    }

private:
    static std::vector<std::string> Accounts(const pg::Result& r) {
        std::vector<std::string> accounts;
        for (int i = 0; i < r.Rows(); ++i) accounts.push_back(r.Text(i, 0));
        return accounts;
    }

    static constexpr const char* kPersonColumns =
        "SELECT account, name, is_super, disabled, dept_id, password_hash <> '', directory_id, directory_dn FROM users";

    static Person ReadPerson(const pg::Result& r, int i) {
        return Person{User{r.Text(i, 0), r.Text(i, 1), r.Flag(i, 2), r.Flag(i, 3)},
                      r.IsNull(i, 4) ? std::nullopt : std::optional<DeptId>(r.Integer(i, 4)), r.Flag(i, 5),
                      r.IsNull(i, 6) ? std::nullopt
                                     : std::optional<DirectoryLink>(DirectoryLink{r.Text(i, 6), r.Text(i, 7)})};
    }

    // Both group queries select id, name, notice and description in this order; the columns are
    // read by position.
    static std::optional<Group> ReadGroup(const pg::Result& r) {
        if (r.Rows() == 0) return std::nullopt;
        return Group{r.Integer(0, 0), r.Text(0, 1), r.Text(0, 2), r.Text(0, 3)};
    }

    // Shared by Message and Board, so the SELECT lists there and in BoardStatement must keep the
    // same six columns in the same order.
    static BoardMessage ReadMessage(const pg::Result& r, int i) {
        return BoardMessage{r.Integer(i, 0), r.Text(i, 1), r.Text(i, 2),
                            r.Text(i, 3), r.Text(i, 4), FromSeconds(r.Integer(i, 5))};
    }

    pg::Connection& db_;
    const PgStore::Announcer& announcer_;
};

}  // namespace

// One statement per set of filters given (each a fixed text of the program, the terms only its
// parameters), so that the planner sees which filters there are: newest first through the
// group's time index, or, for a rare term of three characters or more, through a trigram index
// and then sorted.
PgStatement BoardStatement(GroupId group, const BoardQuery& query, const std::optional<BoardKey>& after,
                           std::size_t limit) {
    // A filter that is not given becomes the lowest or highest value instead of vanishing from the
    // text, so $1 to $5 are fixed and the optional terms start at $6.
    constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();
    PgStatement s;
    s.params = {pg::Param(group), pg::Param(query.from ? Seconds(*query.from) : kLowest),
                pg::Param(query.until ? Seconds(*query.until) : kHighest),
                pg::Param(after ? Seconds(after->publishedAt) : kHighest), pg::Param(after ? after->id : kHighest)};
    // from is included and until is not. The pair is compared as a row: after a message at time
    // 100 with id 7 come (100, 6) and (99, 50), but not (100, 9), so messages of the same second
    // are neither repeated nor skipped between pages.
    s.sql =
        "SELECT m.id, m.title, m.content, m.memo, m.publisher, m.published_at FROM board_messages m "
        "WHERE m.group_id = $1 AND m.published_at >= $2 AND m.published_at < $3 "
        "AND (m.published_at, m.id) < ($4, $5)";
    // Adds a parameter and returns its placeholder, so number and position cannot drift apart.
    // With a title and a publisher given, they are $6 and $7 and the limit is $8.
    const auto next = [&s](const std::string& pattern) {
        s.params.push_back(pg::Param(pattern));
        return "$" + std::to_string(s.params.size());
    };
    if (!query.title.empty()) s.sql += " AND m.title LIKE " + next(Anywhere(query.title));
    if (!query.content.empty()) s.sql += " AND m.content LIKE " + next(Anywhere(query.content));
    if (!query.publisher.empty()) {
        // One parameter serves both comparisons: the term may occur in the publisher's account or
        // in the name of the user with that account.
        const std::string p = next(Anywhere(query.publisher));
        s.sql += " AND (m.publisher LIKE " + p + " OR m.publisher IN (SELECT account FROM users WHERE name LIKE " + p +
                 "))";
    }
    // A limit beyond the signed range would turn negative in the cast, and PostgreSQL rejects a
    // negative LIMIT.
    s.params.push_back(
        pg::Param(static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max()))));
    // The order has to be that of the pair compared above, or the last row of a page would not
    // mark where the next begins.
    s.sql += " ORDER BY m.published_at DESC, m.id DESC LIMIT $" + std::to_string(s.params.size());
    return s;
}

namespace {

std::unique_ptr<pg::Connection> Open(const std::string& conninfo, const std::optional<std::string>& password,
                                     pg::Clock::time_point deadline = pg::kNoDeadline) {
    auto db = std::make_unique<pg::Connection>(conninfo, password, deadline);
    db->SetDeadline(deadline);
    // When the database server was started: a transaction id means the same transaction only on
    // the server that gave it (after a failover or a crash another may have it).
    db->SetLabel(db->Execute(kSessionSettings).Text(0, 0));
    return db;
}

}  // namespace

PgStore::PgStore(std::string conninfo, unsigned maxConnections, std::optional<std::string> password)
    : conninfo_(std::move(conninfo)),
      password_(std::move(password)),
      pool_(maxConnections, [this](pg::Clock::time_point deadline) { return Open(conninfo_, password_, deadline); },
            [](const pg::Connection& connection) { return connection.Usable(); }) {
    auto first = Open(conninfo_, password_);
    MigratePg(*first, SchemaVersion());
    pool_.Adopt(std::move(first));
}

PgStore::~PgStore() = default;

std::uint64_t PgStore::Retries() const {
    // retries_ is raised by Transact on any thread, so reading it takes the same lock.
    std::lock_guard lock(mutex_);
    return retries_;
}

void PgStore::WhileCommitting(std::function<void(pg::Connection&)> hook) {
    std::lock_guard lock(mutex_);
    whileCommitting_ = std::move(hook);
}

void PgStore::GiveUpBy(std::chrono::steady_clock::time_point deadline) {
    auto current = giveUpBy_.load();
    while (deadline < current && !giveUpBy_.compare_exchange_weak(current, deadline)) {
    }
}

void PgStore::Resolve(const std::string& transaction, int backend, const std::string& server) {
    // Not past the stop's deadline by more than the bound: the server's reply must still go out.
    const auto deadline = pg::Clock::now() + kResolveBound;
    try {
        pg::Connection db(conninfo_, password_, deadline);
        db.SetDeadline(deadline);
        // Another server, or the same one restarted: the id may since belong to another
        // transaction, so what it says of the id says nothing of ours.
        if (db.Query("SELECT pg_postmaster_start_time()::text").Text(0, 0) != server) {
            throw StoreUnknownOutcome(
                "the connection to the database was lost while committing, and the database server is not the one "
                "that was committing; the outcome is unknown");
        }
        for (int look = 0; look < 2; ++look) {
            const auto r = db.Query("SELECT pg_xact_status($1::xid8)", {pg::Param(transaction)});
            const std::string status = r.IsNull(0, 0) ? "" : r.Text(0, 0);
            if (status == "committed") return;
            if (status == "aborted") throw StoreBusy("the database lost the connection before the commit; nothing was changed");
            if (status != "in progress" || look > 0) break;
            // The server process still holds it (the commit not yet read, or the process stuck):
            // ended, it commits or aborts for good, and the second look tells which. Only that
            // process: the one with this id serving this very transaction.
            db.Query(
                "SELECT pg_terminate_backend(pid, $3) FROM pg_stat_activity WHERE pid = $1 "
                "AND backend_xid::text::bigint = $2::xid8::text::bigint % 4294967296",
                {pg::Param(std::int64_t{backend}), pg::Param(transaction), pg::Param(std::int64_t{kTerminateWaitMs})});
        }
    } catch (const pg::Error&) {
        // The database out of reach again: the outcome stays unknown.
    }
    throw StoreUnknownOutcome("the connection to the database was lost while committing; the outcome is unknown");
}

void PgStore::Transact(Mode mode, const std::function<void(StoreTx&)>& work) {
    CountTransaction(mode == Mode::Write, [&] { RunTransaction(mode, work); });
}

void PgStore::RunTransaction(Mode mode, const std::function<void(StoreTx&)>& work) {
    thread_local std::minstd_rand random(std::random_device{}());
    const auto started = pg::Clock::now();
    // A stop that came before this call does not bound it (it is the program's own, after the
    // server stopped serving).
    const auto stopAt = giveUpBy_.load();
    const auto deadline = std::min(started + kTransactionBound, stopAt > started ? stopAt : pg::kNoDeadline);
    auto reconnect = kFirstReconnect;
    for (int attempt = 1;; ++attempt) {
        std::unique_ptr<pg::Connection> db;
        try {
            db = pool_.Acquire(deadline);
        } catch (const pg::Error& failure) {
            // The database away or not answering: tried again until the bound.
            if (pg::Clock::now() + reconnect >= std::min(deadline, started + kReconnectWindow)) {
                throw StoreBusy("the database cannot be reached: " + std::string(failure.what()));
            }
            std::this_thread::sleep_for(reconnect);
            reconnect = std::min(reconnect * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kLongestReconnect));
            continue;
        }
        if (!db) throw StoreBusy("no connection to the database came free in time");
        struct Return {
            PgStore& store;
            std::unique_ptr<pg::Connection>& db;
            ~Return() { store.pool_.Release(std::move(db)); }
        } giveBack{*this, db};
        db->SetDeadline(deadline, &giveUpBy_, started);
        bool begun = false;
        bool committing = false;
        std::string transaction;
        const int backend = db->BackendPid();
        const std::string server = db->Label();
        try {
            if (mode == Mode::Write) {
                // The transaction's id, known before its commit, tells what became of a commit
                // whose answer never came.
                transaction =
                    db->Execute("BEGIN ISOLATION LEVEL SERIALIZABLE; SELECT pg_current_xact_id()").Text(0, 0);
            } else {
                db->Execute("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
            }
            begun = true;
            PgTx tx(*db, announcer_);
            work(tx);
            std::function<void(pg::Connection&)> hook;
            if (mode == Mode::Write) {
                std::lock_guard lock(mutex_);
                hook = whileCommitting_;
            }
            committing = true;
            db->Send("COMMIT");
            if (hook) hook(*db);
            db->Receive();
            return;
        } catch (const pg::Error& failure) {
            if (committing && failure.ConnectionLost()) {
                // The commit was sent, its answer lost: it may have been made.
                pool_.DropIdle();
                Resolve(transaction, backend, server);
                return;
            }
            if (begun && db->Usable()) {
                try {
                    db->Execute("ROLLBACK");
                } catch (const pg::Error&) {
                    // Lost meanwhile: the server has rolled back; the connection is not reused.
                }
            }
            if (failure.Retryable()) {
                if (attempt >= kAttempts || pg::Clock::now() >= deadline) {
                    throw StoreBusy("the database was busy with conflicting changes");
                }
                {
                    std::lock_guard lock(mutex_);
                    ++retries_;
                }
                Metrics::Get().Retry();
                const int longest = std::min(kLongestBackOffMs, 1 << attempt);
                std::this_thread::sleep_for(std::chrono::microseconds(
                    std::uniform_int_distribution<int>(longest * 250, longest * 1000)(random)));
                continue;
            }
            if (failure.TimedOut()) {
                throw StoreBusy("the database did not answer in time; nothing was changed: " + std::string(failure.what()));
            }
            if (failure.ConnectionLost()) {
                // Lost before the commit was sent, so the database rolled the work back. The
                // connections idle beside this one are most likely gone too (a restart): all are
                // dropped, and the work runs again on a fresh one.
                pool_.DropIdle();
                if (pg::Clock::now() >= deadline) {
                    throw StoreBusy("the database cannot be reached: " + std::string(failure.what()));
                }
                continue;
            }
            if (failure.WaitedTooLong()) {
                throw StoreBusy("the database's locks were held too long; nothing was changed: " +
                                std::string(failure.what()));
            }
            if (failure.ShortOfResources()) {
                throw StoreBusy("the database is short of resources; nothing was changed: " + std::string(failure.what()));
            }
            if (failure.UniqueViolation()) throw StoreConflict(failure.what());
            throw;
        } catch (...) {
            if (begun && db->Usable()) {
                try {
                    db->Execute("ROLLBACK");
                } catch (const pg::Error&) {
                    // As above.
                }
            }
            throw;
        }
    }
}

}  // namespace plexaro::server
