// Signing in under attack: failures counted per account name and client address across
// connections (a wait that doubles, then a lock the owner gets past from a clean address, the
// same answer throughout); password checks on a pool of their own, so "Ping" stays quick and a
// full queue answers "busy"; and after a change of cost a wrong password takes as long for an
// unknown name as for a known one, the known one's hash being replaced at its next sign-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "Program.h"
#include "TestStore.h"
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

TEST(Throttle, TheWaitDoublesAfterThreeFailuresAndTenLockForAQuarterOfAnHour) {
    const ThrottlePolicy policy;
    const std::int64_t expected[] = {0, 0, 0, 2000, 3000, 5000, 9000, 17000, 33000, 65000, 901000, 901000};
    for (int failures = 0; failures < 12; ++failures) {
        SCOPED_TRACE(failures);
        EXPECT_EQ(NextAttempt(LoginFailures{failures, 1000, 0}, 0, policy), expected[failures]);
    }
}

struct JudgeCase {
    const char* name;
    SignInCounts counts;
    std::int64_t nowMs;
    bool checked;
    bool underWay;
    std::int64_t delayMs;
};

void PrintTo(const JudgeCase& c, std::ostream* out) { *out << c.name; }

class Judging : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(Judging, GoesByTheClientTheAccountForStrangersAndDelaysByTheAddress) {
    const JudgeCase& c = GetParam();
    const SignInVerdict verdict = Judge(c.counts, c.nowMs, ThrottlePolicy{});
    EXPECT_EQ(verdict.checked, c.checked);
    EXPECT_EQ(verdict.underWay, c.underWay);
    EXPECT_EQ(verdict.delayMs, c.delayMs);
}

const LoginFailures kLocked{10, 1000, 0};
const LoginFailures kClean{};

INSTANTIATE_TEST_SUITE_P(
    Cases, Judging,
    ::testing::Values(
        JudgeCase{"ALockedAccountToAStranger", {kClean, kLocked, kClean, false}, 2000, false, false, 0},
        JudgeCase{"ALockedAccountFromWhereItSignedInBefore", {kClean, kLocked, kClean, true}, 2000, true, false, 0},
        JudgeCase{"ALockedAccountOnceItsLockIsOver", {kClean, kLocked, kClean, false}, 901000, true, false, 0},
        JudgeCase{"AWaitingClientFromWhereItSignedInBefore", {{4, 1000, 0}, kClean, kClean, true}, 2999, false, false, 0},
        JudgeCase{"AWaitingClientAtTheEndOfItsWait", {{4, 1000, 0}, kClean, kClean, true}, 3000, true, false, 0},
        JudgeCase{"AThirdAttemptUnderWayForAStranger", {kClean, {0, 1000, 2}, kClean, false}, 1000, true, false, 0},
        JudgeCase{"AFourthWaitsForThoseUnderWay", {kClean, {0, 1000, 3}, kClean, false}, 5000, false, true, 0},
        JudgeCase{"ButNotWhenFailuresHoldItBackAnyway", {kClean, {3, 1000, 1}, kClean, false}, 1500, false, false, 0},
        JudgeCase{"AClientsAttemptsUnderWayDoNotCount", {{0, 1000, 8}, kClean, kClean, true}, 5000, true, false, 0},
        JudgeCase{"AnAddressWithFailuresDelaysAStranger", {kClean, kClean, {3, 1000, 0}, false}, 1500, true, false, 250},
        JudgeCase{"ByWhatIsLeftOfItsWait", {kClean, kClean, {3, 1000, 0}, false}, 1900, true, false, 100},
        JudgeCase{"NeverRefusesOnItsOwn", {kClean, kClean, {12, 1000, 0}, false}, 1000, true, false, 250},
        JudgeCase{"NorDelaysAnAccountThatSignedInFromThere", {kClean, kClean, {12, 1000, 0}, true}, 1000, true, false, 0},
        JudgeCase{"NorDelaysBeforeItsThirdFailure", {kClean, kClean, {2, 1000, 0}, false}, 1000, true, false, 0}),
    [](const ::testing::TestParamInfo<JudgeCase>& info) { return std::string(info.param.name); });

TEST(Throttle, AnAddressIsCountedByItselfOrByItsSlash64) {
    const std::pair<const char*, const char*> cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"::ffff:10.1.2.3", "10.1.2.3"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"not an address", "not an address"},
    };
    for (const auto& [address, key] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(AddressKey(address), key);
    }
    EXPECT_EQ(ClientKey("2001:db8:1:2::/64", "lisi"), "2001:db8:1:2::/64 lisi");
}

