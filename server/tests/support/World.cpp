/*
 * Runs a server over a fresh store with known contents and lets tests inspect and change that
 * store. World's constructor fills the store, builds the hasher, service and server on it, and
 * starts the server's thread last; the destructor stops and joins that thread before the server
 * goes. Instance does the same on a second store over the world's database, without filling it.
 * Log lines pass from the logger's callback to waiting tests under logMutex_. QueryRows and
 * ExecuteSql bypass the store and open the SQLite file directly.
 */
#include "World.h"

#include <sqlite3.h>

#include <stdexcept>

#include "Certificates.h"
#include "Clock.h"

namespace plexaro::server::testing {

// The values follow the order of WorldOptions' members; bus is left out and stays null.
World::World(ServerOptions options) : World(WorldOptions{std::move(options), {}, HashCost::Min, HashCost::Min, {}}) {}

World::World(WorldOptions setup)
    : store_(MakeTestStore(dir_, 4)),
      dbPath_(store_->SqlitePath()),
      logger_([this](const std::string& line) {
          // Stores the line without its last character and wakes WaitForLogLines. The mutex,
          // condition and list are declared before logger_, so they exist before this can run and
          // outlive it.
          std::lock_guard lock(logMutex_);
          log_.push_back(line.substr(0, line.size() - 1));
          logged_.notify_all();
      }) {
    ServerOptions options = std::move(setup.server);
    // One hash serves all five accounts. It comes from a temporary hasher because storedCost may
    // differ from the cost of hasher_, which the service uses.
    secretHash_ = PasswordHasher(setup.storedCost).Hash("secret");
    const std::string& hash = secretHash_;
    TheStore().Transact(Store::Mode::Write, [&](StoreTx& tx) {
        // The order of these calls matters: tests name the resulting ids outright (departments 1
        // to 3, groups 1 and 2), and a parent's id is needed before its child is added.
        const DeptId rd = tx.AddDepartment(std::nullopt, "研发中心");
        const DeptId test = tx.AddDepartment(rd, "测试部");
        const DeptId office = tx.AddDepartment(std::nullopt, "行政部");
        tx.AddUser(NewUser{User{"admin", "系统管理员", true}, office, hash});
        tx.AddUser(NewUser{User{"zhangsan", "张三", false}, rd, hash});
        tx.AddUser(NewUser{User{"lisi", "李四", false}, test, hash});
        tx.AddUser(NewUser{User{"wangwu", "王五", false}, test, hash});
        tx.AddUser(NewUser{User{"zhaoliu", "赵六", false}, rd, hash});
        // The result is dereferenced unchecked, so each text must be a valid time.
        const auto at = [](const char* text) { return *ParseLocalTime(text); };
        const GroupId rdGroup = tx.CreateGroup("研发群", "研发中心的交流群", "zhangsan", at("2025-03-01 08:00:00"));
        // CreateGroup takes no notice, so this second call sets it, passing the name and
        // description again.
        tx.UpdateGroup(Group{rdGroup, "研发群", "周五例会", "研发中心的交流群"});
        tx.AddMember(rdGroup, "lisi", Role::Admin);
        tx.AddMember(rdGroup, "wangwu", Role::Member);
        // The 0 is not the final id: these two messages become 1 and 2.
        tx.AddMessage(rdGroup, BoardMessage{0, "周会纪要", "讨论发布计划", "", "zhangsan", at("2025-03-10 09:00:00")});
        tx.AddMessage(rdGroup, BoardMessage{0, "维护通知", "周六停机", "运维部", "lisi", at("2025-03-12 18:05:12")});
        const GroupId books = tx.CreateGroup("读书会", "", "zhaoliu", at("2025-03-02 08:00:00"));
        tx.AddMember(books, "wangwu", Role::Member);
    });
    hasher_ = std::make_unique<PasswordHasher>(setup.currentCost);
    // Runs after the store is filled, so the setup above does not pass through the test's own
    // store.
    if (setup.decorate) decorated_ = setup.decorate(TheStore());
    service_ = std::make_unique<Service>(decorated_ ? *decorated_ : TheStore(), *hasher_, [] { return *ParseLocalTime("2025-03-14 09:30:00"); },
                                         std::move(setup.service));
    // Port 0 lets the system pick a free port, whatever the caller set; Port() tells which.
    options.port = 0;
    // A certificate given by the test takes precedence over the shared one.
    if (TestsOverTls() && options.tlsCertificate.empty()) {
        options.tlsCertificate = Certificates().server.certificate;
        options.tlsKey = Certificates().server.key;
    }
    server_ = std::make_unique<Server>(*service_, logger_, options, setup.bus);
    thread_ = std::thread([this] { server_->Run(); });
}

namespace {

ServerOptions InstanceOptions() {
    ServerOptions options;
    options.port = 0;
    if (TestsOverTls()) {
        options.tlsCertificate = Certificates().server.certificate;
        options.tlsKey = Certificates().server.key;
    }
    return options;
}

}  // namespace

// The members are built in the order they are declared, each from earlier ones, with the thread
// last. The store comes from AnotherStore, so it does not go through a world's decorated store.
// The world owns the database and must outlive the instance.
Instance::Instance(const World& world, NoticeBus& bus)
    : store_(world.AnotherStore(4)),
      hasher_(std::make_unique<PasswordHasher>(HashCost::Min)),
      logger_(-1),
      service_(std::make_unique<Service>(*store_, *hasher_, [] { return *ParseLocalTime("2025-03-14 09:30:00"); })),
      server_(std::make_unique<Server>(*service_, logger_, InstanceOptions(), &bus)),
      thread_([this] { server_->Run(); }) {}

Instance::~Instance() {
    // The thread must be joined before its destructor runs, or std::terminate is called; Stop
    // comes first so that the join can end.
    server_->Stop();
    thread_.join();
    server_.reset();
}

std::unique_ptr<Client> Instance::SignIn(const std::string& account) {
    auto client = std::make_unique<Client>(Port());
    client->Login(account, "secret");
    return client;
}

World::~World() {
    server_->Stop();
    thread_.join();
    server_.reset();
}

void World::Change(const std::function<void(StoreTx&)>& change) { TheStore().Transact(Store::Mode::Write, change); }

Lines World::Read(const std::function<Lines(StoreTx&)>& view) {
    // The view's result leaves the transaction through this variable.
    Lines lines;
    TheStore().Transact(Store::Mode::Read, [&](StoreTx& tx) { lines = view(tx); });
    return lines;
}

const std::string& World::DbPath() const {
    // Rows and Execute both get their path here, so under another store they fail with this
    // message before SQLite is called.
    if (dbPath_.empty()) throw std::logic_error("a SQLite-level check on another store (see SkipUnlessSqlite)");
    return dbPath_;
}

std::unique_ptr<Client> World::SignIn(const std::string& account) {
    auto client = std::make_unique<Client>(Port());
    // The password is fixed, so an account added through Change needs SecretHash() to sign in
    // here.
    client->Login(account, "secret");
    return client;
}

Lines QueryRows(const std::string& dbPath, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it must still be closed.
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + dbPath);
    }
    // Waits up to 10 seconds for a lock, such as one held by the running server, before giving up.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        // Copied before the close, because the text belongs to the connection.
        const std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("bad test query: " + message);
    }
    Lines rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            if (column) row += "|";
            // The text is fetched before its byte count, so the count is that of the UTF-8 form.
            // NULL leaves an empty column: 1, NULL, 'a' gives "1||a".
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            if (text) row.append(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
        }
        rows.push_back(row);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

