// Signing in under attack: failures counted per account name and client address across
// connections (a wait that doubles, then a lock the owner gets past from a clean address, the
// same answer throughout); password checks on a pool of their own, so "Ping" stays quick and a
// full queue answers "busy"; and after a change of cost a wrong password takes as long for an
// unknown name as for a known one, the known one's hash being replaced at its next sign-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "Throttle.h"
#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

using SteadyClock = std::chrono::steady_clock;

const char* const kLoginFailed =
    R"({"Content":"Error","Request":"Login","Code":"login-failed","Message":"account or password is wrong"})";

Json LoginFrame(const std::string& account, const std::string& password) {
    Json frame = Json::object();
    frame["Content"] = "Login";
    frame["Account"] = account;
    frame["Password"] = password;
    return frame;
}

ClientOptions From(const std::string& address) {
    ClientOptions options = DefaultClientOptions();
    options.sourceAddress = address;
    return options;
}

// --- The policy ---------------------------------------------------------------------------------

// Failures a day old are forgotten: an address locked by twelve failures, one more failure a day
// later starts a new count (a lock again when the day has not quite passed); and the records
// past that are removed by the next sign-in, in a transaction of its own.
struct ForgetCase {
    const char* name;
    std::int64_t later;  // milliseconds after the twelfth failure
    const char* rightPassword;  // the closing answer to zhangsan's right password after the new failure
    Lines left;  // failures of two addresses that failed just before and just after the twelfth
};

void PrintTo(const ForgetCase& c, std::ostream* out) { *out << c.name; }

class Forgetting : public ::testing::TestWithParam<ForgetCase> {};

TEST_P(Forgetting, FailuresADayOldAreForgotten) {
    const ForgetCase& c = GetParam();
    constexpr std::int64_t kThen = 1741000000000;  // 2025-03-03, milliseconds since 1970
    std::atomic<std::int64_t> now{kThen};
    WorldOptions setup;
    setup.service.nowMs = [&now] { return now.load(); };
    World world(std::move(setup));
    world.Change([&](StoreTx& tx) {
        tx.SetFailures(FailureKey::Address, "127.0.0.1", LoginFailures{12, kThen, 0});
        tx.SetFailures(FailureKey::Address, "10.0.0.9", LoginFailures{5, kThen - 1, 0});
        tx.SetFailures(FailureKey::Address, "10.0.0.10", LoginFailures{5, kThen + 1, 0});
    });
    now = kThen + c.later;
    Client client(world.Port());
    client.Send(LoginFrame("lisi", "wrong"));
    EXPECT_EQ(client.ReadReply("Login").back(), kLoginFailed);
    Client again(world.Port());
    again.Send(LoginFrame("zhangsan", "secret"));
    EXPECT_EQ(Json::parse(again.ReadReply("Login").back()).value("Result", "login-failed"), c.rightPassword);
    EXPECT_EQ(world.Read([](StoreTx& tx) {
        Lines left;
        for (const char* address : {"10.0.0.9", "10.0.0.10"}) {
            left.push_back(std::string(address) + " " + std::to_string(tx.Failures(FailureKey::Address, address).failures));
        }
        return left;
    }),
              c.left);
}

