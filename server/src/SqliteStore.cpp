/*
 * Keeps the server's data in one SQLite file and runs each piece of work on it as a transaction.
 * RunTransaction first queues writers for a single turn, then takes a connection from the pool,
 * begins, hands the work a SqliteTx and commits, or rolls back when anything throws. SqliteTx
 * turns the store's operations into prepared statements on that one connection. Writers share the
 * turn flag, the count of give-ups on outside locks and the stop deadline, all under turnMutex_.
 * SQLite's lock and uniqueness errors leave as StoreBusy and StoreConflict, other exceptions as
 * they are.
 */
#include "SqliteStore.h"

#include <algorithm>
#include <limits>
#include <map>

#include "Metrics.h"
#include "Schema.h"
#include "Texts.h"

namespace plexaro::server {

namespace {

// How long a transaction waits for a lock that another process holds, and how long a writer waits
// for its turn among this process's writers (their transactions are short, but many may queue).
constexpr auto kLockWait = std::chrono::seconds(2);
// Longer than kLockWait, so that writers queued behind one that gives up on an outside lock after
// 2 seconds learn of it through outsideBusy_ before their own wait runs out.
constexpr auto kTurnWait = std::chrono::seconds(10);

// A term of three characters or more can be looked up in the board's trigram index.
constexpr std::size_t kShortestIndexedTerm = 3;

// Stores the bare tick count, so it is the inverse of FromSeconds as long as a Timestamp ticks in
// whole seconds; a finer clock would need a cast here.
std::int64_t Seconds(Timestamp when) { return when.time_since_epoch().count(); }
Timestamp FromSeconds(std::int64_t seconds) { return Timestamp(std::chrono::seconds(seconds)); }

// A phrase of the full-text query language: the term in double quotes, its quotes doubled.
std::string Phrase(const char* column, const std::string& term) {
    // The title term 5" pipe becomes title : "5"" pipe". Without the doubling, a quote in the term
    // would end the phrase and the rest would be read as query syntax.
    std::string phrase = std::string(column) + " : \"";
    for (const char c : term) {
        if (c == '"') phrase.push_back('"');
        phrase.push_back(c);
    }
    phrase.push_back('"');
    return phrase;
}

// The board's filters after its first column, shared by the two ways the board is read.
#define PLEXARO_BOARD_FILTERS                                                                            \
    "m.group_id = ?1 "                                                                                   \
    "AND (?2 = '' OR instr(m.title, ?2) > 0) "                                                           \
    "AND (?3 = '' OR instr(m.content, ?3) > 0) "                                                         \
    "AND (?4 = '' OR instr(m.publisher, ?4) > 0 OR m.publisher IN (SELECT account FROM users WHERE instr(name, ?4) > 0)) " \
    "AND m.published_at >= ?5 AND m.published_at < ?6 "                                                  \
    "AND (m.published_at, m.id) < (?7, ?8) "                                                             \
    "ORDER BY m.published_at DESC, m.id DESC LIMIT ?9"

// Newest first through the group's time index, testing each message.
const char* const kBoardByTime =
    "SELECT m.id, m.title, m.content, m.memo, m.publisher, m.published_at FROM board_messages m "
    "WHERE " PLEXARO_BOARD_FILTERS;
// The messages the trigram index names, tested again exactly, then ordered.
const char* const kBoardByText =
    "SELECT m.id, m.title, m.content, m.memo, m.publisher, m.published_at "
    "FROM board_text f CROSS JOIN board_messages m ON m.id = f.rowid "
    "WHERE board_text MATCH ?10 AND " PLEXARO_BOARD_FILTERS;
// The newest ?10 messages of the range, tested one by one.
const char* const kBoardInWindow =
    "SELECT m.id, m.title, m.content, m.memo, m.publisher, m.published_at "
    "FROM (SELECT id FROM board_messages WHERE group_id = ?1 AND published_at >= ?5 AND published_at < ?6 "
    "      AND (published_at, id) < (?7, ?8) ORDER BY published_at DESC, id DESC LIMIT ?10) w "
    "CROSS JOIN board_messages m ON m.id = w.id "
    "WHERE " PLEXARO_BOARD_FILTERS;
#undef PLEXARO_BOARD_FILTERS

// How many of the newest messages a search tests one by one before it asks the index, and the
// last of them (?9 = that number less one).
constexpr std::int64_t kSearchWindow = 5000;
// Range and order must stay the same as in the inner SELECT of kBoardInWindow. If they drift
// apart, the row found here is no longer the last one tested there, and a search would skip
// messages or send some twice.
const char* const kSearchWindowEnd =
    "SELECT published_at, id FROM board_messages WHERE group_id = ?1 AND published_at >= ?5 AND published_at < ?6 "
    "AND (published_at, id) < (?7, ?8) ORDER BY published_at DESC, id DESC LIMIT 1 OFFSET ?9";

// Throws on a name it does not know instead of falling back to some role, so that a damaged row
// cannot grant or remove rights unnoticed.
Role StoredRole(const std::string& name) {
    const auto role = RoleFromName(name);
    if (!role) throw std::runtime_error("database: unknown role " + name);
    return *role;
}

// What ReadPerson reads.
#define PLEXARO_PERSON_COLUMNS "SELECT account, name, is_super, disabled, dept_id, password_hash <> '', directory_id, directory_dn FROM users"

// The store's operations inside one transaction, which RunTransaction begins and ends around it.
// Updates and deletes that match no row change nothing and report nothing. Statements come from
// the connection's cache, so a method that runs several keeps each in its own scope, which resets
// it before the next one starts.
class SqliteTx final : public StoreTx {
public:
    explicit SqliteTx(sqlite::Connection& db) : db_(db) {}

