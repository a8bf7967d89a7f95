#include "SqliteStore.h"

#include <map>

#include "Schema.h"

namespace plexaro::server {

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

namespace {

Role StoredRole(const std::string& name) {
    const auto role = RoleFromName(name);
    if (!role) throw std::runtime_error("database: unknown role " + name);
    return *role;
}

std::string_view KindName(FailureKey kind) { return kind == FailureKey::Account ? "account" : "address"; }

class SqliteTx final : public StoreTx {
public:
    explicit SqliteTx(sqlite::Connection& db) : db_(db) {}

    bool HasUsers() override { return db_.Prepare("SELECT 1 FROM users LIMIT 1").Step(); }

    std::optional<User> FindUser(std::string_view account) override {
        auto s = db_.Prepare("SELECT account, name, is_super FROM users WHERE account = ?1");
        s.Bind(1, account);
        if (!s.Step()) return std::nullopt;
        return User{s.Text(0), s.Text(1), s.Integer(2) != 0};
    }

    std::optional<std::string> PasswordHash(std::string_view account) override {
        auto s = db_.Prepare("SELECT password_hash FROM users WHERE account = ?1");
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
        auto s = db_.Prepare("SELECT failures, last_ms FROM login_failures WHERE kind = ?1 AND key = ?2");
        s.Bind(1, KindName(kind)).Bind(2, key);
        if (!s.Step()) return {};
        return LoginFailures{static_cast<int>(s.Integer(0)), s.Integer(1)};
    }

    void SetFailures(FailureKey kind, std::string_view key, const LoginFailures& failures) override {
        if (failures.failures <= 0) {
            auto s = db_.Prepare("DELETE FROM login_failures WHERE kind = ?1 AND key = ?2");
            s.Bind(1, KindName(kind)).Bind(2, key);
            s.Run();
            return;
        }
        auto s = db_.Prepare(
            "INSERT INTO login_failures (kind, key, failures, last_ms) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT (kind, key) DO UPDATE SET failures = excluded.failures, last_ms = excluded.last_ms");
        s.Bind(1, KindName(kind)).Bind(2, key).Bind(3, std::int64_t{failures.failures}).Bind(4, failures.lastMs);
        s.Run();
    }

    void ForgetFailuresBefore(std::int64_t ms) override {
        auto s = db_.Prepare("DELETE FROM login_failures WHERE last_ms < ?1");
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
            auto s = db_.Prepare(
                "SELECT dept_id, account, name, is_super FROM users WHERE dept_id IS NOT NULL ORDER BY dept_id, account");
            while (s.Step()) {
                auto found = all.find(s.Integer(0));
                if (found != all.end()) found->second.users.push_back(User{s.Text(1), s.Text(2), s.Integer(3) != 0});
            }
        }
        // Hang each department under its parent; one whose parent is missing is a top level.
        std::map<DeptId, std::vector<DeptId>> children;
        std::vector<DeptId> roots;
        for (const auto& [id, parent] : order) {
            if (parent && all.count(*parent)) {
                children[*parent].push_back(id);
            } else {
                roots.push_back(id);
            }
        }
        std::function<Department(DeptId)> build = [&](DeptId id) {
            Department dept = std::move(all[id]);
            for (const DeptId child : children[id]) dept.departments.push_back(build(child));
            return dept;
        };
        std::vector<Department> tree;
        for (const DeptId root : roots) tree.push_back(build(root));
        return tree;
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

    std::vector<Membership> GroupsOf(std::string_view account) override {
        auto s = db_.Prepare(
            "SELECT g.id, g.name, m.role FROM group_members m JOIN chat_groups g ON g.id = m.group_id "
            "WHERE m.account = ?1 ORDER BY g.id");
        s.Bind(1, account);
        std::vector<Membership> groups;
        while (s.Step()) groups.push_back(Membership{s.Integer(0), s.Text(1), StoredRole(s.Text(2))});
        return groups;
    }

    GroupId CreateGroup(std::string_view name, std::string_view description, std::string_view owner,
                        std::string_view createdAt) override {
        {
            auto s = db_.Prepare("INSERT INTO chat_groups (name, description, created_at) VALUES (?1, ?2, ?3)");
            s.Bind(1, name).Bind(2, description).Bind(3, createdAt);
            s.Run();
        }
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
        auto s = db_.Prepare("INSERT INTO group_members (group_id, account, role) VALUES (?1, ?2, ?3)");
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
        if (!s.Step()) return ShareSettings{};
        return ShareSettings{s.Integer(0), s.Integer(1), s.Integer(2), s.Text(3)};
    }

    void SetSettings(GroupId group, const ShareSettings& settings) override {
        auto s = db_.Prepare(
            "INSERT INTO share_settings (group_id, share_mb, file_mb, limit_type) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT (group_id) DO UPDATE SET share_mb = excluded.share_mb, file_mb = excluded.file_mb, "
            "limit_type = excluded.limit_type");
        s.Bind(1, group).Bind(2, settings.shareSize).Bind(3, settings.fileSize).Bind(4, settings.limitType);
        s.Run();
    }

