// Signing in from one address many people share (an office's NAT, a VPN, the balancer): a
// colleague's typos never refuse another's correct password, a success clears what its client
// caused, a burst from a fresh address is checked no more than three at a time, an account whose
// strangers used up its budget stays locked to further fresh addresses, the owner may sign in on
// several connections at once, and a login turned away "busy" is counted nowhere.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

const char* const kLoginFailed =
    R"({"Content":"Error","Request":"Login","Code":"login-failed","Message":"account or password is wrong"})";
const char* const kLisiIn = R"({"Content":"LoginResult","Result":"OK","Account":"lisi","UserName":"李四","Super":"0"})";
const char* const kZhangsanIn =
    R"({"Content":"LoginResult","Result":"OK","Account":"zhangsan","UserName":"张三","Super":"0"})";
const char* const kOffice = "127.0.0.5";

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

// The service's clock for the sign-in counts, moved by the test.
struct TestClock {
    std::atomic<std::int64_t> ms{1741944600000};  // 2025-03-14 09:30:00 UTC
    void Advance(std::int64_t by) { ms += by; }
};

// Checks at the default cost take a while, so that attempts sent at once are under way together.
WorldOptions ClockedWorld(TestClock& clock, HashCost cost = HashCost::Min) {
    WorldOptions setup;
    setup.storedCost = cost;
    setup.service.nowMs = [&clock] { return clock.ms.load(); };
    return setup;
}

// One login on a connection of its own; the closing frame.
std::string LoginOnce(std::uint16_t port, const std::string& address, const std::string& account,
                      const std::string& password) {
    Client client(port, From(address));
    return client.Request(LoginFrame(account, password)).back();
}

std::size_t Checked(const Lines& log, const std::string& account) {
    const std::string text = " " + account + " Login login-failed ";
    std::size_t count = 0;
    for (const std::string& line : log) {
        if (line.find(text) != std::string::npos && line.find("(throttled)") == std::string::npos) ++count;
    }
    return count;
}

// --- The office: colleagues behind one address ------------------------------------------------------

struct Typo {
    const char* account;
    std::int64_t afterMs;  // the clock moves on this much before the attempt
};

struct OfficeCase {
    const char* name;
    std::vector<Typo> typos;    // wrong passwords from the office, one connection each
    std::int64_t laterMs;       // then the clock moves on this much
    const char* account;        // and this colleague signs in from the office
    const char* expected;       // the closing frame
};

void PrintTo(const OfficeCase& c, std::ostream* out) { *out << c.name; }

class Office : public ::testing::TestWithParam<OfficeCase> {};

TEST_P(Office, AColleaguesTyposNeverRefuseACorrectPassword) {
    const OfficeCase& c = GetParam();
    TestClock clock;
    World world(ClockedWorld(clock));
    for (const Typo& typo : c.typos) {
        clock.Advance(typo.afterMs);
        EXPECT_EQ(LoginOnce(world.Port(), kOffice, typo.account, "wrong"), kLoginFailed);
    }
    clock.Advance(c.laterMs);
    EXPECT_EQ(LoginOnce(world.Port(), kOffice, c.account, "secret"), c.expected);
}

// Sixteen minutes apart, every attempt is checked (the lock is fifteen).
std::vector<Typo> Spaced(const char* account, int count) {
    return std::vector<Typo>(static_cast<std::size_t>(count), Typo{account, 16 * 60 * 1000});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Office,
    ::testing::Values(
        OfficeCase{"ThreeTyposOfAColleague", {{"zhangsan", 0}, {"zhangsan", 0}, {"zhangsan", 0}}, 0, "lisi", kLisiIn},
        OfficeCase{"TenTyposOfAColleague", Spaced("zhangsan", 10), 0, "lisi", kLisiIn},
        OfficeCase{"TenTyposOfAColleagueTwoMinutesBefore", Spaced("zhangsan", 10), 120 * 1000, "lisi", kLisiIn},
        OfficeCase{"TyposOfANameThatIsNoAccount", Spaced("nobody", 12), 0, "lisi", kLisiIn},
        OfficeCase{"TyposOfSeveralColleagues",
                   {{"zhangsan", 0}, {"wangwu", 0}, {"zhaoliu", 0}, {"admin", 0}, {"wangwu", 0}}, 0, "lisi", kLisiIn},
        // The typist's own count still holds it back: three typos, then a wait.
        OfficeCase{"TheTypistWaitsAfterThreeTypos", {{"zhangsan", 0}, {"zhangsan", 0}, {"zhangsan", 0}}, 0, "zhangsan",
                   kLoginFailed},
        OfficeCase{"TheTypistAfterItsWait", {{"zhangsan", 0}, {"zhangsan", 0}, {"zhangsan", 0}}, 1000, "zhangsan",
                   kZhangsanIn}),
    [](const ::testing::TestParamInfo<OfficeCase>& info) { return std::string(info.param.name); });

// "kind|key|failures" of the counts for the world's accounts, "nobody" and the office.
Lines OfficeCounts(StoreTx& tx) {
    Lines lines;
    for (const char* account : {"admin", "lisi", "nobody", "wangwu", "zhangsan", "zhaoliu"}) {
        const LoginFailures failures = tx.Failures(FailureKey::Account, account);
        if (failures.failures > 0) lines.push_back(Row("account", account, failures.failures));
    }
    const LoginFailures office = tx.Failures(FailureKey::Address, kOffice);
    if (office.failures > 0) lines.push_back(Row("address", kOffice, office.failures));
    return lines;
}

