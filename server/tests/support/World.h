// A running server on a fresh store (the one the suite runs on, see TestStore.h) that holds a
// small, known organisation:
//
//   departments  1 研发中心 (top), 2 测试部 (under 1), 3 行政部 (top)
//   users        admin 系统管理员 (superuser, 3), zhangsan 张三 (1), lisi 李四 (2), wangwu 王五 (2),
//                zhaoliu 赵六 (1); every password is "secret"
//   group 1      研发群, notice 周五例会, description 研发中心的交流群, default settings;
//                owner zhangsan, administrator lisi, member wangwu
//                board: 1 周会纪要 / 讨论发布计划 / "" by zhangsan at 2025-03-10 09:00:00,
//                       2 维护通知 / 周六停机 / 运维部 by lisi at 2025-03-12 18:05:12
//   group 2      读书会, owner zhaoliu, member wangwu, empty board
//   the clock    2025-03-14 09:30:00
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Client.h"
#include "Log.h"
#include "NoticeBus.h"
#include "Password.h"
#include "Server.h"
#include "Service.h"
#include "StoreViews.h"
#include "TempDir.h"
#include "TestStore.h"

namespace plexaro::server::testing {

struct WorldOptions {
    ServerOptions server;
    ServiceOptions service;
    HashCost storedCost = HashCost::Min;   // of the passwords stored at the start
    HashCost currentCost = HashCost::Min;  // the server's cost for new hashes
    // Puts a store of the test's own between the service and the world's store (which it gets,
    // holding the known organisation already); none: the service uses the world's store.
    std::function<std::unique_ptr<Store>(Store&)> decorate;
    // Shared with further instances on the world's database (World::Instance); none: the
    // server's own.
    NoticeBus* bus = nullptr;
};

class World {
public:
    explicit World(ServerOptions options = {});
    explicit World(WorldOptions options);
    ~World();

    std::uint16_t Port() const { return server_->Port(); }
    ServerLoad Load() const { return server_->Load(); }
    // Runs change in a write transaction on the world's store (to add to what it holds).
    void Change(const std::function<void(StoreTx&)>& change);
    // What view reads in a read transaction on the world's store (as the service would see it).
    Lines Read(const std::function<Lines(StoreTx&)>& view);
    // The world's store itself (not the one a test put between it and the service).
    Store& TheStore() { return store_->Get(); }
    // Another store on the world's database, as another server would open it.
    std::unique_ptr<Store> AnotherStore(unsigned connections) const { return store_->OpenAnother(connections); }
    // The password hash every account of the world has ("secret").
    const std::string& SecretHash() const { return secretHash_; }
    // A connection signed in as account.
    std::unique_ptr<Client> SignIn(const std::string& account);
    // SQLite only (a test of the SQLite store itself, see SkipUnlessSqlite): the rows of a query
    // on the database file, columns joined by "|".
    Lines Rows(const std::string& sql) const;
    // SQLite only: runs SQL on the database file from a connection of its own, as another
    // program would.
    void Execute(const std::string& sql) const;
    // Everything the store holds, read through its interface, to tell whether anything changed.
    Lines Everything();
    Lines LogLines();
    // True when a log line holding text is written within timeout (a request's line follows
    // its reply's fate, so it may come just after the reply was read).
    bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout = 10s);
    // True when count lines holding text are written within timeout.
    bool WaitForLogLines(const std::string& text, std::size_t count, std::chrono::milliseconds timeout = 10s);
    // SQLite only: the database file.
    const std::string& DbPath() const;
    // What the server program's command line names the world's database by (a path or a URI).
    std::string Location() const { return store_->Location(); }

private:
    TempDir dir_;
    std::unique_ptr<TestStore> store_;
    std::string dbPath_;  // "" for another store than SQLite
    std::unique_ptr<PasswordHasher> hasher_;
    std::string secretHash_;
    std::unique_ptr<Store> decorated_;
    std::mutex logMutex_;
    std::condition_variable logged_;
    Lines log_;
    Log logger_;
    std::unique_ptr<Service> service_;
    std::unique_ptr<Server> server_;
    std::thread thread_;
};

// One more server instance on a world's database, with a store, a service and a server of its
// own (as another process would have), on a notice bus it shares with the world's server.
class Instance {
public:
    Instance(const World& world, NoticeBus& bus);
    ~Instance();
    std::uint16_t Port() const { return server_->Port(); }
    std::unique_ptr<Client> SignIn(const std::string& account);

private:
    std::unique_ptr<Store> store_;
    std::unique_ptr<PasswordHasher> hasher_;
    Log logger_;
    std::unique_ptr<Service> service_;
    std::unique_ptr<Server> server_;
    std::thread thread_;
};

// Reads rows of a SQLite database file (as World::Rows).
Lines QueryRows(const std::string& dbPath, const std::string& sql);
// Runs SQL on a database file (as World::Execute).
void ExecuteSql(const std::string& dbPath, const std::string& sql);
// Every table's rows of a database file (as World::Everything).
Lines DumpTables(const std::string& dbPath);

}  // namespace plexaro::server::testing