    bool HasUsers() override { return db_.Prepare("SELECT 1 FROM users LIMIT 1").Step(); }

    // Finds disabled accounts too and reports the flag, unlike PasswordHash, which treats them as
    // absent.
    std::optional<User> FindUser(std::string_view account) override {
        auto s = db_.Prepare("SELECT account, name, is_super, disabled FROM users WHERE account = ?1");
        s.Bind(1, account);
        if (!s.Step()) return std::nullopt;
        return User{s.Text(0), s.Text(1), s.Integer(2) != 0, s.Integer(3) != 0};
    }

    // A disabled account gives nullopt, just as an unknown one does, so neither has a hash to
    // check against.
    std::optional<std::string> PasswordHash(std::string_view account) override {
        auto s = db_.Prepare("SELECT password_hash FROM users WHERE account = ?1 AND disabled = 0");
        s.Bind(1, account);
        if (!s.Step()) return std::nullopt;
        return s.Text(0);
    }

    void AddUser(const NewUser& user) override {
        auto s = db_.Prepare(
            "INSERT INTO users (account, name, dept_id, is_super, password_hash) VALUES (?1, ?2, ?3, ?4, ?5)");
        s.Bind(1, user.user.account).Bind(2, user.user.name).Bind(3, user.dept);
        s.Bind(4, std::int64_t{user.user.super ? 1 : 0}).Bind(5, user.passwordHash);
        s.Run();
    }

    // Writes only while the stored hash is still the expected one. If the password was changed in
    // the meantime, the UPDATE matches no row and the newer hash stays.
    void ReplacePasswordHash(std::string_view account, std::string_view expected, std::string_view hash) override {
        auto s = db_.Prepare("UPDATE users SET password_hash = ?3 WHERE account = ?1 AND password_hash = ?2");
        s.Bind(1, account).Bind(2, expected).Bind(3, hash);
        s.Run();
    }

    std::vector<std::string> PasswordHashes() override {
        std::vector<std::string> hashes;
        auto s = db_.Prepare("SELECT password_hash FROM users WHERE password_hash <> ''");
        while (s.Step()) hashes.push_back(s.Text(0));
        return hashes;
    }

    LoginFailures Failures(FailureKey kind, std::string_view key) override {
        auto s = db_.Prepare(
            "SELECT failures, last_ms, checking, shared FROM signin_counts WHERE kind = ?1 AND key = ?2");
        s.Bind(1, FailureKindName(kind)).Bind(2, key);
        // A missing row means that nothing is counted. SetFailures relies on this when it deletes
        // a row instead of storing zeros.
        if (!s.Step()) return {};
        return LoginFailures{static_cast<int>(s.Integer(0)), s.Integer(1), static_cast<int>(s.Integer(2)),
                             static_cast<int>(s.Integer(3))};
    }

    void SetFailures(FailureKey kind, std::string_view key, const LoginFailures& failures) override {
        // With no failures and no checks under way the row goes, together with its shared count
        // and time, so the table holds only keys that still matter. With 0 failures and 1 check
        // under way it stays.
        if (failures.failures <= 0 && failures.checking <= 0) {
            auto s = db_.Prepare("DELETE FROM signin_counts WHERE kind = ?1 AND key = ?2");
            s.Bind(1, FailureKindName(kind)).Bind(2, key);
            s.Run();
            return;
        }
        auto s = db_.Prepare(
            "INSERT INTO signin_counts (kind, key, failures, checking, shared, last_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
            "ON CONFLICT (kind, key) DO UPDATE SET failures = excluded.failures, checking = excluded.checking, "
            "shared = excluded.shared, last_ms = excluded.last_ms");
        // One of the two counts may be negative while the other keeps the row alive; it is stored
        // as 0.
        s.Bind(1, FailureKindName(kind)).Bind(2, key).Bind(3, std::int64_t{std::max(0, failures.failures)});
        s.Bind(4, std::int64_t{std::max(0, failures.checking)}).Bind(5, std::int64_t{std::max(0, failures.shared)});
        s.Bind(6, failures.lastMs);
        s.Run();
    }

    void ForgetFailuresBefore(std::int64_t ms) override {
        auto s = db_.Prepare("DELETE FROM signin_counts WHERE last_ms < ?1");
        s.Bind(1, ms);
        s.Run();
    }

    std::optional<std::int64_t> LastSignIn(std::string_view account, std::string_view address) override {
        auto s = db_.Prepare("SELECT last_ms FROM signin_addresses WHERE account = ?1 AND address = ?2");
        s.Bind(1, account).Bind(2, address);
        if (!s.Step()) return std::nullopt;
        return s.Integer(0);
    }

    void NoteSignIn(std::string_view account, std::string_view address, std::int64_t ms) override {
        // The time only moves forward: with 2000 stored, noting 1500 leaves 2000, so sign-ins
        // noted out of order do not make an address look older than it is.
        auto s = db_.Prepare(
            "INSERT INTO signin_addresses (account, address, last_ms) VALUES (?1, ?2, ?3) "
            "ON CONFLICT (account, address) DO UPDATE SET last_ms = max(last_ms, excluded.last_ms)");
        s.Bind(1, account).Bind(2, address).Bind(3, ms);
        s.Run();
    }