TEST(OfficeCounts, ASuccessClearsWhatItsClientCausedAndNothingElse) {
    TestClock clock;
    World world(ClockedWorld(clock));
    for (const char* account : {"zhangsan", "wangwu", "zhangsan"}) {
        EXPECT_EQ(LoginOnce(world.Port(), kOffice, account, "wrong"), kLoginFailed);
    }
    EXPECT_EQ(world.Read(OfficeCounts),
              (Lines{"account|wangwu|1", "account|zhangsan|2", "address|127.0.0.5|3"}));
    EXPECT_EQ(LoginOnce(world.Port(), kOffice, "zhangsan", "secret"), kZhangsanIn);
    // wangwu's typo stays, on its account and on the office.
    EXPECT_EQ(world.Read(OfficeCounts), (Lines{"account|wangwu|1", "address|127.0.0.5|1"}));
}

// --- Bursts from fresh addresses -----------------------------------------------------------------------

TEST(FreshAddresses, ABurstForOneAccountFromOneAddressIsCheckedThreeAtATime) {
    TestClock clock;  // stands still: no wait ends during the burst
    World world(ClockedWorld(clock, HashCost::Interactive));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 32; ++i) {
        clients.push_back(std::make_unique<Client>(world.Port(), From("127.0.0.7")));
        clients.back()->Handshake();
    }
    for (auto& client : clients) client->Send(LoginFrame("admin", "guess"));
    for (auto& client : clients) EXPECT_EQ(client->ReadReply("Login"), (Lines{kLoginFailed}));
    ASSERT_TRUE(world.WaitForLogLines(" admin Login login-failed ", 32));
    EXPECT_EQ(Checked(world.LogLines(), "admin"), 3u);
}

TEST(FreshAddresses, ALockedAccountChecksNoGuessFromAddressesThatNeverSignedInToIt) {
    TestClock clock;
    World world(ClockedWorld(clock));
    // Ten failures from one address, each checked: the account is locked to strangers.
    for (int i = 0; i < 10; ++i) {
        clock.Advance(i < 3 ? 0 : 10 * 60 * 1000);
        EXPECT_EQ(LoginOnce(world.Port(), "127.0.0.8", "admin", "guess"), kLoginFailed);
    }
    ASSERT_TRUE(world.WaitForLogLines(" admin Login login-failed ", 10));
    ASSERT_EQ(Checked(world.LogLines(), "admin"), 10u);
    for (int i = 1; i <= 200; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(LoginOnce(world.Port(), "127.0.1." + std::to_string(i), "admin", "guess"), kLoginFailed);
    }
    ASSERT_TRUE(world.WaitForLogLines(" admin Login login-failed ", 210));
    EXPECT_EQ(Checked(world.LogLines(), "admin"), 10u);
}

// --- The owner on several connections ---------------------------------------------------------------------

TEST(Owner, SignsInOnThreeConnectionsAtOnceWhileGuessersHoldTheAccountLocked) {
    TestClock clock;
    World world(ClockedWorld(clock, HashCost::Interactive));
    // The owner has signed in from its address before; then guessers lock the account.
    EXPECT_EQ(LoginOnce(world.Port(), "127.0.0.9", "lisi", "secret"), kLisiIn);
    for (int i = 0; i < 10; ++i) {
        clock.Advance(i < 3 ? 0 : 10 * 60 * 1000);
        EXPECT_EQ(LoginOnce(world.Port(), "127.0.0.8", "lisi", "guess"), kLoginFailed);
    }
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<Client>(world.Port(), From("127.0.0.9")));
        clients.back()->Handshake();
    }
    for (auto& client : clients) client->Send(LoginFrame("lisi", "secret"));
    for (auto& client : clients) EXPECT_EQ(client->ReadReply("Login"), (Lines{kLisiIn}));
}

// --- A login the server is too busy to check ----------------------------------------------------------------

TEST(Busy, ALoginAnsweredBusyIsCountedNowhere) {
    WorldOptions setup;
    setup.storedCost = HashCost::Interactive;  // a check takes a while: the others find the pool full
    setup.server.hashingThreads = 1;
    setup.server.maxWaitingSignIns = 0;
    World world(setup);
    const char* const accounts[] = {"admin", "lisi", "wangwu", "zhangsan", "zhaoliu"};
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<Client>(world.Port(), From("127.0.2." + std::to_string(i + 1))));
        clients.back()->Handshake();
    }
    for (int i = 0; i < 5; ++i) clients[static_cast<std::size_t>(i)]->Send(LoginFrame(accounts[i], "wrong"));
    int busy = 0;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(accounts[i]);
        const Json closing = Json::parse(clients[static_cast<std::size_t>(i)]->ReadReply("Login").back());
        const bool wasBusy = closing.value("Code", "") == "busy";
        busy += wasBusy ? 1 : 0;
        const std::string address = "127.0.2." + std::to_string(i + 1);
        const Lines counts = world.Read([&](StoreTx& tx) {
            return Lines{Row(tx.Failures(FailureKey::Account, accounts[i]).failures,
                             tx.Failures(FailureKey::Address, address).failures)};
        });
        EXPECT_EQ(counts, (Lines{wasBusy ? "0|0" : "1|1"}));
    }
    // One check at a time and none waiting: five at once leave some busy.
    EXPECT_GT(busy, 0);
}

}  // namespace
