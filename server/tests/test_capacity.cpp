// How many connections one server takes: as many as its open-file limit allows (which it raises
// to the hard limit first), 10,000 at once where the machine lets it, all signed in and each
// one's "Ping" answered. The server runs as its own process, as deployed, with a limit of its own.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FileLimit.h"
#include "Program.h"
#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

const char* const kPong = R"~({"Content":"Pong"})~";

// One event loop, so that the descriptors it keeps for itself are the same on every machine.
std::vector<std::string> Serve(const std::string& db) {
    return {"--db", db, "--listen", "127.0.0.1:0", "--pwhash-cost", "min", "--seed-demo", "--event-loops", "1"};
}

Json LoginFrame(const std::string& account) {
    Json login = Json::object();
    login["Content"] = "Login";
    login["Account"] = account;
    login["Password"] = "plexaro-demo";
    return login;
}

// Opens count connections and signs each in, a few at a time: the server takes only so many
// connections not signed in from one address, and queues only so many password checks.
void OpenSignedIn(std::uint16_t port, std::size_t count, std::vector<std::unique_ptr<Client>>& clients) {
    constexpr std::size_t kWave = 24;
    const char* const accounts[] = {"zhangsan", "lisi", "wangwu", "zhaoliu"};
    while (count > 0) {
        const std::size_t wave = std::min(kWave, count);
        const std::size_t first = clients.size();
        for (std::size_t i = 0; i < wave; ++i) {
            clients.push_back(std::make_unique<Client>(port));
            clients.back()->Send(LoginFrame(accounts[(first + i) % 4]));
        }
        for (std::size_t i = first; i < clients.size(); ++i) {
            const auto reply = clients[i]->ReadReply("Login", 30s);
            ASSERT_EQ(Json::parse(reply.back()).value("Content", ""), "LoginResult") << "connection " << i;
        }
        count -= wave;
    }
}

TEST(Capacity, TenThousandConnectionsAtOnceAllSignInAndAllPingsAreAnswered) {
    // The server raises its own limit; this process needs one descriptor per client, and some.
    const FileLimit own = RaiseOpenFileLimit();
    if (own.soft < kPlannedConnections + 256) {
        GTEST_SKIP() << "the hard open-file limit here is " << own.hard << ": too few for 10,000 clients";
    }
    TempDir dir;
    Program server(Serve(dir.File("groups.db")));
    const std::uint16_t port = server.WaitListening();
    std::vector<std::unique_ptr<Client>> clients;
    clients.reserve(10000);
    OpenSignedIn(port, 10000, clients);
    ASSERT_EQ(clients.size(), 10000u);
    // All of them open now: every one pings, then every one reads its answer.
    for (auto& client : clients) client->Send(Json::parse(R"~({"Content":"Ping"})~"));
    std::size_t answered = 0;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const auto line = clients[i]->ReadLine(30s);
        if (line == kPong) {
            ++answered;
        } else {
            ADD_FAILURE() << "connection " << i << " got " << line.value_or("nothing");
            break;
        }
    }
    EXPECT_EQ(answered, 10000u);
    EXPECT_FALSE(server.WaitForLine("at most", 0ms));
    EXPECT_FALSE(server.WaitForLine("accept failed", 0ms));
}

// Soft limit 100 and hard limit 200: the server raises the soft one to 200, keeps 72 of them
// (64 and two for each of its four workers) and takes 128 connections; the next is told "busy".
TEST(Capacity, TheDefaultLimitFollowsTheOpenFileLimitWhichTheServerRaisesFirst) {
    TempDir dir;
    Program server(Serve(dir.File("groups.db")), "", {}, OpenFiles{100, 200});
    const std::uint16_t port = server.WaitListening();
    EXPECT_TRUE(server.WaitForLine(
        "the open-file limit is 200 (hard limit 200), so at most 128 connections are taken instead of 10000: raise "
        "the hard limit (ulimit -Hn, LimitNOFILE= of a systemd unit, nofile in limits.conf)",
        0ms));
    EXPECT_TRUE(server.WaitForLine("taking up to 128 connections (open-file limit 200, raised from 100)", 0ms));
    std::vector<std::unique_ptr<Client>> clients;
    OpenSignedIn(port, 128, clients);
    Client refused(port);
    EXPECT_EQ(refused.ReadLine(),
              R"~({"Content":"Error","Request":"","Code":"busy","Message":"the server has as many connections as it takes"})~");
    EXPECT_TRUE(refused.WaitClosed());
    for (auto& client : clients) {
        client->Send(Json::parse(R"~({"Content":"Ping"})~"));
        ASSERT_EQ(client->ReadLine(), kPong);
    }
}

// An explicit limit is kept, and no shortfall is reported for it.
TEST(Capacity, AnExplicitLimitIsKept) {
    TempDir dir;
    auto arguments = Serve(dir.File("groups.db"));
    arguments.insert(arguments.end(), {"--max-connections", "2"});
    Program server(arguments, "", {}, OpenFiles{100, 200});
    const std::uint16_t port = server.WaitListening();
    EXPECT_TRUE(server.WaitForLine("taking up to 2 connections (open-file limit 200, raised from 100)", 0ms));
    EXPECT_FALSE(server.WaitForLine("so at most", 0ms));
    std::vector<std::unique_ptr<Client>> clients;
    OpenSignedIn(port, 2, clients);
    Client refused(port);
    EXPECT_EQ(refused.ReadLine(),
              R"~({"Content":"Error","Request":"","Code":"busy","Message":"the server has as many connections as it takes"})~");
}

}  // namespace