    void ForgetSignInsBefore(std::int64_t ms) override {
        auto s = db_.Prepare("DELETE FROM signin_addresses WHERE last_ms < ?1");
        s.Bind(1, ms);
        s.Run();
    }

    bool HasDepartment(DeptId dept) override {
        auto s = db_.Prepare("SELECT 1 FROM departments WHERE id = ?1");
        s.Bind(1, dept);
        return s.Step();
    }

    DeptId AddDepartment(std::optional<DeptId> parent, std::string_view name) override {
        auto s = db_.Prepare("INSERT INTO departments (parent_id, name) VALUES (?1, ?2)");
        s.Bind(1, parent).Bind(2, name);
        s.Run();
        return db_.LastInsertId();
    }

    std::vector<Department> Organization() override {
        // Read flat, then hang each department under its parent, in id order.
        std::map<DeptId, Department> all;
        // Each department's id and parent in id order. The map holds the departments themselves,
        // which have no field for the parent filled in here, so the links travel separately to
        // HangDepartments.
        std::vector<std::pair<DeptId, std::optional<DeptId>>> order;
        {
            auto s = db_.Prepare("SELECT id, parent_id, name FROM departments ORDER BY id");
            while (s.Step()) {
                const DeptId id = s.Integer(0);
                all[id] = Department{id, s.Text(2), {}, {}};
                order.emplace_back(id, s.IsNull(1) ? std::nullopt : std::optional<DeptId>(s.Integer(1)));
            }
        }
        {
            // Users without a department and disabled users do not appear in the tree. Sorting by
            // account within a department fixes the order in which its users are listed.
            auto s = db_.Prepare(
                "SELECT dept_id, account, name, is_super FROM users WHERE dept_id IS NOT NULL AND disabled = 0 "
                "ORDER BY dept_id, account");
            while (s.Step()) {
                auto found = all.find(s.Integer(0));
                if (found != all.end()) found->second.users.push_back(User{s.Text(1), s.Text(2), s.Integer(3) != 0});
            }
        }
        return HangDepartments(std::move(all), order);
    }

    std::vector<DepartmentRow> DepartmentRows() override {
        std::vector<DepartmentRow> rows;
        auto s = db_.Prepare("SELECT id, parent_id, name, directory_id, directory_dn FROM departments ORDER BY id");
        while (s.Step()) {
            // The directory id decides whether there is a link at all; the DN is read only when
            // the id is not NULL.
            rows.push_back(DepartmentRow{s.Integer(0), s.IsNull(1) ? std::nullopt : std::optional<DeptId>(s.Integer(1)),
                                         s.Text(2),
                                         s.IsNull(3) ? std::nullopt
                                                     : std::optional<DirectoryLink>(DirectoryLink{s.Text(3), s.Text(4)})});
        }
        return rows;
    }

    void RenameDepartment(DeptId dept, std::string_view name) override {
        auto s = db_.Prepare("UPDATE departments SET name = ?2 WHERE id = ?1");
        s.Bind(1, dept).Bind(2, name);
        s.Run();
    }

    void MoveDepartment(DeptId dept, std::optional<DeptId> parent) override {
        auto s = db_.Prepare("UPDATE departments SET parent_id = ?2 WHERE id = ?1");
        s.Bind(1, dept).Bind(2, parent);
        s.Run();
    }

    void RemoveDepartment(DeptId dept) override {
        auto s = db_.Prepare("DELETE FROM departments WHERE id = ?1");
        s.Bind(1, dept);
        s.Run();
    }

    std::optional<Person> FindPerson(std::string_view account) override {
        auto s = db_.Prepare(PLEXARO_PERSON_COLUMNS " WHERE account = ?1");
        s.Bind(1, account);
        if (!s.Step()) return std::nullopt;
        return ReadPerson(s);
    }

    std::vector<Person> People() override {
        auto s = db_.Prepare(PLEXARO_PERSON_COLUMNS " ORDER BY account");
        std::vector<Person> people;
        while (s.Step()) people.push_back(ReadPerson(s));
        return people;
    }

    // Leaves the password hash, the disabled flag and the directory link alone; SetPasswordHash,
    // SetDisabled and SetPersonDirectory change those.
    void UpdatePerson(const Person& person) override {
        auto s = db_.Prepare("UPDATE users SET name = ?2, dept_id = ?3, is_super = ?4 WHERE account = ?1");
        s.Bind(1, person.user.account).Bind(2, person.user.name).Bind(3, person.dept);
        s.Bind(4, std::int64_t{person.user.super ? 1 : 0});
        s.Run();
    }

    void SetDisabled(std::string_view account, bool disabled) override {
        auto s = db_.Prepare("UPDATE users SET disabled = ?2 WHERE account = ?1");
        s.Bind(1, account).Bind(2, std::int64_t{disabled ? 1 : 0});
        s.Run();
    }

    // Overwrites whatever hash is there. ReplacePasswordHash is the one that checks the old value
    // first.
    void SetPasswordHash(std::string_view account, std::string_view hash) override {
        auto s = db_.Prepare("UPDATE users SET password_hash = ?2 WHERE account = ?1");
        s.Bind(1, account).Bind(2, hash);
        s.Run();
    }

