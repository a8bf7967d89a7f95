// The PostgreSQL store when the database misbehaves: a lock held by another session, a server
// process that stops answering, a database that restarts or is away, a connection lost while
// committing. Every wait is bounded and answered "busy" (nothing changed), the stop keeps its
// promises, and a commit whose answer was lost is looked into rather than guessed.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include <libpq-fe.h>

#include "Pg.h"
#include "PgStore.h"
#include "Postgres.h"
#include "Program.h"
#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> Serve(const std::string& uri) {
    return {"--db", uri, "--listen", "127.0.0.1:0", "--pwhash-cost", "min", "--seed-demo", "--workers", "2"};
}

Json Request(const char* content, std::initializer_list<std::pair<const char*, const char*>> entries) {
    Json frame = Json::object();
    frame["Sender"] = "admin";
    frame["Content"] = content;
    for (const auto& [key, value] : entries) frame[key] = value;
    return frame;
}

Json Create(const char* name) { return Request("CreateGroup", {{"GroupName", name}, {"GroupInfo", ""}}); }

Json Post(const char* group, const char* title) {
    return Request("AddShareMsg", {{"GroupID", ""}, {"GroupName", group}, {"MsgTitle", title}, {"MsgContent", "内容"},
                                   {"MsgMemo", ""}, {"ID", ""}});
}

std::int64_t Count(const TestDatabase& db, const char* sql) {
    pg::Connection conn(db.Uri());
    return conn.Query(sql).Integer(0, 0);
}

// True once one of the database's sessions waits for a lock (within timeout).
bool WaitForLockWaiter(const TestDatabase& db, std::chrono::milliseconds timeout) {
    pg::Connection admin(TestPostgres());
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (admin.Query("SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND wait_event_type = 'Lock'",
                        {pg::Param(db.Name())})
                .Integer(0, 0) > 0) {
            return true;
        }
    }
    return false;
}

// The server processes of the database's sessions that wait for a lock.
std::vector<int> LockWaiters(const TestDatabase& db) {
    pg::Connection admin(TestPostgres());
    const auto r = admin.Query("SELECT pid FROM pg_stat_activity WHERE datname = $1 AND wait_event_type = 'Lock'",
                               {pg::Param(db.Name())});
    std::vector<int> pids;
    for (int i = 0; i < r.Rows(); ++i) pids.push_back(static_cast<int>(r.Integer(i, 0)));
    return pids;
}

std::string Code(const std::string& line) { return Json::parse(line).value("Code", ""); }

TEST(PgBounds, AChangeBehindAnOutsideLockIsAnsweredBusyAndTheStopLeavesNothingUnacknowledged) {
    TestDatabase db;
    Program server(Serve(db.Uri()));
    Client admin(server.WaitListening());
    admin.Login("admin", "plexaro-demo");
    ASSERT_EQ(Json::parse(admin.Request(Create("锁着的群"), 30s).back()).value("Content", ""), "Done");
    pg::Connection outside(db.Uri());
    outside.Execute("BEGIN; LOCK TABLE board_messages IN EXCLUSIVE MODE");
    // The store waits 2 seconds for the lock, then gives up: answered well within this bound.
    EXPECT_EQ(Code(admin.Request(Post("锁着的群", "第一条"), 8s).back()), "busy");
    // Again, and the server told to stop while the change waits for the lock: the change is
    // answered before the process ends, and its answer is the truth.
    admin.Send(Post("锁着的群", "第二条"));
    ASSERT_TRUE(WaitForLockWaiter(db, 10s));
    EXPECT_EQ(server.Stop(SIGTERM, 20s), 0);
    const auto closing = admin.ReadReply("AddShareMsg", 5s);
    ASSERT_FALSE(closing.empty());
    EXPECT_EQ(Code(closing.back()), "busy");
    outside.Execute("ROLLBACK");
    EXPECT_EQ(Count(db, "SELECT count(*) FROM board_messages WHERE title IN ('第一条', '第二条')"), 0);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM chat_groups WHERE name = '锁着的群'"), 1);
}

// A server process of the database that stops answering (as a frozen or black-holed database
// does), with the server told to stop once, twice or not at all.
struct FrozenCase {
    const char* name;
    int signals;
};

class PgFrozen : public ::testing::TestWithParam<FrozenCase> {};

