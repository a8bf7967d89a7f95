// Sign-in benchmark: a server on a fresh demo database (hashes at the cost given), guessers
// trying admin's password from several connections and loopback addresses, and meanwhile a
// signed-in client sending "Ping" and the owner signing in from a clean address. Prints how
// many guesses were checked and answered per second, the Ping latencies and the owner's time.
//
//   build/server/server/plexaro-server-bench-guessing [--guessers 20] [--addresses 5]
//       [--seconds 5] [--cost interactive] [--unthrottled]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Client.h"
#include "Clock.h"
#include "Log.h"
#include "Seed.h"
#include "Server.h"
#include "Service.h"
#include "SqliteStore.h"
#include "TempDir.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;
using Steady = std::chrono::steady_clock;

namespace {

double Milliseconds(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Used for the guesses and for the owner alike, so both send the same kind of frame and the caller
// can read the closing answer itself.
Json LoginFrame(const std::string& account, const std::string& password) {
    Json frame = Json::object();
    frame["Content"] = "Login";
    frame["Account"] = account;
    frame["Password"] = password;
    return frame;
}

}  // namespace

int main(int argc, char** argv) {
    int guessers = 20;
    int addresses = 5;
    int seconds = 5;
    HashCost cost = HashCost::Interactive;
    bool unthrottled = false;
    // Steps by one because --unthrottled stands alone; the other options take their value with the
    // extra increment below.
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--unthrottled") {
            unthrottled = true;
            continue;
        }
        if (i + 1 >= argc) break;
        const std::string value = argv[++i];
        if (option == "--guessers") guessers = std::stoi(value);
        // At least 1 keeps the modulo below from dividing by zero; at most 200 keeps the last
        // number of the source address at 201 or less.
        if (option == "--addresses") addresses = std::clamp(std::stoi(value), 1, 200);
        if (option == "--seconds") seconds = std::stoi(value);
        if (option == "--cost" && !ParseHashCost(value, cost)) return 2;
    }
    TempDir dir;
    PasswordHasher hasher(cost);
    SqliteStore store(dir.File("bench.db"), 4);
    SeedDemo(store, hasher, "plexaro-demo");
    std::atomic<long> checked{0};
    std::atomic<long> throttled{0};
    // Counts from the server's own log lines, since these tell a password that was checked from
    // one turned away before the check. The counters are atomic because guesses are handled while
    // the main thread works.
    Log log([&](const std::string& line) {
        if (line.find(" admin Login login-failed ") == std::string::npos) return;
        ++(line.find("(throttled)") == std::string::npos ? checked : throttled);
    });
    ServiceOptions serviceOptions;
    if (unthrottled) {
        // About a billion failures, out of reach in a run, so only the cost of checking limits the
        // guesses.
        serviceOptions.throttle.freeFailures = 1 << 30;
        serviceOptions.throttle.lockFailures = 1 << 30;
    }
    Service service(store, hasher, SystemNow, serviceOptions);
    ServerOptions options;
    options.port = 0;
    Server server(service, log, options);
    // The server shares this process with the guessers, so they compete for the same cores and the
    // rates include the clients' work.
    std::thread loop([&] { server.Run(); });

    // Connected and signed in before the guessers start, so only its pings meet the load.
    Client me(server.Port());
    me.Login("zhangsan", "plexaro-demo");
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    std::atomic<long> busy{0};
    std::vector<std::thread> threads;
    for (int g = 0; g < guessers; ++g) {
        threads.emplace_back([&, g] {
            ClientOptions from;
            // 20 guessers on 5 addresses are 4 to each, with last numbers 2 to 6. Number 1 is left
            // for the owner.
            from.sourceAddress = "127.0.0." + std::to_string(2 + g % addresses);
            // Kept outside the reconnect loop, so a new connection goes on with the next password.
            // Every guesser counts from 0, so they try the same ones.
            int guess = 0;
            while (!stop) {
                try {
                    Client client(server.Port(), from);
                    while (!stop) {
                        const Json closing =
                            Json::parse(client.Request(LoginFrame("admin", "guess-" + std::to_string(guess++))).back());
                        // Counts every answer, the busy and throttled ones too, so the printed
                        // rates overlap and do not add up.
                        ++answered;
                        if (closing.value("Code", "") == "busy") ++busy;
                    }
                } catch (const std::exception&) {
                    // Closed after five failures: connect again.
                }
            }
        });
    }
    const auto start = Steady::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // guessing in full swing
    std::vector<double> pings;
    // -1 means not tried yet, 1e9 refused, anything else the time in milliseconds.
    double owner = -1;
    while (Steady::now() < start + std::chrono::seconds(seconds)) {
        const auto sent = Steady::now();
        me.Request(Json::parse(R"({"Content":"Ping"})"));
        pings.push_back(Milliseconds(Steady::now() - sent));
        // Tried once, about halfway. The halving is in whole seconds: 5 gives 2, so the attempt
        // comes after 2 s.
        if (owner < 0 && Steady::now() > start + std::chrono::seconds(seconds) / 2) {
            ClientOptions clean;
            clean.sourceAddress = "127.0.0.1";
            Client client(server.Port(), clean);
            const auto signing = Steady::now();
            const bool ok = Json::parse(client.Request(LoginFrame("admin", "plexaro-demo")).back())
                                .value("Content", "") == "LoginResult";
            owner = ok ? Milliseconds(Steady::now() - signing) : 1e9;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double elapsed = std::chrono::duration<double>(Steady::now() - start).count();
    // The order matters: the guessers finish while the server still answers them, and the server
    // is stopped before its thread is joined, or that join would not return.
    stop = true;
    for (auto& thread : threads) thread.join();
    server.Stop();
    loop.join();

    std::sort(pings.begin(), pings.end());
    // Rounds the index down: of 400 sorted pings, 0.5 takes index 199, 0.99 takes 395 and 1.0 the
    // last. With no pings it gives 0.
    const auto at = [&](double q) { return pings.empty() ? 0.0 : pings[static_cast<std::size_t>(q * (pings.size() - 1))]; };
    std::printf("%d guessers from %d addresses for %.1f s, cost %s%s\n", guessers, addresses, elapsed,
                cost == HashCost::Min ? "min" : cost == HashCost::Interactive ? "interactive" : "moderate",
                unthrottled ? ", no failure counts" : "");
    std::printf("guesses checked %.1f/s, turned away unchecked %.0f/s, busy %.0f/s, answered %.0f/s\n",
                static_cast<double>(checked) / elapsed, static_cast<double>(throttled) / elapsed,
                static_cast<double>(busy) / elapsed, static_cast<double>(answered) / elapsed);
    std::printf("Ping ms: median %.2f, p99 %.2f, max %.2f (%zu pings)\n", at(0.5), at(0.99), at(1.0), pings.size());
    std::printf("the owner signed in from a clean address in %.1f ms\n", owner);
    // Success means the owner got in during the attack; a refusal, or a run too short for the
    // attempt, gives 1.
    return owner >= 0 && owner < 1e9 ? 0 : 1;
}