    void SetPersonDirectory(std::string_view account, const std::optional<DirectoryLink>& link) override {
        auto s = db_.Prepare("UPDATE users SET directory_id = ?2, directory_dn = ?3 WHERE account = ?1");
        s.Bind(1, account);
        if (link) {
            s.Bind(2, link->id).Bind(3, link->dn);
        } else {
            // An empty optional binds SQL NULL. Id and DN are set or cleared together, because
            // ReadPerson takes a NULL id to mean no link.
            s.Bind(2, std::optional<std::int64_t>()).Bind(3, std::optional<std::int64_t>());
        }
        s.Run();
    }

    void SetDepartmentDirectory(DeptId dept, const std::optional<DirectoryLink>& link) override {
        auto s = db_.Prepare("UPDATE departments SET directory_id = ?2, directory_dn = ?3 WHERE id = ?1");
        s.Bind(1, dept);
        if (link) {
            s.Bind(2, link->id).Bind(3, link->dn);
        } else {
            s.Bind(2, std::optional<std::int64_t>()).Bind(3, std::optional<std::int64_t>());
        }
        s.Run();
    }

    std::vector<FailureRecord> FailureRecords() override {
        auto s = db_.Prepare("SELECT kind, key, failures, last_ms, checking, shared FROM signin_counts ORDER BY kind, key");
        std::vector<FailureRecord> records;
        while (s.Step()) {
            const auto kind = FailureKindFromName(s.Text(0));
            // A kind this program cannot name stops the listing with an error, so no record is
            // silently left out.
            if (!kind) throw std::runtime_error("database: unknown kind of sign-in count " + s.Text(0));
            records.push_back(FailureRecord{*kind, s.Text(1),
                                            LoginFailures{static_cast<int>(s.Integer(2)), s.Integer(3),
                                                          static_cast<int>(s.Integer(4)), static_cast<int>(s.Integer(5))}});
        }
        return records;
    }

    // "since" is the number AddMember gave at joining, and SetRole leaves it alone. So a member
    // who joined as 3 and was made administrator later comes before an administrator who joined as
    // 5.
    std::optional<std::string> LongestAdministrator(GroupId group) override {
        auto s = db_.Prepare(
            "SELECT account FROM group_members WHERE group_id = ?1 AND role = 'admin' ORDER BY since, account LIMIT 1");
        s.Bind(1, group);
        if (!s.Step()) return std::nullopt;
        return s.Text(0);
    }

    void SetRole(GroupId group, std::string_view account, Role role) override {
        auto s = db_.Prepare("UPDATE group_members SET role = ?3 WHERE group_id = ?1 AND account = ?2");
        s.Bind(1, group).Bind(2, account).Bind(3, RoleName(role));
        s.Run();
    }

    // First drops what was queued before the time in before, then adds the new notices in their
    // given order, all in the caller's transaction: readers see them only once the change they
    // announce is committed.
    void QueueNotices(const Notices& notices, Timestamp at, Timestamp before) override {
        {
            auto s = db_.Prepare("DELETE FROM notice_queue WHERE at < ?1");
            s.Bind(1, Seconds(before));
            s.Run();
        }
        for (const auto& [account, frame] : notices) {
            auto s = db_.Prepare("INSERT INTO notice_queue (at, account, frame) VALUES (?1, ?2, ?3)");
            s.Bind(1, Seconds(at)).Bind(2, account).Bind(3, frame);
            s.Run();
        }
    }

    // Reads on from an id, in id order: with after = 41, row 42 is the first that can come. A
    // caller that passes the last id it saw gets only later rows.
    std::vector<std::pair<std::int64_t, Notice>> QueuedNotices(std::int64_t after) override {
        auto s = db_.Prepare("SELECT id, account, frame FROM notice_queue WHERE id > ?1 ORDER BY id");
        s.Bind(1, after);
        std::vector<std::pair<std::int64_t, Notice>> queued;
        while (s.Step()) queued.emplace_back(s.Integer(0), Notice{s.Text(1), s.Text(2)});
        return queued;
    }