TEST_P(PgFrozen, AChangeThatGetsNoAnswerIsAnsweredBusyAndNotMade) {
    const FrozenCase& c = GetParam();
    SCOPED_TRACE(c.name);
    TestDatabase db;
    Program server(Serve(db.Uri()));
    Client admin(server.WaitListening());
    admin.Login("admin", "plexaro-demo");
    ASSERT_EQ(Json::parse(admin.Request(Create("冻住的群"), 30s).back()).value("Content", ""), "Done");
    // The change's server process is frozen while it waits for a lock; the lock then goes, so
    // that only the frozen process holds the change up.
    pg::Connection outside(db.Uri());
    outside.Execute("BEGIN; LOCK TABLE board_messages IN EXCLUSIVE MODE");
    admin.Send(Post("冻住的群", "冻结时"));
    ASSERT_TRUE(WaitForLockWaiter(db, 10s));
    const std::vector<int> frozen = LockWaiters(db);
    ASSERT_EQ(frozen.size(), 1u);
    ASSERT_EQ(kill(frozen[0], SIGSTOP), 0);
    struct Thaw {
        int pid;
        ~Thaw() { kill(pid, SIGCONT); }
    } thaw{frozen[0]};
    outside.Execute("ROLLBACK");
    for (int i = 0; i < c.signals; ++i) server.Signal(SIGTERM);
    const auto closing = admin.ReadReply("AddShareMsg", 15s);
    ASSERT_FALSE(closing.empty());
    EXPECT_EQ(Code(closing.back()), "busy");
    if (c.signals > 0) {
        EXPECT_EQ(server.Wait(10s), 0);
    }
    kill(frozen[0], SIGCONT);
    if (c.signals == 0) {
        // The server serves on, on a connection of its own.
        EXPECT_EQ(Json::parse(admin.Request(Post("冻住的群", "解冻后"), 30s).back()).value("Content", ""), "Done");
        EXPECT_EQ(server.Stop(SIGTERM), 0);
    }
    EXPECT_EQ(Count(db, "SELECT count(*) FROM board_messages WHERE title = '冻结时'"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PgFrozen,
                         ::testing::Values(FrozenCase{"no stop: the transaction's bound", 0},
                                           FrozenCase{"one stop signal", 1}, FrozenCase{"two stop signals", 2}),
                         [](const auto& info) { return "signals" + std::to_string(info.param.signals); });

// A store whose connections are all open and idle, as after a burst of requests.
void OpenConnections(PgStore& store, int count) {
    std::latch together(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&] {
            store.Transact(Store::Mode::Read, [&](StoreTx& tx) {
                tx.HasUsers();
                together.arrive_and_wait();
            });
        });
    }
    for (auto& thread : threads) thread.join();
}

GroupId AddGroup(Store& store, const std::string& name) {
    GroupId id = 0;
    store.Transact(Store::Mode::Write, [&](StoreTx& tx) {
        if (!tx.FindUser("owner")) tx.AddUser(NewUser{User{"owner", "负责人", false}, std::nullopt, ""});
        id = tx.CreateGroup(name, "", "owner", Timestamp(std::chrono::seconds(1741944600)));
    });
    return id;
}

TEST(PgRestart, TheRequestsAfterADatabaseRestartAllSucceed) {
    TestDatabase db;
    PgStore store(db.Uri(), 4);
    OpenConnections(store, 4);
    // Every session ends, as when the database restarts; the four idle connections are dead.
    db.EndSessions(false);
    for (const char* name : {"重启后一", "重启后二", "重启后三"}) {
        SCOPED_TRACE(name);
        EXPECT_NO_THROW(AddGroup(store, name));
    }
    EXPECT_EQ(Count(db, "SELECT count(*) FROM chat_groups"), 3);
}

TEST(PgRestart, ADatabaseThatIsAwayIsAnsweredBusy) {
    TestDatabase db;
    PgStore store(db.Uri(), 2);
    db.EndSessions(true);
    EXPECT_THROW(AddGroup(store, "停机时"), StoreBusy);
    EXPECT_THROW(store.Transact(Store::Mode::Read, [](StoreTx& tx) { tx.HasUsers(); }), StoreBusy);
    db.Reopen();
    EXPECT_NO_THROW(AddGroup(store, "恢复后"));
    EXPECT_EQ(Count(db, "SELECT count(*) FROM chat_groups"), 1);
}

