// Many connections at once: every request answered in order, nothing lost, no crash. (The
// throughput is measured by plexaro-server-bench, not here.)
#include <gtest/gtest.h>

#include <set>

#include <atomic>

#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

// Runs twenty client threads against one World, each signed in on its own connection and sending a
// hundred requests one at a time. Each thread cycles through two reads and two writes and compares
// the closing reply with what that kind of request must give, adding mismatches to a shared atomic
// counter. Once the threads are joined, the stored messages and their distinct titles are counted,
// so that a lost write and a doubled one both show. On SQLite the database's integrity is checked
// as well.
TEST(Load, ManyConnectionsAtOnceAreAllAnswered) {
    constexpr int kConnections = 20;
    constexpr int kRequests = 100;
    World world;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kConnections; ++c) {
        threads.emplace_back([&, c] {
            const std::string me = c % 2 ? "zhangsan" : "lisi";
            auto client = world.SignIn(me);
            for (int r = 0; r < kRequests; ++r) {
                Json request = Json::object();
                request["Sender"] = me;
                std::string expected;
                switch (r % 4) {
                    case 0:
                        request["Content"] = "GetInfo";
                        request["groupID"] = "1";
                        request["Aciton"] = "1001";
                        request["GroupName"] = "";
                        expected = "GetInfoResult";
                        break;
                    case 1:
                        request["Content"] = "GetUserRole";
                        expected = "GetUserRole";
                        break;
                    case 2:
                        request["Content"] = "SetShareInfo";
                        request["GroupID"] = "1";
                        request["GroupName"] = "";
                        // Differs for each write, as r stays below 1000: connection 3 at request 6
                        // sends 3006.
                        request["ShareSize"] = std::to_string(c * 1000 + r);
                        request["UsedSize"] = "0";
                        request["SpaceLeft"] = "0";
                        request["FileSize"] = "1";
                        request["LimitType"] = "";
                        expected = "Done";
                        break;
                    default:
                        request["Content"] = "AddShareMsg";
                        request["GroupID"] = "";
                        request["GroupName"] = "研发群";
                        // The dash keeps titles apart: connection 1 at request 11 gives "L1-11",
                        // which no other pair can give.
                        request["MsgTitle"] = "L" + std::to_string(c) + "-" + std::to_string(r);
                        request["MsgContent"] = "";
                        request["MsgMemo"] = "";
                        request["ID"] = "";
                        expected = "Done";
                        break;
                }
                const Json closing = Json::parse(client->Request(request, 60s).back());
                if (closing["Content"] != expected) ++wrong;
            }
        });
    }
    // The threads use world and wrong by reference, so they must end before the results are read.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    // "all|distinct" titles of the load's messages.
    EXPECT_EQ(world.Read([](StoreTx& tx) {
        std::size_t all = 0;
        std::set<std::string> titles;
        for (const auto& [group, message] : AllMessages(tx)) {
            // Matches at position 0 only, which leaves out messages with other titles. r % 4 is 3
            // for 25 of the 100 requests (3, 7, up to 99), and 20 connections make that 500.
            if (message.title.rfind("L", 0) != 0) continue;
            ++all;
            titles.insert(message.title);
        }
        return Lines{Row(all, titles.size())};
    }),
              (Lines{"500|500"}));
    if (TestsOnSqlite()) {
        EXPECT_EQ(world.Rows("PRAGMA integrity_check"), (Lines{"ok"}));
    }
}

}  // namespace
