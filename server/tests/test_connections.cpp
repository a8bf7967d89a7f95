// Connections under hostile and heavy load: what a peer may send before it signs in, how long it
// may take to sign in and how many such peers there may be; what line feeds, CRs and answers
// nobody reads may cost; and a signed-in user's "Ping" answered all the while.
#include <malloc.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

const char* const kPong = R"~({"Content":"Pong"})~";
const char* const kBusy =
    R"~({"Content":"Error","Request":"","Code":"busy","Message":"the server has as many connections as it takes"})~";
const char* const kTooLargeBeforeLogin =
    R"~({"Content":"Error","Request":"","Code":"too-large","Message":"the frame is larger than 4096 bytes, the most before \"Login\", and was skipped"})~";

// Sanitizer builds run several times slower, and their allocators do not report the heap.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The peers here write to connections the server has closed; over TLS that is a write() that
// would raise SIGPIPE.
const bool kSigpipeIgnored = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();

Json Ping() { return Json::parse(R"~({"Content":"Ping"})~"); }

// {"Content":"Ping","Pad":"xx…"}, exactly size bytes.
std::string PingOf(std::size_t size) {
    const std::string head = R"~({"Content":"Ping","Pad":")~";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

// A connection from another loopback address, as from a second machine.
ClientOptions From(const std::string& address) {
    ClientOptions options = DefaultClientOptions();
    options.sourceAddress = address;
    return options;
}

// True when client gets a "Pong" for a "Ping": the server has taken the connection.
bool Served(Client& client) {
    client.Send(Ping());
    return client.ReadLine() == kPong;
}

// Bytes of the heap in use (this process: the server and the test clients).
std::size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// users more accounts, all in one department, so that the organisation answer is large.
void AddUsers(World& world, int users) {
    world.Change([&](StoreTx& tx) {
        const DeptId dept = tx.AddDepartment(std::nullopt, "集团总部");
        for (int i = 0; i < users; ++i) {
            tx.AddUser(NewUser{User{"user" + std::to_string(i), "员工" + std::to_string(i), false}, dept,
                               world.SecretHash()});
        }
    });
}

// Waits, bounded, until done() holds.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// --- Before the login --------------------------------------------------------------------------

TEST(BeforeLogin, OnlySmallFramesAreTaken) {
    World world;
    Client client(world.Port());
    client.SendRaw(PingOf(4096) + "\n");
    EXPECT_EQ(client.ReadLine(), kPong);
    client.SendRaw(PingOf(4097) + "\n" + PingOf(100) + "\n");
    EXPECT_EQ(client.ReadLine(), kTooLargeBeforeLogin);
    EXPECT_EQ(client.ReadLine(), kPong);
    // A frame that goes on is refused at the limit, not once its line feed comes.
    client.SendRaw(PingOf(100000));
    EXPECT_EQ(client.ReadLine(), kTooLargeBeforeLogin);
    client.SendRaw("\n");
    client.Login("wangwu", "secret");
    client.SendRaw(PingOf(100000) + "\n");
    EXPECT_EQ(client.ReadLine(), kPong);
}

TEST(BeforeLogin, AConnectionThatDoesNotSignInInTimeIsClosed) {
    ServerOptions options;
    options.loginTimeout = std::chrono::milliseconds(300);
    World world(options);
    auto signedIn = world.SignIn("wangwu");
    Client pinging(world.Port());
    // "Ping" is answered, and does not put the deadline off.
    EXPECT_TRUE(Served(pinging));
    EXPECT_EQ(pinging.ReadLine(5s),
              R"~({"Content":"Error","Request":"","Code":"login-timeout","Message":"the connection did not sign in in time and is closed"})~");
    EXPECT_TRUE(pinging.WaitClosed());
    // The signed-in connection, whose deadline passed before, stays.
    EXPECT_EQ(signedIn->Request(Ping()), (Lines{kPong}));
    EXPECT_TRUE(world.WaitForLog(" - - login-timeout"));
}

