// Sign-in benchmark: an office behind one address. A server on a fresh database of colleagues
// (hashes at the cost given); each colleague signs in once from the office's address, starting
// at a random moment of the first seconds and trying again 4 to 6 s after a refusal, while one
// of them keeps mistyping another account's password from the same address. Prints how many got
// in and how long each took from its first attempt (median, p90, max).
//
//   build/server/server/plexaro-server-bench-office [--colleagues 200] [--spread 5]
//       [--cost interactive] [--hashing N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Client.h"
#include "Clock.h"
#include "Log.h"
#include "Server.h"
#include "Service.h"
#include "SqliteStore.h"
#include "TempDir.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;
using Steady = std::chrono::steady_clock;

namespace {

double Milliseconds(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

Json LoginFrame(const std::string& account, const std::string& password) {
    Json frame = Json::object();
    frame["Content"] = "Login";
    frame["Account"] = account;
    frame["Password"] = password;
    return frame;
}

const char* const kOffice = "127.0.0.5";

}  // namespace

int main(int argc, char** argv) {
    int colleagues = 200;
    int spread = 5;
    HashCost cost = HashCost::Interactive;
    unsigned hashing = ServerOptions{}.hashingThreads;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--colleagues") colleagues = std::stoi(value);
        if (option == "--spread") spread = std::stoi(value);
        if (option == "--hashing") hashing = static_cast<unsigned>(std::stoi(value));
        if (option == "--cost" && !ParseHashCost(value, cost)) return 2;
    }
    TempDir dir;
    PasswordHasher hasher(cost);
    SqliteStore store(dir.File("bench.db"), 4);
    const std::string hash = hasher.Hash("office-secret");
    store.Transact(Store::Mode::Write, [&](StoreTx& tx) {
        for (int i = 0; i <= colleagues; ++i) {
            const std::string account = "u" + std::to_string(i);
            tx.AddUser(NewUser{User{account, account, false}, std::nullopt, hash});
        }
    });
    Log log(-1);
    Service service(store, hasher, SystemNow);
    ServerOptions options;
    options.port = 0;
    options.hashingThreads = hashing;
    Server server(service, log, options);
    std::thread loop([&] { server.Run(); });

    std::atomic<bool> stop{false};
    // The mistyper: u0's colleague typing a wrong password for u0, again and again.
    std::atomic<long> typos{0};
    std::thread mistyper([&] {
        ClientOptions from;
        from.sourceAddress = kOffice;
        while (!stop) {
            try {
                Client client(server.Port(), from);
                while (!stop) {
                    client.Request(LoginFrame("u0", "typo"));
                    ++typos;
                }
            } catch (const std::exception&) {
                // Closed after five failures: connect again.
            }
        }
    });
    const auto start = Steady::now();
    std::mutex mutex;
    std::vector<double> taken;  // ms from a colleague's first attempt to its success
    std::atomic<long> refused{0};
    std::atomic<long> busy{0};
    std::vector<std::thread> threads;
    for (int c = 1; c <= colleagues; ++c) {
        threads.emplace_back([&, c] {
            std::mt19937 random(static_cast<unsigned>(c));
            std::this_thread::sleep_until(start + std::chrono::milliseconds(random() % (spread * 1000)));
            const auto first = Steady::now();
            ClientOptions from;
            from.sourceAddress = kOffice;
            while (!stop) {
                try {
                    Client client(server.Port(), from);
                    const Json closing =
                        Json::parse(client.Request(LoginFrame("u" + std::to_string(c), "office-secret"), std::chrono::seconds(30)).back());
                    if (closing.value("Content", "") == "LoginResult") {
                        std::lock_guard lock(mutex);
                        taken.push_back(Milliseconds(Steady::now() - first));
                        return;
                    }
                    if (closing.value("Code", "") == "busy") ++busy;
                } catch (const std::exception&) {
                }
                ++refused;
                std::this_thread::sleep_for(std::chrono::milliseconds(4000 + random() % 2000));
            }
        });
    }
    // Every colleague in, or a minute gone.
    const auto deadline = start + std::chrono::seconds(60);
    while (Steady::now() < deadline) {
        {
            std::lock_guard lock(mutex);
            if (static_cast<int>(taken.size()) == colleagues) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    for (auto& thread : threads) thread.join();
    mistyper.join();
    server.Stop();
    loop.join();

    std::sort(taken.begin(), taken.end());
    const auto at = [&](double q) { return taken.empty() ? 0.0 : taken[static_cast<std::size_t>(q * (taken.size() - 1))]; };
    std::printf("%d colleagues from one address over %d s, cost %s, %u hashing threads, %ld typos meanwhile\n",
                colleagues, spread, cost == HashCost::Min ? "min" : cost == HashCost::Interactive ? "interactive" : "moderate",
                hashing, typos.load());
    std::printf("in: %zu of %d; refused attempts %ld (busy %ld); ms to get in: median %.0f, p90 %.0f, max %.0f\n",
                taken.size(), colleagues, refused.load(), busy.load(), at(0.5), at(0.9), at(1.0));
    return static_cast<int>(taken.size()) == colleagues ? 0 : 1;
}