// A database short of memory, disk or its lock table (SQLSTATE class 53) has failed the statement
// and rolled its transaction back: that is "busy", not a fault of the server.
TEST(PgShortOfResources, AStatementRefusedForWantOfResourcesIsBusyAndChangesNothing) {
    TestDatabase db;
    PgStore store(db.Uri(), 2);
    AddGroup(store, "之前的群");
    pg::Connection outside(db.Uri());
    outside.Execute(
        "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "RAISE EXCEPTION 'out of shared memory' USING ERRCODE = '53200'; END $$; "
        "CREATE TRIGGER refuse BEFORE INSERT ON chat_groups FOR EACH ROW EXECUTE FUNCTION refuse()");
    EXPECT_THROW(AddGroup(store, "资源不足时"), StoreBusy);
    outside.Execute("DROP TRIGGER refuse ON chat_groups");
    EXPECT_NO_THROW(AddGroup(store, "之后的群"));
    EXPECT_EQ(Count(db, "SELECT count(*) FROM chat_groups"), 2);
}

// The connection is cut once the commit is sent and the database has made it; the store then
// either finds out on a fresh connection, or cannot (no new connection let in).
struct CommitCase {
    const char* name;
    bool reachable;
};

class AmbiguousCommit : public ::testing::TestWithParam<CommitCase> {};

TEST_P(AmbiguousCommit, IsLookedIntoAndNeverAnsweredAsNotMade) {
    const CommitCase& c = GetParam();
    SCOPED_TRACE(c.name);
    TestDatabase db;
    PgStore store(db.Uri(), 2);
    AddGroup(store, "先有的群");
    store.WhileCommitting([&](pg::Connection& conn) {
        pg::Connection outside(db.Uri());
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (outside.Query("SELECT count(*) FROM chat_groups WHERE name = '提交时断开'").Integer(0, 0) == 0 &&
               std::chrono::steady_clock::now() < until) {
        }
        if (!c.reachable) db.EndSessions(true);
        // The connection's socket replaced by one whose peer has gone: the commit's answer,
        // waiting in the old one, is never read.
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        close(pair[1]);
        dup2(pair[0], PQsocket(conn.Native()));
        close(pair[0]);
    });
    if (c.reachable) {
        EXPECT_NO_THROW(AddGroup(store, "提交时断开"));
    } else {
        EXPECT_THROW(AddGroup(store, "提交时断开"), StoreUnknownOutcome);
        db.Reopen();
    }
    store.WhileCommitting({});
    EXPECT_EQ(Count(db, "SELECT count(*) FROM chat_groups WHERE name = '提交时断开'"), 1);
    // The store goes on.
    EXPECT_NO_THROW(AddGroup(store, "之后的群"));
}

INSTANTIATE_TEST_SUITE_P(Cases, AmbiguousCommit,
                         ::testing::Values(CommitCase{"the database is reachable", true},
                                           CommitCase{"no new connection is let in", false}),
                         [](const auto& info) { return info.param.reachable ? "reachable" : "unreachable"; });

// Whatever store: an unknown outcome is answered with its own code, never "nothing was changed".
class UnknownOutcomeStore final : public Store {
public:
    explicit UnknownOutcomeStore(Store& inner) : inner_(inner) {}
    void Transact(Mode mode, const std::function<void(StoreTx&)>& work) override {
        inner_.Transact(mode, work);
        if (mode == Mode::Write && armed_) throw StoreUnknownOutcome("the commit's answer was lost");
    }
    std::atomic<bool> armed_{false};

private:
    Store& inner_;
};

TEST(UnknownOutcome, IsAnsweredWithItsOwnCode) {
    UnknownOutcomeStore* decorated = nullptr;
    WorldOptions options;
    options.decorate = [&](Store& inner) {
        auto store = std::make_unique<UnknownOutcomeStore>(inner);
        decorated = store.get();
        return store;
    };
    World world(std::move(options));
    auto zhangsan = world.SignIn("zhangsan");
    decorated->armed_ = true;
    const Json rename = Json::parse(
        R"({"Sender":"zhangsan","Content":"SetGroupInfo","GroupID":"1","GroupName":"改名后","GroupInfo":"","GroupMsg":""})");
    const Json answer = Json::parse(zhangsan->Request(rename).back());
    EXPECT_EQ(answer.value("Content", ""), "Error");
    EXPECT_EQ(answer.value("Code", ""), "unknown-outcome");
    EXPECT_EQ(answer.value("Message", "").find("nothing was changed"), std::string::npos) << answer.dump();
}

}  // namespace