const ForgetCase kForgetCases[] = {
    {"ADayToTheMillisecond", 86400000, "login-failed", {"10.0.0.9 0", "10.0.0.10 5"}},
    {"PastADay", 86400001, "OK", {"10.0.0.9 0", "10.0.0.10 5"}},
};
INSTANTIATE_TEST_SUITE_P(Throttle, Forgetting, ::testing::ValuesIn(kForgetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Guessing across connections and addresses ----------------------------------------------------

struct Guessers {
    std::atomic<bool> stop{false};
    std::atomic<int> answers{0};
    std::atomic<int> wrongAnswers{0};
    std::atomic<int> busy{0};
    std::vector<std::thread> threads;

    // count connections from 127.0.0.2 to 127.0.0.(1 + addresses), each guessing admin's
    // password and connecting again whenever the server closes it.
    Guessers(std::uint16_t port, int count, int addresses) {
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([this, port, i, addresses] {
                const std::string address = "127.0.0." + std::to_string(2 + i % addresses);
                int guess = 0;
                while (!stop) {
                    try {
                        Client client(port, From(address));
                        while (!stop) {
                            const auto reply = client.Request(LoginFrame("admin", "guess-" + std::to_string(guess++)));
                            ++answers;
                            const Json closing = Json::parse(reply.back());
                            if (closing.value("Code", "") == "busy") {
                                ++busy;
                            } else if (reply != Lines{kLoginFailed}) {
                                ++wrongAnswers;
                            }
                        }
                    } catch (const std::exception&) {
                        // Closed after five failures: connect again.
                    }
                }
            });
        }
    }

    ~Guessers() { Stop(); }

    void Stop() {
        stop = true;
        for (auto& thread : threads) {
            if (thread.joinable()) thread.join();
        }
    }
};

std::size_t Count(const Lines& log, const std::string& text, bool throttled) {
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos && (line.find("(throttled)") != std::string::npos) == throttled;
    }));
}

TEST(Guessing, TwentyConnectionsFromFiveAddressesAreSlowedWhileTheOwnerSignsIn) {
    World world;
    const auto started = SteadyClock::now();
    Guessers guessers(world.Port(), 20, 5);
    // Guessing is in full swing: most attempts are turned away unchecked.
    ASSERT_TRUE(world.WaitForLog(" admin Login login-failed ", 10s));
    const auto deadline = SteadyClock::now() + 10s;
    while (Count(world.LogLines(), " admin Login login-failed ", true) < 50 && SteadyClock::now() < deadline) {
        ASSERT_TRUE(world.WaitForLog("(throttled)", 1s));
    }
    // The owner, from an address that has not failed, signs in at the first try.
    Client owner(world.Port(), From("127.0.0.1"));
    EXPECT_EQ(owner.Request(LoginFrame("admin", "secret")),
              (Lines{R"({"Content":"LoginResult","Result":"OK","Account":"admin","UserName":"系统管理员","Super":"1"})"}));
    // Three seconds of guessing in all.
    while (SteadyClock::now() < started + 3s) {
        EXPECT_EQ(owner.Request(Json::parse(R"({"Content":"Ping"})")), (Lines{R"({"Content":"Pong"})"}));
    }
    guessers.Stop();
    EXPECT_EQ(guessers.wrongAnswers, 0);
    EXPECT_EQ(guessers.busy, 0);
    const Lines log = world.LogLines();
    // Checked: those that came at once from addresses that had not failed yet (at most one per
    // connection); after the owner's success, from addresses that all have failed, three, then
    // one a second later and one two seconds after that.
    const std::size_t checked = Count(log, " admin Login login-failed ", false);
    EXPECT_GE(checked, 3u);
    EXPECT_LE(checked, 20u + 3u + 2u);
    EXPECT_GT(guessers.answers, 100);
    // Failures are counted by address too, in the store.
    EXPECT_EQ(world.Read([](StoreTx& tx) {
        int counted = 0;
        for (int n = 2; n < 255; ++n) {
            if (tx.Failures(FailureKey::Address, "127.0.0." + std::to_string(n)).failures > 0) ++counted;
        }
        return Lines{std::to_string(counted)};
    }),
              (Lines{"5"}));
}