TEST(BeforeLogin, ConnectionsNotSignedInHaveCapsOfTheirOwnOverallAndPerAddress) {
    ServerOptions options;
    options.maxUnsignedConnections = 3;
    options.maxUnsignedPerAddress = 2;
    World world(options);
    Client first(world.Port());
    Client second(world.Port());
    ASSERT_TRUE(Served(first));
    ASSERT_TRUE(Served(second));
    // Over its address's cap, a newcomer takes the place of that address's oldest.
    Client thirdFromThere(world.Port());
    EXPECT_TRUE(Served(thirdFromThere));
    EXPECT_TRUE(first.WaitClosed());
    Client fromElsewhere(world.Port(), From("127.0.0.2"));
    EXPECT_TRUE(Served(fromElsewhere));
    // Over the overall cap, it takes the place of the oldest of the address that holds the most.
    Client overTheCap(world.Port(), From("127.0.0.3"));
    EXPECT_TRUE(Served(overTheCap));
    EXPECT_TRUE(second.WaitClosed());
    EXPECT_TRUE(Served(fromElsewhere));
    // Signed-in connections count for neither cap.
    thirdFromThere.Login("wangwu", "secret");
    Client next(world.Port(), From("127.0.0.3"));
    EXPECT_TRUE(Served(next));
    EXPECT_TRUE(Served(fromElsewhere));
    EXPECT_TRUE(Served(overTheCap));
    fromElsewhere.Login("lisi", "secret");
    std::vector<std::unique_ptr<Client>> signedIn;
    for (int i = 0; i < 5; ++i) signedIn.push_back(world.SignIn("lisi"));
    EXPECT_EQ(world.Load().signedIn, 7u);
    EXPECT_EQ(world.Load().connections, 9u);
}

// Two addresses keep as many silent connections open as the old caps took in all; a host from a
// third address still signs in at once.
TEST(BeforeLogin, SilentConnectionsFromTwoAddressesLockNobodyOut) {
    World world;
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 64; ++i) {
        silent.push_back(std::make_unique<Client>(world.Port(), From(i % 2 == 0 ? "127.0.0.2" : "127.0.0.3")));
    }
    ASSERT_TRUE(WaitUntil([&] { return world.Load().connections == 64; }, 10s));
    Client newcomer(world.Port(), From("127.0.0.4"));
    newcomer.Login("wangwu", "secret");
    EXPECT_EQ(newcomer.Request(Ping()), (Lines{kPong}));
}

// A connection that sends nothing at all is closed at the silence deadline; one that has sent
// a frame keeps the login deadline.
TEST(BeforeLogin, AConnectionThatSendsNothingIsClosedSooner) {
    ServerOptions options;
    options.silentTimeout = std::chrono::milliseconds(300);
    World world(options);
    Client talking(world.Port());
    ASSERT_TRUE(Served(talking));
    Client silent(world.Port(), ClientOptions{});
    if (TestsOverTls()) {
        // Over TLS the silence is before the handshake: closed without a word.
        EXPECT_TRUE(silent.WaitClosed(5s));
    } else {
        EXPECT_EQ(silent.ReadLine(5s),
                  R"~({"Content":"Error","Request":"","Code":"login-timeout","Message":"the connection sent nothing in time and is closed"})~");
        EXPECT_TRUE(silent.WaitClosed());
    }
    EXPECT_TRUE(Served(talking));
}

// --- Line ends -------------------------------------------------------------------------------

struct LineEnd {
    const char* name;
    bool signIn;
    std::size_t size;       // of the frame, line end not counted
    std::vector<const char*> ends;  // sent after the frame one by one
    bool taken;
};

void PrintTo(const LineEnd& c, std::ostream* out) { *out << c.name; }

const LineEnd kLineEnds[] = {
    {"CrLfAtTheLimit", true, 1024 * 1024, {"\r\n"}, true},
    {"CrThenLfAtTheLimit", true, 1024 * 1024, {"\r", "\n"}, true},
    {"CrLfOverTheLimit", true, 1024 * 1024 + 1, {"\r\n"}, false},
    {"CrLfAtTheLimitBeforeLogin", false, 4096, {"\r", "\n"}, true},
    {"CrLfOverTheLimitBeforeLogin", false, 4097, {"\r\n"}, false},
};

