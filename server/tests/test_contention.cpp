// Another program holding the database's write lock: "Ping" is answered at once all the while,
// changes give up after a short wait with "busy" and change nothing, and once the lock is let go
// changes go through again.
#include <sqlite3.h>

#include <gtest/gtest.h>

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

}  // namespace