// "kind|key|failures" of the sign-in failures recorded for the world's accounts, "nobody" and
// the addresses 127.0.0.1 to 127.0.0.9, by kind and key.
Lines FailureRows(StoreTx& tx) {
    Lines lines;
    for (const char* account : {"admin", "lisi", "nobody", "wangwu", "zhangsan", "zhaoliu"}) {
        const LoginFailures failures = tx.Failures(FailureKey::Account, account);
        if (failures.failures > 0) lines.push_back(Row("account", account, failures.failures));
    }
    for (int n = 1; n <= 9; ++n) {
        const std::string address = "127.0.0." + std::to_string(n);
        const LoginFailures failures = tx.Failures(FailureKey::Address, address);
        if (failures.failures > 0) lines.push_back(Row("address", address, failures.failures));
    }
    return lines;
}

TEST(Guessing, AnUnknownNameIsCountedAndAnsweredAsAKnownOne) {
    World world;
    for (const char* account : {"admin", "nobody"}) {
        SCOPED_TRACE(account);
        Client client(world.Port(), From(std::string("127.0.0.") + (account[0] == 'a' ? "2" : "3")));
        for (int i = 0; i < 5; ++i) EXPECT_EQ(client.Request(LoginFrame(account, "wrong")), (Lines{kLoginFailed}));
        EXPECT_TRUE(client.WaitClosed());
    }
    EXPECT_EQ(world.Read(FailureRows),
              (Lines{"account|admin|3", "account|nobody|3", "address|127.0.0.2|3", "address|127.0.0.3|3"}));
    EXPECT_TRUE(world.WaitForLogLines(" admin Login login-failed ", 5));
    EXPECT_TRUE(world.WaitForLogLines(" nobody Login login-failed ", 5));
    const Lines log = world.LogLines();
    EXPECT_EQ(Count(log, " admin Login login-failed ", true), 2u);
    EXPECT_EQ(Count(log, " nobody Login login-failed ", true), 2u);
}

TEST(Guessing, ASuccessClearsTheAccountsCount) {
    World world;
    Client client(world.Port());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(client.Request(LoginFrame("lisi", "wrong")), (Lines{kLoginFailed}));
    client.Login("lisi", "secret");
    EXPECT_EQ(world.Read(FailureRows), (Lines{"address|127.0.0.1|2"}));
}

// --- Password checks apart from the other requests ------------------------------------------------

double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

TEST(HashingPool, PingStaysQuickWhileGuessersKeepTheChecksBusy) {
    WorldOptions setup;
    setup.storedCost = HashCost::Interactive;
    setup.currentCost = HashCost::Interactive;
    setup.service.throttle.freeFailures = 1000000;  // every guess is checked
    setup.service.throttle.lockFailures = 1000000;
    setup.server.maxWaitingSignIns = 4;
    World world(setup);
    auto me = world.SignIn("zhangsan");
    Guessers guessers(world.Port(), 20, 5);
    ASSERT_TRUE(world.WaitForLog(" admin Login login-failed ", 20s));
    std::vector<double> pings;
    for (int i = 0; i < 21; ++i) {
        const auto sent = SteadyClock::now();
        ASSERT_EQ(me->Request(Json::parse(R"({"Content":"Ping"})")), (Lines{R"({"Content":"Pong"})"}));
        pings.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - sent).count());
    }
    // And a request that needs the store, on the workers the checks no longer take.
    EXPECT_EQ(me->Request(Json::parse(R"({"Sender":"zhangsan","Content":"GetUserRole"})")),
              (Lines{R"({"Sender":"zhangsan","Content":"GetUserRole","Super":"0","1":"1"})"}));
    // Past the queue's bound a guess is turned away at once.
    const auto deadline = SteadyClock::now() + 20s;
    while (guessers.busy == 0 && SteadyClock::now() < deadline) std::this_thread::yield();
    guessers.Stop();
    EXPECT_LT(Median(pings), 10.0);
    EXPECT_GT(guessers.busy, 0);
    EXPECT_EQ(guessers.wrongAnswers, 0);
    EXPECT_TRUE(world.WaitForLog(" - Login busy "));
}

// --- A change of cost -------------------------------------------------------------------------------

