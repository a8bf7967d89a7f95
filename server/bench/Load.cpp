// Load benchmark: a server on a fresh demo database, N connections sending M requests each at
// once (reads and writes mixed), every answer checked. Prints the throughput and latencies.
//
//   build/server/server/plexaro-server-bench [--connections 50] [--requests 1000] [--workers 4]
//                                            [--writes-only 1]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>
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

// Every request a change (--writes-only 1), otherwise one in five.
bool writesOnly = false;

// One in five requests is a change (committed with a full sync before its answer).
Json RequestFor(int connection, int index) {
    // All connections share this one account; even ones work on group 1, odd ones on group 2.
    const std::string account = "zhangsan";
    const std::string group = connection % 2 == 0 ? "1" : "2";
    Json frame = Json::object();
    frame["Sender"] = account;
    // Indexes 4, 9, 14 and so on reach the default branch, the change: 200 of 1000 requests. With
    // writesOnly the selector is fixed at 4, so each request goes there.
    switch (writesOnly ? 4 : index % 5) {
        case 0:
            frame["Content"] = "GetInfo";
            frame["groupID"] = group;
            frame["Aciton"] = "1001";
            frame["GroupName"] = "";
            break;
        case 1:
            frame["Content"] = "GetInfo";
            frame["groupID"] = group;
            frame["Aciton"] = "1002";
            frame["GroupName"] = "";
            break;
        case 2:
            frame["Content"] = "GetUserRole";
            break;
        case 3:
            frame["Content"] = "GetInfo";
            frame["groupID"] = group;
            frame["Aciton"] = "1003";
            frame["GroupName"] = "";
            break;
        default:
            frame["Content"] = "SetShareInfo";
            frame["GroupID"] = group;
            frame["GroupName"] = "";
            // The size follows the index, so successive changes from one connection differ: index
            // 4 sends 2052, index 9 sends 2057.
            frame["ShareSize"] = std::to_string(2048 + index);
            frame["UsedSize"] = "0";
            frame["SpaceLeft"] = "0";
            frame["FileSize"] = "20";
            frame["LimitType"] = "doc";
            break;
    }
    return frame;
}

// Signs in as a host does: a "busy" answer (too many password checks waiting, or the server
// full) is tried again shortly, at most for a minute.
void SignIn(Client& client, const std::string& account, const std::string& password) {
    // The deadline is looked at only after a busy answer, so a request already sent still has its
    // own 60 s to finish.
    const auto deadline = Steady::now() + std::chrono::minutes(1);
    for (;;) {
        const auto reply = client.Request(
            Json{{"Content", "Login"}, {"Account", account}, {"Password", password}}, std::chrono::seconds(60));
        // The last line of the reply decides the outcome.
        const Json closing = Json::parse(reply.back());
        if (closing.value("Content", "") == "LoginResult") return;
        // Any closing answer other than LoginResult or busy fails at once, without another try.
        if (closing.value("Code", "") != "busy" || Steady::now() > deadline) {
            throw std::runtime_error("login of " + account + " failed: " + reply.back());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

int main(int argc, char** argv) {
    int connections = 50;
    int requests = 1000;
    unsigned workers = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::stoi(argv[i + 1]);
        if (option == "--connections") connections = value;
        if (option == "--requests") requests = value;
        if (option == "--workers") workers = static_cast<unsigned>(value);
        // Set before any client thread starts and not changed afterwards, so the threads read it
        // without a lock.
        if (option == "--writes-only") writesOnly = value != 0;
    }
    TempDir dir;
    PasswordHasher hasher(HashCost::Min);
    // The store gets the same count as options.workers below.
    SqliteStore store(dir.File("bench.db"), workers);
    // Seeding comes before the clients start, and the password here must match the one they pass
    // to SignIn.
    SeedDemo(store, hasher, "plexaro-demo");
    Log log(-1);
    Service service(store, hasher, SystemNow);
    ServerOptions options;
    options.port = 0;
    options.workers = workers;
    Server server(service, log, options);
    std::thread loop([&] { server.Run(); });

    std::atomic<long> answered{0};
    std::atomic<long> failed{0};
    // One list per connection, all created before the threads start, so each thread appends to its
    // own without a lock.
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
    std::vector<std::thread> threads;
    // ready and go form a starting gate: each client signs in, reports ready and waits, which
    // keeps connecting and signing in out of the measured time.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    Steady::time_point start;
    for (int c = 0; c < connections; ++c) {
        // c is captured by value because the loop goes on changing it; everything else is shared
        // by reference and outlives the joins below.
        threads.emplace_back([&, c] {
            Client client(server.Port());
            SignIn(client, "zhangsan", "plexaro-demo");
            ++ready;
            while (!go) std::this_thread::yield();
            auto& mine = latencies[static_cast<std::size_t>(c)];
            // Room for all samples up front, so no reallocation happens between the timed
            // requests.
            mine.reserve(static_cast<std::size_t>(requests));
            for (int r = 0; r < requests; ++r) {
                const auto sent = Steady::now();
                // The next request goes out only after this one is answered, so at most one per
                // connection is in flight.
                const auto reply = client.Request(RequestFor(c, r), std::chrono::seconds(60));
                mine.push_back(std::chrono::duration<double, std::milli>(Steady::now() - sent).count());
                const Json closing = Json::parse(reply.back());
                // An error answer still has its latency recorded above; only the counters tell the
                // two apart.
                if (closing.value("Content", "") == "Error") {
                    ++failed;
                } else {
                    ++answered;
                }
            }
        });
    }
    while (ready < connections) std::this_thread::yield();
    // The clock starts once all are signed in and before the gate opens, so no request can precede
    // it.
    start = Steady::now();
    go = true;
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    // The clients are joined by now, so stopping cuts off no request; Run has to end before loop
    // can be joined.
    server.Stop();
    loop.join();

    std::vector<double> all;
    for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    // Truncates to an index in the sorted list: with 50000 samples, 0.5 gives 24999 and 0.99 gives
    // 49499, while 1.0 gives the last, the maximum. An empty list gives 0.
    const auto at = [&](double q) { return all.empty() ? 0.0 : all[static_cast<std::size_t>(q * (all.size() - 1))]; };
    std::printf("%d connections x %d requests (%s), %u workers\n", connections, requests,
                writesOnly ? "every one a committed change" : "1 in 5 a committed change", workers);
    // The rate counts error answers as well as good ones.
    std::printf("answered %ld, errors %ld, in %.2f s: %.0f requests/s\n", answered.load(), failed.load(), seconds,
                static_cast<double>(answered + failed) / seconds);
    std::printf("latency ms: median %.2f, p99 %.2f, max %.2f\n", at(0.5), at(0.99), at(1.0));
    // Exit code 0 requires no errors and the full count, 50 x 1000 = 50000 by default, so a script
    // can use the run as a check. The cast makes the multiplication happen in long.
    return failed == 0 && answered == static_cast<long>(connections) * requests ? 0 : 1;
}