class LineEnds : public ::testing::TestWithParam<LineEnd> {};

// The CR before a line feed is not part of the frame, also at the size limit.
TEST_P(LineEnds, ACrBeforeTheLineFeedIsNotCounted) {
    const LineEnd& c = GetParam();
    World world;
    Client client(world.Port());
    if (c.signIn) client.Login("wangwu", "secret");
    client.SendRaw(PingOf(c.size));
    for (const char* end : c.ends) client.SendRaw(end);
    client.Send(Ping());
    if (c.taken) {
        EXPECT_EQ(client.ReadLine(), kPong);
    } else {
        EXPECT_EQ(client.ReadLine(),
                  c.signIn
                      ? R"~({"Content":"Error","Request":"","Code":"too-large","Message":"the frame is larger than 1048576 bytes and was skipped"})~"
                      : kTooLargeBeforeLogin);
    }
    EXPECT_EQ(client.ReadLine(), kPong);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LineEnds, ::testing::ValuesIn(kLineEnds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlankLines, AFewAreSkippedAFloodClosesTheConnection) {
    World world;
    auto client = world.SignIn("wangwu");
    auto other = world.SignIn("wangwu");
    client->SendRaw(std::string(1000, '\n') + " \t\r\n" + R"~({"Content":"Ping"})~" + "\n");
    EXPECT_EQ(client->ReadLine(), kPong);
    // The server may close before all of it is sent.
    client->TrySend(std::string(100000, '\n'), 10s);
    EXPECT_EQ(client->ReadLine(),
              R"~({"Content":"Error","Request":"","Code":"flood","Message":"the connection sent more than 1024 blank lines or oversized frames in a second and is closed"})~");
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_EQ(other->Request(Ping()), (Lines{kPong}));
}

// --- Output nobody reads ---------------------------------------------------------------------

// Thirty connections of one plain member ask for the organisation (an answer of about 0.9 MB)
// 24 times each without reading. Their requests wait while their answers cannot go out, so
// the server holds about two answers per connection (without that: up to 64 MiB each, 1.9 GB in
// all, and then the connections were closed); and once a peer reads, every answer comes.
TEST(Output, RequestsOfPeersThatDoNotReadWaitForTheirAnswersToGo) {
    // Fewer in the sanitizer builds, which take seconds for each answer of this size.
    constexpr int kConnections = kSanitized ? 8 : 30;
    constexpr int kRequests = 24;
    constexpr std::size_t kHeapBound = 160u * 1024 * 1024;
    constexpr std::size_t kQueuedBound = 100u * 1024 * 1024;  // the 64 MiB budget and one answer each
    World world;
    AddUsers(world, 20000);
    const std::size_t heapBefore = HeapInUse();
    std::string asks;
    for (int i = 0; i < kRequests; ++i) asks += R"~({"Content":"GetOrganization"})~" "\n";
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kConnections; ++i) {
        clients.push_back(world.SignIn("wangwu"));
        // Small system buffers for all but the one that reads later, so that little of what the
        // server sends goes into them (the reader's would make its reading slow).
        if (i > 0) clients.back()->LimitReceiveBuffer(4096);
        clients.back()->SendRaw(asks);
    }
    std::size_t heapPeak = 0;
    std::size_t queuedPeak = 0;
    const bool held = WaitUntil(
        [&] {
            const ServerLoad load = world.Load();
            queuedPeak = std::max(queuedPeak, load.queuedBytes);
            if (!kSanitized) heapPeak = std::max(heapPeak, HeapInUse() - std::min(heapBefore, HeapInUse()));
            return load.waitingForReaders == kConnections || heapPeak > kHeapBound || queuedPeak > kQueuedBound;
        },
        60s);
    EXPECT_TRUE(held);
    EXPECT_EQ(world.Load().waitingForReaders, static_cast<std::size_t>(kConnections));
    EXPECT_LE(queuedPeak, kQueuedBound);
    EXPECT_LE(heapPeak, kHeapBound);
    Client& reader = *clients.front();
    for (int i = 0; i < kRequests; ++i) {
        const auto line = reader.ReadLine(20s);
        ASSERT_TRUE(line) << "answer " << i;
        ASSERT_EQ(line->rfind(R"~({"Content":"Organization",)~", 0), 0u) << "answer " << i;
    }
    EXPECT_EQ(reader.Request(Ping()), (Lines{kPong}));
}

