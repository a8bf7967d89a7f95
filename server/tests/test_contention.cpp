// Another program holding the database's write lock: "Ping" is answered at once all the while,
// changes give up after a short wait with "busy" and change nothing, and once the lock is let go
// changes go through again. And changes of many connections at once, to one group or each to a
// group of its own: all go through, and on PostgreSQL changes to different groups never abort
// each other.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <thread>

#include "Clock.h"
#include "Pg.h"
#include "PgStore.h"
#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

// A write transaction of another connection, as another program on the same file would hold it.
class OutsideLock {
public:
    explicit OutsideLock(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot take the write lock");
        }
    }
    ~OutsideLock() { Release(); }
    void Release() {
        if (!db_) return;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    sqlite3* db_ = nullptr;
};

const char* const kChange =
    R"({"Sender":"zhangsan","Content":"SetShareInfo","GroupID":"1","GroupName":"","ShareSize":"4096","UsedSize":"0","SpaceLeft":"0","FileSize":"50","LimitType":""})";

TEST(Contention, AnOutsideWriteLockDelaysNoPingAndEndsInBusy) {
    SkipUnlessSqlite("another program holding the SQLite file's write lock");
    World world;  // four workers
    auto pinger = world.SignIn("wangwu");
    std::vector<std::unique_ptr<Client>> writers;
    for (int i = 0; i < 6; ++i) writers.push_back(world.SignIn("zhangsan"));
    OutsideLock lock(world.DbPath());
    // More changes than workers: all of them wait for the database at once.
    for (auto& writer : writers) writer->Send(Json::parse(kChange));
    for (int i = 0; i < 5; ++i) {
        const auto sent = std::chrono::steady_clock::now();
        EXPECT_EQ(pinger->Request(Json::parse(R"({"Content":"Ping"})"), 5s), (Lines{R"({"Content":"Pong"})"}));
        // The changes wait two seconds; a "Ping" behind them would wait as long.
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 500ms);
    }
    for (auto& writer : writers) {
        EXPECT_EQ(writer->ReadReply("SetShareInfo", 20s),
                  (Lines{R"({"Content":"Error","Request":"SetShareInfo","Code":"busy","Message":"the database was busy for too long; nothing was changed, try again"})"}));
    }
    EXPECT_EQ(world.Rows("SELECT share_mb FROM share_settings WHERE group_id = 1"), (Lines{"2048"}));
    lock.Release();
    EXPECT_EQ(writers[0]->Request(Json::parse(kChange)), (Lines{R"({"Content":"Done","Request":"SetShareInfo"})"}));
    EXPECT_EQ(world.Rows("SELECT share_mb FROM share_settings WHERE group_id = 1"), (Lines{"4096"}));
}

// Changes of this process wait for each other in turn, not for SQLite's busy handler: many at
// once all go through.
TEST(Contention, ChangesOfManyConnectionsAllGoThrough) {
    World world;
    std::vector<std::unique_ptr<Client>> writers;
    for (int i = 0; i < 16; ++i) writers.push_back(world.SignIn("zhangsan"));
    for (int round = 0; round < 20; ++round) {
        for (auto& writer : writers) writer->Send(Json::parse(kChange));
        for (auto& writer : writers) {
            EXPECT_EQ(writer->ReadReply("SetShareInfo", 20s), (Lines{R"({"Content":"Done","Request":"SetShareInfo"})"}));
        }
    }
}

// Eight connections, each posting to a group of its own and changing its settings, four
// transactions at a time: on PostgreSQL none of them is run again for a serialization failure,
// neither on fresh tables nor once the tables have statistics (with which the planner would read
// a small table whole, and a transaction that reads a whole table conflicts with every change to
// it).
struct OwnGroupsCase {
    const char* name;
    bool analyzed;
};

class OwnGroups : public ::testing::TestWithParam<OwnGroupsCase> {};

TEST_P(OwnGroups, ChangesToDifferentGroupsNeverConflict) {
    World world;
    std::vector<GroupId> groups;
    world.Change([&](StoreTx& tx) {
        groups.clear();
        for (int i = 0; i < 8; ++i) {
            groups.push_back(tx.CreateGroup("分组" + std::to_string(i), "", "zhangsan", *ParseLocalTime("2025-04-01 08:00:00")));
        }
    });
    if (GetParam().analyzed && !TestsOnSqlite()) {
        pg::Connection db(world.Location());
        db.Execute("ANALYZE");
    }
    auto* pg = dynamic_cast<PgStore*>(&world.TheStore());
    const std::uint64_t retriesBefore = pg ? pg->Retries() : 0;
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < groups.size(); ++i) clients.push_back(world.SignIn("zhangsan"));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        threads.emplace_back([&, i] {
            const std::string group = std::to_string(groups[i]);
            for (int n = 0; n < 20; ++n) {
                Json post = Json::parse(
                    R"({"Sender":"zhangsan","Content":"AddShareMsg","GroupName":"","MsgContent":"","MsgMemo":"","ID":""})");
                post["GroupID"] = group;
                post["MsgTitle"] = "第" + std::to_string(n) + "条";
                if (Json::parse(clients[i]->Request(post, 60s).back())["Content"] != "Done") ++wrong;
                Json settings = Json::parse(
                    R"({"Sender":"zhangsan","Content":"SetShareInfo","GroupName":"","UsedSize":"0","SpaceLeft":"0","FileSize":"50","LimitType":""})");
                settings["GroupID"] = group;
                settings["ShareSize"] = std::to_string(4096 + n);
                if (clients[i]->Request(settings, 60s) != Lines{R"({"Content":"Done","Request":"SetShareInfo"})"}) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    if (pg) {
        EXPECT_EQ(pg->Retries() - retriesBefore, 0u) << "transactions run again after a serialization failure";
    }
    EXPECT_EQ(world.Read([&](StoreTx& tx) {
        Lines counts;
        for (const GroupId group : groups) {
            std::size_t n = 0;
            tx.Board(group, BoardQuery{}, std::nullopt, 100, [&](const BoardMessage&) { return ++n, true; });
            counts.push_back(std::to_string(n) + " " + std::to_string(tx.Settings(group).shareSize));
        }
        return counts;
    }),
              Lines(8, "20 4115"));
}

const OwnGroupsCase kOwnGroupsCases[] = {{"OnFreshTables", false}, {"OnceTheTablesHaveStatistics", true}};
INSTANTIATE_TEST_SUITE_P(Contention, OwnGroups, ::testing::ValuesIn(kOwnGroupsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