// The decoy has the cost most stored hashes have, and follows it as hashes are replaced.
TEST(CostChange, TheDecoyFollowsTheCostMostHashesHave) {
    PasswordHasher hasher(HashCost::Min);
    EXPECT_EQ(hasher.DecoyCost(), "m=8,t=1");
    const PasswordHasher before(HashCost::Interactive);
    std::vector<std::string> stored;
    for (int i = 0; i < 3; ++i) stored.push_back(before.Hash("p" + std::to_string(i)));
    hasher.MatchDecoyTo(stored);
    EXPECT_EQ(hasher.DecoyCost(), "m=65536,t=2");
    hasher.Replaced(stored[0], hasher.Hash("p0"));
    EXPECT_EQ(hasher.DecoyCost(), "m=65536,t=2");
    hasher.Replaced(stored[1], hasher.Hash("p1"));
    EXPECT_EQ(hasher.DecoyCost(), "m=8,t=1");
    EXPECT_TRUE(hasher.NeedsRehash(stored[2]));
    EXPECT_FALSE(hasher.NeedsRehash(hasher.Hash("p2")));
}

double LoginMilliseconds(std::uint16_t port, const std::string& account) {
    Client client(port);
    client.Handshake();
    const auto sent = SteadyClock::now();
    const auto reply = client.Request(LoginFrame(account, "wrong"));
    const double taken = std::chrono::duration<double, std::milli>(SteadyClock::now() - sent).count();
    EXPECT_EQ(reply, (Lines{kLoginFailed}));
    return taken;
}

TEST(CostChange, UnknownAndKnownNamesTakeAlikeAndAHashIsRenewedAtItsNextSignIn) {
    WorldOptions setup;
    setup.storedCost = HashCost::Interactive;  // the hashes were made before the cost was lowered
    setup.currentCost = HashCost::Min;
    setup.service.throttle.freeFailures = 1000000;
    setup.service.throttle.lockFailures = 1000000;
    World world(setup);
    // Measured in pairs, one right after the other, so that a change in the machine's load
    // between samples falls on both of a pair.
    std::vector<double> ratios;
    std::vector<double> known;
    for (int i = 0; i < 11; ++i) {
        known.push_back(LoginMilliseconds(world.Port(), "zhangsan"));
        ratios.push_back(LoginMilliseconds(world.Port(), "nobody" + std::to_string(i)) / known.back());
    }
    const double ratio = Median(ratios);
    // Without a decoy at the stored cost an unknown name answers in a small fraction of the
    // time; the bounds leave room for a shared machine's swings (1.37 was seen under load).
    EXPECT_GE(ratio, 0.6) << "unknown/known " << ratio << ", known " << Median(known) << " ms";
    EXPECT_LE(ratio, 1.75) << "unknown/known " << ratio << ", known " << Median(known) << " ms";

    // "account|the hash's algorithm, version and cost" of lisi and zhangsan.
    const auto hashes = [](StoreTx& tx) {
        Lines lines;
        for (const char* account : {"lisi", "zhangsan"}) {
            const std::string hash = tx.PasswordHash(account).value_or("");
            const std::size_t end = hash.find('$', 15);
            lines.push_back(Row(account, hash.substr(0, end == std::string::npos ? hash.size() : end + 1)));
        }
        return lines;
    };
    EXPECT_EQ(world.Read(hashes), (Lines{"lisi|$argon2id$v=19$m=65536,t=2,p=1$", "zhangsan|$argon2id$v=19$m=65536,t=2,p=1$"}));
    world.SignIn("zhangsan");
    EXPECT_EQ(world.Read(hashes), (Lines{"lisi|$argon2id$v=19$m=65536,t=2,p=1$", "zhangsan|$argon2id$v=19$m=8,t=1,p=1$"}));
    // The new hash signs in as the old one did.
    EXPECT_NO_THROW(world.SignIn("zhangsan"));
}

}  // namespace