// --- A signed-in user beside hostile peers ---------------------------------------------------

// The hostile peers: connections that never sign in sending legal 1 MiB "Ping" frames of a
// hundred thousand short keys (and a signed-in one doing the same), connections sending nothing
// but line feeds, connections of a member pipelining "GetOrganization" without reading, and
// connections that never sign in and just stay. A signed-in user's "Ping" meanwhile is answered
// within 100 ms (the median of several).
TEST(Hostile, ASignedInPingIsAnsweredQuicklyWhileHostilePeersRun) {
    World world;
    AddUsers(world, 5000);
    const std::uint16_t port = world.Port();
    auto me = world.SignIn("lisi");
    std::atomic<bool> stop{false};
    std::atomic<int> under{0};  // kinds of hostile input under way
    std::vector<std::thread> threads;

    std::string manyKeys = R"~({"Content":"Ping")~";
    for (int i = 0; manyKeys.size() < 1024 * 1024 - 16; ++i) manyKeys += ",\"" + std::to_string(i) + "\":\"\"";
    manyKeys += "}\n";
    threads.emplace_back([&] {
        std::vector<std::unique_ptr<Client>> peers(5);
        bool counted = false;
        while (!stop) {
            for (std::size_t i = 0; i < peers.size() && !stop; ++i) {
                try {
                    if (!peers[i]) {
                        peers[i] = std::make_unique<Client>(port);
                        if (i == 0) peers[i]->Login("zhaoliu", "secret");
                    }
                    if (!peers[i]->TrySend(manyKeys, 200ms)) peers[i].reset();
                } catch (const std::exception&) {
                    peers[i].reset();
                }
            }
            if (!counted) {
                counted = true;
                ++under;
            }
        }
    });
    threads.emplace_back([&] {
        const std::string lineFeeds(64 * 1024, '\n');
        std::vector<std::unique_ptr<Client>> peers(16);
        bool counted = false;
        while (!stop) {
            for (std::size_t i = 0; i < peers.size() && !stop; ++i) {
                try {
                    if (!peers[i]) peers[i] = std::make_unique<Client>(port);
                    if (!peers[i]->TrySend(lineFeeds, 200ms)) peers[i].reset();
                } catch (const std::exception&) {
                    peers[i].reset();
                }
            }
            if (!counted) {
                counted = true;
                ++under;
            }
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return under == 2; }, 30s));
    std::vector<std::unique_ptr<Client>> readNothing;
    for (int i = 0; i < 4; ++i) {
        readNothing.push_back(world.SignIn("wangwu"));
        std::string asks;
        for (int r = 0; r < 200; ++r) asks += R"~({"Content":"GetOrganization"})~" "\n";
        readNothing.back()->SendRaw(asks);
    }
    std::vector<std::unique_ptr<Client>> staying;
    for (int i = 0; i < 200; ++i) {
        try {
            staying.push_back(std::make_unique<Client>(port, From("127.0.0." + std::to_string(2 + i % 8))));
        } catch (const std::exception&) {
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return world.Load().waitingForReaders >= 4; }, 30s));

    std::vector<double> milliseconds;
    for (int i = 0; i < 21; ++i) {
        const auto sent = std::chrono::steady_clock::now();
        Lines reply;
        try {
            reply = me->Request(Ping(), 10s);
        } catch (const std::exception&) {
            reply = {"no answer"};
        }
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
        EXPECT_EQ(reply, (Lines{kPong}));
    }
    stop = true;
    for (auto& thread : threads) thread.join();
    std::sort(milliseconds.begin(), milliseconds.end());
    const double bound = kSanitized ? 1000 : 100;

    EXPECT_LE(milliseconds[milliseconds.size() / 2], bound)
        << "fastest " << milliseconds.front() << " ms, slowest " << milliseconds.back() << " ms";
}

}  // namespace