// Failures a day old are forgotten: zhangsan locked at an address by twelve failures, one more
// failure a day later starts a new count (a lock again when the day has not quite passed); and
// the records past that are removed by the next sign-in, in a transaction of its own.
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
        tx.SetFailures(FailureKey::Client, ClientKey("127.0.0.1", "zhangsan"), LoginFailures{12, kThen, 0});
        tx.SetFailures(FailureKey::Address, "10.0.0.9", LoginFailures{5, kThen - 1, 0});
        tx.SetFailures(FailureKey::Address, "10.0.0.10", LoginFailures{5, kThen + 1, 0});
    });
    now = kThen + c.later;
    Client client(world.Port());
    client.Send(LoginFrame("zhangsan", "wrong"));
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
    // The owner has signed in from its address before.
    Client owner(world.Port(), From("127.0.0.1"));
    owner.Login("admin", "secret");
    const auto started = SteadyClock::now();
    Guessers guessers(world.Port(), 20, 5);
    // Guessing is in full swing: most attempts are turned away unchecked.
    ASSERT_TRUE(world.WaitForLog(" admin Login login-failed ", 10s));
    const auto deadline = SteadyClock::now() + 10s;
    while (Count(world.LogLines(), " admin Login login-failed ", true) < 50 && SteadyClock::now() < deadline) {
        ASSERT_TRUE(world.WaitForLog("(throttled)", 1s));
    }
    // The owner, from where it signed in before, signs in at the first try.
    Client again(world.Port(), From("127.0.0.1"));
    EXPECT_EQ(again.Request(LoginFrame("admin", "secret")),
              (Lines{R"({"Content":"LoginResult","Result":"OK","Account":"admin","UserName":"系统管理员","Super":"1"})"}));
    // Three seconds of guessing in all.
    while (SteadyClock::now() < started + 3s) {
        EXPECT_EQ(owner.Request(Json::parse(R"({"Content":"Ping"})")), (Lines{R"({"Content":"Pong"})"}));
    }
    guessers.Stop();
    EXPECT_EQ(guessers.wrongAnswers, 0);
    EXPECT_EQ(guessers.busy, 0);
    const Lines log = world.LogLines();
    // Checked, from addresses that never signed in to the account: three (at once, or one after
    // the other), then one a second after the last failure and one two seconds after that.
    const std::size_t checked = Count(log, " admin Login login-failed ", false);
    EXPECT_GE(checked, 3u);
    EXPECT_LE(checked, 3u + 2u);
    EXPECT_GT(guessers.answers, 100);
    // Failures are counted by address too, in the store: on the addresses of the checked ones.
    const Lines counted = world.Read([](StoreTx& tx) {
        int addresses = 0;
        int failures = 0;
        for (int n = 2; n < 255; ++n) {
            const int here = tx.Failures(FailureKey::Address, "127.0.0." + std::to_string(n)).failures;
            addresses += here > 0 ? 1 : 0;
            failures += here;
        }
        return Lines{std::to_string(addresses), std::to_string(failures)};
    });
    EXPECT_GE(std::stoi(counted[0]), 1);
    EXPECT_LE(std::stoi(counted[0]), 5);
    EXPECT_EQ(counted[1], std::to_string(checked));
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

TEST(Guessing, ASuccessClearsWhatItsClientCaused) {
    World world;
    Client client(world.Port());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(client.Request(LoginFrame("lisi", "wrong")), (Lines{kLoginFailed}));
    EXPECT_EQ(world.Read(FailureRows), (Lines{"account|lisi|2", "address|127.0.0.1|2"}));
    client.Login("lisi", "secret");
    EXPECT_EQ(world.Read(FailureRows), (Lines{}));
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

// --- Password copies ---------------------------------------------------------------------------

// True when a writable mapping of process pid holds text anywhere.
bool MemoryHolds(pid_t pid, const std::string& text) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const int memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (!maps || memory < 0) throw std::runtime_error("cannot read the server's memory");
    constexpr std::size_t kPiece = 1 << 20;
    std::string piece(kPiece + text.size(), '\0');
    bool found = false;
    std::string line;
    while (!found && std::getline(maps, line)) {
        unsigned long start = 0;
        unsigned long end = 0;
        char rights[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, rights) != 3 || rights[0] != 'r' || rights[1] != 'w') {
            continue;
        }
        // Pieces overlap by the text's length, so that one cut between two is still found.
        for (unsigned long at = start; !found && at < end; at += kPiece) {
            const std::size_t want = static_cast<std::size_t>(std::min<unsigned long>(end - at, piece.size()));
            const ssize_t got = ::pread(memory, piece.data(), want, static_cast<off_t>(at));
            if (got <= 0) break;
            found = std::string_view(piece.data(), static_cast<std::size_t>(got)).find(text) != std::string_view::npos;
        }
    }
    ::close(memory);
    return found;
}

TEST(PasswordCopies, ALoginsPasswordIsNowhereInTheServersMemoryOnceItsConnectionHasGone) {
    SkipUnlessSqlite("the server program on a database file");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Their allocators keep freed blocks (and their shadow maps terabytes): nothing to read here.
    GTEST_SKIP() << "a sanitizer build";
#endif
    TempDir dir;
    Program server({"--db", dir.File("groups.db"), "--listen", "127.0.0.1:0", "--pwhash-cost", "min", "--seed-demo"});
    const std::uint16_t port = server.WaitListening();
    // A short frame (one that "Ping" is looked for in) and a long one; a wrong password and a
    // right one made for the test.
    const std::string wrong = "Kp9-unmistakable-Vx42-wrong";
    {
        Client client(port);
        EXPECT_EQ(client.Request(LoginFrame("lisi", wrong)), (Lines{kLoginFailed}));
        Json padded = LoginFrame("lisi", wrong + "-" + std::string(300, 'p'));
        EXPECT_EQ(client.Request(padded), (Lines{kLoginFailed}));
    }
    ASSERT_TRUE(server.WaitForLine(" lisi Login login-failed "));
    // Its connection closes on the server's side a moment after the client's.
    const auto deadline = SteadyClock::now() + 5s;
    bool held = MemoryHolds(server.Pid(), wrong);
    while (held && SteadyClock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        held = MemoryHolds(server.Pid(), wrong);
    }
    EXPECT_FALSE(held);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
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
