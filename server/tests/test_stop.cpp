// A stop under load loses no acknowledgement: on SIGTERM the server reads nothing more, lets the
// running requests end, sends their replies and only then closes, so that the changes committed
// are exactly the changes acknowledged (a host retrying the others duplicates nothing).
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "Program.h"
#include "Sqlite.h"
#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

Json NewMessage(const std::string& sender, const std::string& board, const std::string& title) {
    Json request = Json::object();
    request["Sender"] = sender;
    request["Content"] = "AddShareMsg";
    request["GroupID"] = "";
    request["GroupName"] = board;
    request["MsgTitle"] = title;
    request["MsgContent"] = "";
    request["MsgMemo"] = "";
    request["ID"] = "";
    return request;
}

TEST(Stop, SigtermUnderPipelinedLoadAcknowledgesEveryCommittedChange) {
    SkipUnlessSqlite("the server program on a database file");
    TempDir dir;
    const std::string db = dir.File("groups.db");
    Program server({"--db", db, "--listen", "127.0.0.1:0", "--pwhash-cost", "min", "--seed-demo"});
    const std::uint16_t port = server.WaitListening();

    constexpr int kWriters = 8;
    constexpr int kPipelined = 20;
    std::mutex mutex;
    std::set<std::string> acknowledged;
    std::atomic<int> count{0};
    std::atomic<int> closedByServer{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            const char* const senders[] = {"lisi", "zhangsan", "zhangsan", "admin"};
            const char* const boards[] = {"研发中心技术交流群", "研发中心技术交流群", "新产品发布项目组", "新产品发布项目组"};
            const std::string sender = senders[w % 4];
            Client client(port);
            client.Login(sender, "plexaro-demo");
            for (int n = 0; n < 100000; n += kPipelined) {
                // A batch sent at once: the server holds some of it read and waiting when the
                // signal comes.
                std::string batch;
                std::vector<std::string> titles;
                for (int i = 0; i < kPipelined; ++i) {
                    titles.push_back("d" + std::to_string(w) + "-" + std::to_string(n + i));
                    batch += FrameText(NewMessage(sender, boards[w % 4], titles.back())) + "\n";
                }
                try {
                    client.SendRaw(batch);
                } catch (const std::exception&) {
                    ++closedByServer;
                    return;
                }
                for (const std::string& title : titles) {
                    std::vector<std::string> reply;
                    try {
                        reply = client.ReadReply("AddShareMsg", 10s);
                    } catch (const std::exception&) {
                        // Closed by the stop (every read is bounded).
                        if (client.WaitClosed(10s)) ++closedByServer;
                        return;
                    }
                    const Json closing = Json::parse(reply.back());
                    // A change the database was too busy for is refused and not made (slow
                    // machines, sanitizer builds): it is no acknowledgement either.
                    if (closing.value("Code", "") == "busy") continue;
                    ASSERT_EQ(closing.value("Content", ""), "Done") << reply.back();
                    std::lock_guard lock(mutex);
                    acknowledged.insert(title);
                    ++count;
                }
            }
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (count < 300 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(closedByServer, kWriters);

    std::set<std::string> stored;
    for (std::string& title : QueryRows(db, "SELECT title FROM board_messages WHERE title LIKE 'd%'")) {
        stored.insert(std::move(title));
    }
    EXPECT_GE(acknowledged.size(), 300u);
    for (const std::string& title : stored) EXPECT_TRUE(acknowledged.count(title)) << title << " was committed, never acknowledged";
    for (const std::string& title : acknowledged) EXPECT_TRUE(stored.count(title)) << title << " was acknowledged and lost";
    EXPECT_EQ(QueryRows(db, "PRAGMA integrity_check"), (Lines{"ok"}));
    const Lines log = server.ErrorLines();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("stopped"), std::string::npos) << log.back();
}

// A request still waiting for a worker when its connection is reset is not run: nothing of a
// host that went is changed after it went.
TEST(Stop, WorkOfAConnectionThatWentIsNotDone) {
    SkipUnlessSqlite("another program holding the SQLite file's write lock");
    ServerOptions options;
    options.workers = 1;
    // One event loop: the two requests reach the worker in the order they are sent.
    options.eventLoops = 1;
    World world(options);
    auto first = world.SignIn("zhangsan");
    auto leaving = world.SignIn("lisi");
    {
        // Another program holds the database: the only worker waits with the first change.
        sqlite::Connection holder(world.DbPath());
        holder.Execute("BEGIN IMMEDIATE");
        first->Send(NewMessage("zhangsan", "研发群", "先到"));
        leaving->Send(NewMessage("lisi", "研发群", "走了"));
        leaving->Abort();
        // The reset has reached the server once the connection is gone from its count (its loop
        // may be another than a later connection's, so a later "Ping" proves nothing).
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (world.Load().connections != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_EQ(world.Load().connections, 1u);
        Client later(world.Port());
        EXPECT_EQ(later.Request(Json::parse(R"({"Content":"Ping"})")), (Lines{R"({"Content":"Pong"})"}));
        holder.Execute("COMMIT");
    }
    EXPECT_EQ(Json::parse(first->ReadReply("AddShareMsg").back()).value("Content", ""), "Done");
    // The queued change of the connection that went was dropped; the server goes on.
    EXPECT_EQ(first->Request(Json::parse(R"({"Sender":"zhangsan","Content":"GetUserRole"})")),
              (Lines{R"({"Sender":"zhangsan","Content":"GetUserRole","Super":"0","1":"1"})"}));
    EXPECT_EQ(world.Rows("SELECT title FROM board_messages WHERE title IN ('先到', '走了') ORDER BY title"),
              (Lines{"先到"}));
}

// A connection whose peer does not read its last reply does not hold up the stop past its
// deadline.
TEST(Stop, APeerThatDoesNotReadIsClosedAtTheDeadline) {
    ServerOptions options;
    options.drainTimeout = std::chrono::milliseconds(500);
    auto world = std::make_unique<World>(options);
    auto reader = world->SignIn("wangwu");
    reader->LimitReceiveBuffer(4096);
    // Board pages with a long message, many times: far more than the buffers on the way hold.
    auto writer = world->SignIn("zhangsan");
    Json message = NewMessage("zhangsan", "研发群", "长消息");
    message["MsgContent"] = std::string(60000, 'x');
    EXPECT_EQ(Json::parse(writer->Request(message).back())["Content"], "Done");
    std::string batch;
    for (int i = 0; i < 400; ++i) {
        batch += R"({"Sender":"wangwu","Content":"GetInfo","groupID":"0","Aciton":"2003","GroupName":"研发群"})" "\n";
    }
    reader->SendRaw(batch);
    ASSERT_TRUE(world->WaitForLog(" wangwu GetInfo ok "));
    const auto started = std::chrono::steady_clock::now();
    world.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