    void Record(const AuditRecord& record) override {
        auto s = db_.Prepare(
            "INSERT INTO audit (at, actor, origin, action, group_id, subject, detail) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        s.Bind(1, Seconds(record.at)).Bind(2, record.actor).Bind(3, record.origin).Bind(4, record.action);
        s.Bind(5, record.group).Bind(6, record.subject).Bind(7, record.detail);
        s.Run();
    }

    // Streams the rows instead of collecting them, so a long trail needs little memory. The
    // statement is still open while row runs; calling AuditTrail from inside row would restart the
    // same cached cursor.
    void AuditTrail(const AuditQuery& query, const std::function<bool(const AuditRecord&)>& row) override {
        auto s = db_.Prepare(
            "SELECT id, at, actor, origin, action, group_id, subject, detail FROM audit "
            "WHERE (?1 = '' OR actor = ?1) AND (?2 = '' OR action = ?2) AND (?3 IS NULL OR group_id = ?3) "
            "AND at >= ?4 AND at < ?5 ORDER BY at, id");
        // Without a group, NULL is bound and the ?3 IS NULL test lets every record through, those
        // with no group included.
        s.Bind(1, query.actor).Bind(2, query.action).Bind(3, query.group);
        // A missing bound becomes the lowest or highest 64-bit number, so one SQL text serves all
        // cases. from is inclusive and until exclusive: 100 to 200 takes 199 but not 200.
        s.Bind(4, query.from ? Seconds(*query.from) : std::numeric_limits<std::int64_t>::min());
        s.Bind(5, query.until ? Seconds(*query.until) : std::numeric_limits<std::int64_t>::max());
        while (s.Step()) {
            const AuditRecord record{s.Integer(0), FromSeconds(s.Integer(1)), s.Text(2), s.Text(3), s.Text(4),
                                     s.IsNull(5) ? std::nullopt : std::optional<GroupId>(s.Integer(5)), s.Text(6),
                                     s.Text(7)};
            // Leaving early is fine: the Statement's destructor resets the half-read cursor.
            if (!row(record)) return;
        }
    }

    std::int64_t ForgetAuditBefore(Timestamp before) override {
        auto s = db_.Prepare("DELETE FROM audit WHERE at < ?1");
        s.Bind(1, Seconds(before));
        s.Run();
        // Counts the rows of the DELETE just run, so no other change may come between the two.
        return db_.Changes();
    }

    std::optional<Group> GroupById(GroupId group) override {
        auto s = db_.Prepare("SELECT id, name, notice, description FROM chat_groups WHERE id = ?1");
        s.Bind(1, group);
        return ReadGroup(s);
    }

    std::optional<Group> GroupByName(std::string_view name) override {
        auto s = db_.Prepare("SELECT id, name, notice, description FROM chat_groups WHERE name = ?1");
        s.Bind(1, name);
        return ReadGroup(s);
    }

    std::optional<Role> RoleIn(GroupId group, std::string_view account) override {
        auto s = db_.Prepare("SELECT role FROM group_members WHERE group_id = ?1 AND account = ?2");
        s.Bind(1, group).Bind(2, account);
        if (!s.Step()) return std::nullopt;
        return StoredRole(s.Text(0));
    }

    // Owner first, then administrators, then the rest, each by account: owner zed, administrator
    // amy and member bob come out in that order.
    std::vector<Member> Members(GroupId group) override {
        auto s = db_.Prepare(
            "SELECT u.account, u.name, u.is_super, m.role FROM group_members m JOIN users u ON u.account = m.account "
            "WHERE m.group_id = ?1 "
            "ORDER BY CASE m.role WHEN 'owner' THEN 0 WHEN 'admin' THEN 1 ELSE 2 END, u.account");
        s.Bind(1, group);
        std::vector<Member> members;
        while (s.Step()) members.push_back(Member{User{s.Text(0), s.Text(1), s.Integer(2) != 0}, StoredRole(s.Text(3))});
        return members;
    }

    std::vector<std::string> MemberAccounts(GroupId group) override {
        auto s = db_.Prepare("SELECT account FROM group_members WHERE group_id = ?1");
        s.Bind(1, group);
        std::vector<std::string> accounts;
        while (s.Step()) accounts.push_back(s.Text(0));
        return accounts;
    }

    // Takes everyone whose role is not plain member, so the owner is included along with the
    // administrators.
    std::vector<std::string> ManagerAccounts(GroupId group) override {
        auto s = db_.Prepare("SELECT account FROM group_members WHERE group_id = ?1 AND role <> 'member'");
        s.Bind(1, group);
        std::vector<std::string> accounts;
        while (s.Step()) accounts.push_back(s.Text(0));
        return accounts;
    }

    std::vector<Membership> GroupsOf(std::string_view account) override {
        auto s = db_.Prepare(
            "SELECT g.id, g.name, m.role FROM group_members m JOIN chat_groups g ON g.id = m.group_id "
            "WHERE m.account = ?1 ORDER BY g.id");
        s.Bind(1, account);
        std::vector<Membership> groups;
        while (s.Step()) groups.push_back(Membership{s.Integer(0), s.Text(1), StoredRole(s.Text(2))});
        return groups;
    }

    // Writes the group, its default share settings and its owner as the first member. All three
    // belong to the caller's transaction, so a failure in any of them leaves no group without an
    // owner.
    GroupId CreateGroup(std::string_view name, std::string_view description, std::string_view owner,
                        Timestamp createdAt) override {
        {
            auto s = db_.Prepare("INSERT INTO chat_groups (name, description, created_at) VALUES (?1, ?2, ?3)");
            s.Bind(1, name).Bind(2, description).Bind(3, Seconds(createdAt));
            s.Run();
        }
        // Read before the next INSERT, which can replace the connection's last row id.
        const GroupId group = db_.LastInsertId();
        {
            const ShareSettings defaults;
            auto s = db_.Prepare(
                "INSERT INTO share_settings (group_id, share_mb, used_mb, file_mb, limit_type) VALUES (?1, ?2, ?3, ?4, ?5)");
            s.Bind(1, group).Bind(2, defaults.shareSize).Bind(3, defaults.usedSize).Bind(4, defaults.fileSize);
            s.Bind(5, defaults.limitType);
            s.Run();
        }
        AddMember(group, owner, Role::Owner);
        return group;
    }

    void DissolveGroup(GroupId group) override {
        // Deletes the group's own row only. What becomes of rows that refer to it is up to the
        // schema's foreign keys, which Open switches on for each connection.
        auto s = db_.Prepare("DELETE FROM chat_groups WHERE id = ?1");
        s.Bind(1, group);
        s.Run();
    }

    void UpdateGroup(const Group& group) override {
        auto s = db_.Prepare("UPDATE chat_groups SET name = ?2, notice = ?3, description = ?4 WHERE id = ?1");
        s.Bind(1, group.id).Bind(2, group.name).Bind(3, group.notice).Bind(4, group.description);
        s.Run();
    }

    void AddMember(GroupId group, std::string_view account, Role role) override {
        // Writers of one file take turns: the largest "since" of the group is the last added.
        auto s = db_.Prepare(
            "INSERT INTO group_members (group_id, account, role, since) VALUES (?1, ?2, ?3, "
            "(SELECT coalesce(max(since), 0) + 1 FROM group_members WHERE group_id = ?1))");
        // The first member gets 1, and with 7 as the largest number the next gets 8. The numbers
        // give the order of joining, not a time, and LongestAdministrator sorts by them.
        s.Bind(1, group).Bind(2, account).Bind(3, RoleName(role));
        s.Run();
    }

    void RemoveMember(GroupId group, std::string_view account) override {
        auto s = db_.Prepare("DELETE FROM group_members WHERE group_id = ?1 AND account = ?2");
        s.Bind(1, group).Bind(2, account);
        s.Run();
    }

    ShareSettings Settings(GroupId group) override {
        auto s = db_.Prepare("SELECT share_mb, used_mb, file_mb, limit_type FROM share_settings WHERE group_id = ?1");
        s.Bind(1, group);
        // A group without a settings row gets the defaults, the same values CreateGroup writes.
        if (!s.Step()) return ShareSettings{};
        return ShareSettings{s.Integer(0), s.Integer(1), s.Integer(2), s.Text(3)};
    }

    // settings.usedSize is not written: on an existing row used_mb keeps its value, so changing
    // the limits cannot reset the recorded use.
    void SetSettings(GroupId group, const ShareSettings& settings) override {
        auto s = db_.Prepare(
            "INSERT INTO share_settings (group_id, share_mb, file_mb, limit_type) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT (group_id) DO UPDATE SET share_mb = excluded.share_mb, file_mb = excluded.file_mb, "
            "limit_type = excluded.limit_type");
        s.Bind(1, group).Bind(2, settings.shareSize).Bind(3, settings.fileSize).Bind(4, settings.limitType);
        s.Run();
    }

    // A term the index can take is looked up in it only past the newest kSearchWindow messages:
    // those are tested one by one first, which fills the page at once when the term is common
    // (the index would name most of the board, to be sorted by time), and leaves the index only
    // terms rare enough that what it names is little to sort.
    void Board(GroupId group, const BoardQuery& query, const std::optional<BoardKey>& after, std::size_t limit,
               const std::function<bool(const BoardMessage&)>& row) override {
        // Collects the terms the index can take. With title "plan" and content "ab", match becomes
        // title : "plan"; "ab" has only two characters and is left to the instr test, which the
        // statements apply to every term anyway.
        std::string match;
        for (const auto& [column, term] : {std::pair{"title", &query.title}, std::pair{"content", &query.content}}) {
            if (CharacterCount(*term) < kShortestIndexedTerm) continue;
            if (!match.empty()) match += " AND ";
            match += Phrase(column, *term);
        }
        // No term is long enough for the index, so the messages are tested one by one in time
        // order until the page is full.
        if (match.empty()) {
            ReadBoard(kBoardByTime, group, query, after, limit, "", 0, row);
            return;
        }
        // The position of the last message in the window. It stays empty when the range holds
        // fewer than 5000 messages; the window then covers the whole range and the index has
        // nothing to add.
        std::optional<BoardKey> windowEnd;
        {
            auto s = db_.Prepare(kSearchWindowEnd);
            BindRange(s, group, query, after);
            // OFFSET counts the rows skipped: 4999 skipped gives the 5000th message.
            s.Bind(9, kSearchWindow - 1);
            if (s.Step()) windowEnd = BoardKey{FromSeconds(s.Integer(0)), s.Integer(1)};
        }
        std::size_t sent = 0;
        bool stopped = false;
        // ReadBoard returns nothing, so this wrapper notes how many rows went out and whether the
        // caller asked to stop. Both decide if the second read is needed.
        const auto counted = [&](const BoardMessage& message) {
            ++sent;
            stopped = !row(message);
            return !stopped;
        };
        ReadBoard(kBoardInWindow, group, query, after, limit, "", kSearchWindow, counted);
        // Done when the caller stopped, the page is full, or no message lies beyond the window.
        if (stopped || sent >= limit || !windowEnd) return;
        // Goes on strictly after the window's last message, for the rows still wanted: with a
        // limit of 50 and 20 sent, at most 30 more. Since everything older than the window comes
        // after it, the two reads together stay newest first. Both run in one transaction, so the
        // window's end cannot shift between them.
        ReadBoard(kBoardByText, group, query, windowEnd, limit - sent, match, 0, row);
    }

    // Asks for the group as well as the id, so an id that belongs to another group's board is
    // simply not found.
    std::optional<BoardMessage> Message(GroupId group, MessageId message) override {
        auto s = db_.Prepare(
            "SELECT id, title, content, memo, publisher, published_at FROM board_messages "
            "WHERE group_id = ?1 AND id = ?2");
        s.Bind(1, group).Bind(2, message);
        if (!s.Step()) return std::nullopt;
        return ReadMessage(s);
    }

    // Ignores message.id; the database assigns the id, which is returned.
    MessageId AddMessage(GroupId group, const BoardMessage& message) override {
        auto s = db_.Prepare(
            "INSERT INTO board_messages (group_id, title, content, memo, publisher, published_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        s.Bind(1, group).Bind(2, message.title).Bind(3, message.content).Bind(4, message.memo);
        s.Bind(5, message.publisher).Bind(6, Seconds(message.publishedAt));
        s.Run();
        return db_.LastInsertId();
    }

    // Changes the texts only. Publisher and time stay as first written, so an edited message keeps
    // its place on the board.
    void UpdateMessage(GroupId group, const BoardMessage& message) override {
        auto s = db_.Prepare(
            "UPDATE board_messages SET title = ?3, content = ?4, memo = ?5 WHERE group_id = ?1 AND id = ?2");
        s.Bind(1, group).Bind(2, message.id).Bind(3, message.title).Bind(4, message.content).Bind(5, message.memo);
        s.Run();
    }

    void DeleteMessage(GroupId group, MessageId message) override {
        auto s = db_.Prepare("DELETE FROM board_messages WHERE group_id = ?1 AND id = ?2");
        s.Bind(1, group).Bind(2, message);
        s.Run();
    }

private:
    // The group, the time bounds and where the page starts, as ?1 and ?5 to ?8 of the board's
    // statements.
    static void BindRange(sqlite::Statement& s, GroupId group, const BoardQuery& query,
                          const std::optional<BoardKey>& after) {
        // These stand in for missing bounds. Without after, the page starts from the pair
        // (highest, highest), and each message with a lower time or id sorts before that.
        constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
        constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();
        s.Bind(1, group);
        s.Bind(5, query.from ? Seconds(*query.from) : kLowest).Bind(6, query.until ? Seconds(*query.until) : kHighest);
        // The pair is compared by time first, then by id. After (1000, 7), message 6 of second
        // 1000 still comes, message 7 does not, and message 50 of second 999 does, so messages of
        // the same second are neither lost nor repeated between pages.
        s.Bind(7, after ? Seconds(after->publishedAt) : kHighest).Bind(8, after ? after->id : kHighest);
    }

    void ReadBoard(const char* sql, GroupId group, const BoardQuery& query, const std::optional<BoardKey>& after,
                   std::size_t limit, const std::string& match, std::int64_t window,
                   const std::function<bool(const BoardMessage&)>& row) {
        auto s = db_.Prepare(sql);
        BindRange(s, group, query, after);
        s.Bind(2, query.title).Bind(3, query.content).Bind(4, query.publisher);
        // The cap keeps a huge limit from turning negative in the cast; SQLite takes a negative
        // LIMIT as no limit.
        s.Bind(9, static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max())));
        // ?10 has two meanings: the index phrase in kBoardByText and the number of messages in
        // kBoardInWindow. kBoardByTime has no ?10, and binding one would fail, so its caller
        // passes neither.
        if (!match.empty()) s.Bind(10, match);
        if (window > 0) s.Bind(10, window);
        while (s.Step()) {
            // Hands over each message as it is read; false from row ends the read at once.
            if (!row(ReadMessage(s))) return;
        }
    }