    std::vector<BoardMessage> Board(GroupId group, const BoardQuery& query) override {
        auto s = db_.Prepare(
            "SELECT m.id, m.title, m.content, m.memo, m.publisher, m.published_at "
            "FROM board_messages m LEFT JOIN users u ON u.account = m.publisher "
            "WHERE m.group_id = ?1 "
            "AND (?2 = '' OR instr(m.title, ?2) > 0) "
            "AND (?3 = '' OR instr(m.content, ?3) > 0) "
            "AND (?4 = '' OR instr(m.publisher, ?4) > 0 OR instr(coalesce(u.name, ''), ?4) > 0) "
            "AND (?5 = '' OR substr(m.published_at, 1, 10) >= ?5) "
            "AND (?6 = '' OR substr(m.published_at, 1, 10) <= ?6) "
            "ORDER BY m.published_at DESC, m.id DESC");
        s.Bind(1, group).Bind(2, query.title).Bind(3, query.content).Bind(4, query.publisher);
        s.Bind(5, query.fromDay).Bind(6, query.toDay);
        std::vector<BoardMessage> rows;
        while (s.Step()) rows.push_back(ReadMessage(s));
        return rows;
    }

    std::optional<BoardMessage> Message(GroupId group, MessageId message) override {
        auto s = db_.Prepare(
            "SELECT id, title, content, memo, publisher, published_at FROM board_messages "
            "WHERE group_id = ?1 AND id = ?2");
        s.Bind(1, group).Bind(2, message);
        if (!s.Step()) return std::nullopt;
        return ReadMessage(s);
    }

    MessageId AddMessage(GroupId group, const BoardMessage& message) override {
        auto s = db_.Prepare(
            "INSERT INTO board_messages (group_id, title, content, memo, publisher, published_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        s.Bind(1, group).Bind(2, message.title).Bind(3, message.content).Bind(4, message.memo);
        s.Bind(5, message.publisher).Bind(6, message.publishedAt);
        s.Run();
        return db_.LastInsertId();
    }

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
    static std::optional<Group> ReadGroup(sqlite::Statement& s) {
        if (!s.Step()) return std::nullopt;
        return Group{s.Integer(0), s.Text(1), s.Text(2), s.Text(3)};
    }

    static BoardMessage ReadMessage(const sqlite::Statement& s) {
        return BoardMessage{s.Integer(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4), s.Text(5)};
    }

    sqlite::Connection& db_;
};

}  // namespace

SqliteStore::SqliteStore(std::string path, unsigned maxConnections)
    : path_(std::move(path)), maxConnections_(maxConnections < 1 ? 1 : maxConnections) {
    auto first = Open();
    // WAL is a property of the file and stays once set.
    first->Execute("PRAGMA journal_mode = WAL");
    Migrate(*first);
    Release(std::move(first));
    ++open_;
}

SqliteStore::~SqliteStore() = default;

std::unique_ptr<sqlite::Connection> SqliteStore::Open() {
    auto db = std::make_unique<sqlite::Connection>(path_);
    db->Execute("PRAGMA busy_timeout = 30000");
    db->Execute("PRAGMA foreign_keys = ON");
    db->Execute("PRAGMA synchronous = FULL");
    return db;
}

std::unique_ptr<sqlite::Connection> SqliteStore::Acquire() {
    std::unique_lock lock(mutex_);
    available_.wait(lock, [this] { return !idle_.empty() || open_ < maxConnections_; });
    if (!idle_.empty()) {
        auto db = std::move(idle_.back());
        idle_.pop_back();
        return db;
    }
    ++open_;
    lock.unlock();
    try {
        return Open();
    } catch (...) {
        lock.lock();
        --open_;
        available_.notify_one();
        throw;
    }
}

void SqliteStore::Release(std::unique_ptr<sqlite::Connection> connection) {
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(connection));
    }
    available_.notify_one();
}

void SqliteStore::Transact(Mode mode, const std::function<void(StoreTx&)>& work) {
    auto db = Acquire();
    struct Return {
        SqliteStore& store;
        std::unique_ptr<sqlite::Connection>& db;
        ~Return() { store.Release(std::move(db)); }
    } giveBack{*this, db};
    // Writers take the write lock at the start, so two writers never deadlock upgrading.
    db->Execute(mode == Mode::Write ? "BEGIN IMMEDIATE" : "BEGIN");
    try {
        SqliteTx tx(*db);
        work(tx);
        db->Execute("COMMIT");
    } catch (...) {
        try {
            db->Execute("ROLLBACK");
        } catch (const sqlite::Error&) {
            // SQLite may have rolled back already (an I/O or full-disk error); nothing is left open.
        }
        throw;
    }
}

}  // namespace plexaro::server