Lines World::Rows(const std::string& sql) const { return QueryRows(DbPath(), sql); }

void ExecuteSql(const std::string& dbPath, const std::string& sql) {
    sqlite3* db = nullptr;
    // Without the create flag, a missing file is an error and no new database appears.
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + dbPath);
    }
    sqlite3_busy_timeout(db, 10000);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // error stays null on success. The text is copied before it is freed, and the connection is
    // closed before the throw below.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("test SQL failed: " + message);
}

void World::Execute(const std::string& sql) const { ExecuteSql(DbPath(), sql); }

Lines DumpTables(const std::string& dbPath) {
    Lines all;
    for (const char* sql : {"SELECT * FROM departments ORDER BY id", "SELECT * FROM users ORDER BY account",
                            "SELECT * FROM chat_groups ORDER BY id",
                            "SELECT * FROM group_members ORDER BY group_id, account",
                            "SELECT * FROM share_settings ORDER BY group_id", "SELECT * FROM board_messages ORDER BY id"}) {
        for (std::string& row : QueryRows(dbPath, sql)) all.push_back(std::move(row));
        // Ends each table, even an empty one, so that rows of neighbouring tables cannot be
        // confused.
        all.push_back("--");
    }
    return all;
}

Lines World::Everything() { return Read(StoreContents); }

bool World::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) {
    return WaitForLogLines(text, 1, timeout);
}

bool World::WaitForLogLines(const std::string& text, std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(logMutex_);
    // The condition is tested before the first wait and counts from the start of the log, so lines
    // written before the call count too. A line holding the text twice counts once. Waiting
    // releases the mutex, which lets the logger add lines.
    return logged_.wait_for(lock, timeout, [&] {
        std::size_t found = 0;
        for (const std::string& line : log_) {
            if (line.find(text) != std::string::npos) ++found;
        }
        return found >= count;
    });
}

Lines World::LogLines() {
    // The list is copied under the lock, so the caller can read it while the server goes on
    // logging.
    std::lock_guard lock(logMutex_);
    return log_;
}

}  // namespace plexaro::server::testing