    // Reads by position, in the order of PLEXARO_PERSON_COLUMNS, so a change to that list has to
    // be made here too. The caller has already stepped to the row.
    static Person ReadPerson(const sqlite::Statement& s) {
        return Person{User{s.Text(0), s.Text(1), s.Integer(2) != 0, s.Integer(3) != 0},
                      s.IsNull(4) ? std::nullopt : std::optional<DeptId>(s.Integer(4)), s.Integer(5) != 0,
                      s.IsNull(6) ? std::nullopt : std::optional<DirectoryLink>(DirectoryLink{s.Text(6), s.Text(7)})};
    }

    // Does the step itself, unlike ReadPerson and ReadMessage, so callers pass a statement that is
    // bound but not yet stepped.
    static std::optional<Group> ReadGroup(sqlite::Statement& s) {
        if (!s.Step()) return std::nullopt;
        return Group{s.Integer(0), s.Text(1), s.Text(2), s.Text(3)};
    }

    // Expects id, title, content, memo, publisher and time in this order; the three board
    // statements and Message all select them so.
    static BoardMessage ReadMessage(const sqlite::Statement& s) {
        return BoardMessage{s.Integer(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4), FromSeconds(s.Integer(5))};
    }

    sqlite::Connection& db_;
};

#undef PLEXARO_PERSON_COLUMNS

}  // namespace

// Opens the first connection itself, outside the pool, to set up the file and bring the schema up
// to date before the pool hands out any connection. If this fails, the constructor throws and no
// store exists.
SqliteStore::SqliteStore(std::string path, unsigned maxConnections)
    : path_(std::move(path)), pool_(maxConnections, [this](auto) { return Open(); }) {
    auto first = Open();
    // WAL is a property of the file and stays once set.
    first->Execute("PRAGMA journal_mode = WAL");
    Migrate(*first);
    pool_.Adopt(std::move(first));
}

SqliteStore::~SqliteStore() = default;

std::unique_ptr<sqlite::Connection> SqliteStore::Open() {
    auto db = std::make_unique<sqlite::Connection>(path_);
    // Set first, so that the statements below already wait for a lock, up to 2000 milliseconds,
    // instead of failing at once.
    db->SetBusyTimeout(static_cast<int>(std::chrono::milliseconds(kLockWait).count()));
    // SQLite keeps this setting per connection and ignores a change to it inside a transaction, so
    // it belongs here, where each connection is made.
    db->Execute("PRAGMA foreign_keys = ON");
    // In WAL mode, FULL syncs the log at each commit, so a committed change survives a power
    // failure.
    db->Execute("PRAGMA synchronous = FULL");
    return db;
}

void SqliteStore::GiveUpBy(std::chrono::steady_clock::time_point deadline) {
    {
        std::lock_guard lock(turnMutex_);
        // The earliest deadline wins; a later call cannot extend it.
        giveUpBy_ = std::min(giveUpBy_, deadline);
    }
    // Wakes every queued writer, because each is sleeping towards a time worked out from the old
    // deadline.
    turnFree_.notify_all();
}

void SqliteStore::Transact(Mode mode, const std::function<void(StoreTx&)>& work) {
    CountTransaction(mode == Mode::Write, [&] { RunTransaction(mode, work); });
}

// Readers skip the queue and go straight to the pool. A writer holds its turn until this function
// ends, so work must not start another write transaction and wait for it: that one would queue
// behind its own caller until kTurnWait runs out.
void SqliteStore::RunTransaction(Mode mode, const std::function<void(StoreTx&)>& work) {
    // Writers queue here, one at a time, rather than in SQLite's busy handler, which polls with
    // sleeps and gets slower the more of them wait. A writer whose turn comes after one that gave
    // up on another process's lock gives up too: that lock was still held a moment ago, and
    // waiting for it in turn would make the last of the queue wait for all of them.
    struct Turn {
        // Set only once the turn is taken. For readers, and for writers that gave up while queued,
        // it stays null and the destructor does nothing.
        SqliteStore* store = nullptr;
        ~Turn() {
            if (!store) return;
            {
                std::lock_guard lock(store->turnMutex_);
                store->writing_ = false;
            }
            store->turnFree_.notify_one();
        }
    } turn;
    if (mode == Mode::Write) {
        std::unique_lock lock(turnMutex_);
        // The give-ups counted so far. If this writer enters at 3 and the one ahead fails on an
        // outside lock, it finds 4 at its turn and gives up; a writer that arrives later starts
        // from 4 and tries for itself.
        const std::uint64_t seen = outsideBusy_;
        const auto started = std::chrono::steady_clock::now();
        const auto waitUntil = started + kTurnWait;
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            // A stop that came before this call does not bound it (the program's own, after the
            // server stopped serving).
            const auto stopAt = giveUpBy_ > started ? giveUpBy_ : std::chrono::steady_clock::time_point::max();
            // Checked before the free turn, so that no queued writer starts new work once the
            // deadline has passed.
            if (now >= stopAt) {
                if (!writing_) turnFree_.notify_one();  // the turn passes on, untaken
                throw StoreBusy("the server is stopping");
            }
            // Checked before the time limit, so a writer that wakes at its last moment and finds
            // the turn free still takes it.
            if (!writing_) break;
            if (now >= waitUntil) throw StoreBusy("the database is busy with other changes");
            // Waking proves nothing by itself: another writer may have been quicker, or the
            // deadline may have moved, so the loop looks at everything again.
            turnFree_.wait_until(lock, std::min(waitUntil, stopAt));
        }
        if (outsideBusy_ != seen) {
            turnFree_.notify_one();  // the turn passes on to the next in the queue, untaken
            throw StoreBusy("another program holds the database");
        }
        // Still under the lock taken above, so no two writers can both find the turn free. From
        // the next line on, the destructor of turn passes it on, whatever happens.
        writing_ = true;
        turn.store = this;
    }
    // Builds the exception for the caller to throw. The count goes up while this writer still
    // holds its turn, so the next in the queue is sure to see it. Readers are not in the queue and
    // leave the count alone.
    const auto outsideHolder = [&] {
        if (turn.store) {
            std::lock_guard lock(turnMutex_);
            ++outsideBusy_;
        }
        return StoreBusy("another program holds the database");
    };
    // Taken after the turn, so that queued writers do not occupy connections that readers could
    // use.
    auto db = pool_.Acquire();
    struct Return {
        SqliteStore& store;
        std::unique_ptr<sqlite::Connection>& db;
        // Declared after turn and so destroyed before it: the connection is back in the pool by
        // the time the next writer is woken.
        ~Return() { store.pool_.Release(std::move(db)); }
    } giveBack{*this, db};
    try {
        // Writers take the write lock at the start, so two writers never deadlock upgrading.
        db->Execute(mode == Mode::Write ? "BEGIN IMMEDIATE" : "BEGIN");
    } catch (const sqlite::Error& failure) {
        // The transaction has not begun, so there is nothing to roll back.
        if (failure.Busy()) throw outsideHolder();
        throw;
    }
    try {
        // Lives inside the try block, so it and the statements of its methods are gone, and reset,
        // before a rollback runs.
        SqliteTx tx(*db);
        work(tx);
        // Inside the try as well, because a COMMIT that fails can leave the transaction open, and
        // it then needs the rollback below.
        db->Execute("COMMIT");
    } catch (...) {
        // Rolls back before the connection returns to the pool, where an open transaction would
        // break the next BEGIN. A failing ROLLBACK is swallowed so that it does not hide the first
        // error.
        try {
            db->Execute("ROLLBACK");
        } catch (const sqlite::Error&) {
            // SQLite may have rolled back already (an I/O or full-disk error); nothing is left open.
        }
        try {
            // Throws the first exception again to sort it by type. One that is no sqlite::Error,
            // such as one work throws to abandon its changes, passes through unchanged.
            throw;
        } catch (const sqlite::Error& failure) {
            // A reader can meet the lock here rather than at BEGIN, since a plain BEGIN takes no
            // lock until the first statement reads.
            if (failure.Busy()) throw outsideHolder();
            // A repeated unique or primary key becomes StoreConflict, which callers can tell from
            // a failure; other constraint errors stay sqlite::Error.
            if (failure.Unique()) throw StoreConflict(failure.what());
            throw;
        }
    }
}

}  // namespace plexaro::server
