// Several instances on one database: the load benchmark against one SQLite instance and against
// one, two and four PostgreSQL instances on one database (each instance a process of its own,
// its clients spread over the instances), every answer checked; in the same run the bare rate of
// the same small write transactions straight through libpq on as many connections as one
// instance has workers, with the same commit setting; and, under the write load on two
// instances, how long a change through one takes to reach a client of the other as a notice.
//
//   build/server/server/plexaro-server-bench-instances [--connections 96] [--requests 200]
//       [--workers 4] [--probes 50]
//
// PostgreSQL: the server PLEXARO_TEST_PG names, or else a private cluster started for the run
// (scripts/pg-private), as for the tests.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Client.h"
#include "Pg.h"
#include "Postgres.h"
#include "Program.h"
#include "TempDir.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;
using Steady = std::chrono::steady_clock;

namespace {

// The error codes seen, for the notes under the table.
std::mutex codesMutex;
std::map<std::string, long> codes;

void Count(const std::string& closing) {
    const Json frame = Json::parse(closing);
    if (frame.value("Content", "") != "Error") return;
    std::lock_guard lock(codesMutex);
    ++codes[frame.value("Request", "") + " " + frame.value("Code", "")];
}

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
    double perSecond = 0;
    double median = 0;
    double p99 = 0;
    long errors = 0;
};

Figures Summarise(std::vector<double> all, double seconds, long errors) {
    std::sort(all.begin(), all.end());
    const auto at = [&](double q) { return all.empty() ? 0.0 : all[static_cast<std::size_t>(q * (all.size() - 1))]; };
    return Figures{static_cast<double>(all.size()) / seconds, at(0.5), at(0.99), errors};
}

// admin (a superuser) on the demo's ten groups: a small committed change, or a read.
Json RequestFor(bool write, int connection, int index) {
    const std::string group = std::to_string(connection % 10 + 1);
    Json frame = Json::object();
    frame["Sender"] = "admin";
    if (write) {
        frame["Content"] = "SetShareInfo";
        frame["GroupID"] = group;
        frame["GroupName"] = "";
        frame["ShareSize"] = std::to_string(2048 + index);
        frame["UsedSize"] = "0";
        frame["SpaceLeft"] = "0";
        frame["FileSize"] = "20";
        frame["LimitType"] = "doc";
    } else {
        frame["Content"] = "GetInfo";
        frame["groupID"] = group;
        frame["Aciton"] = index % 2 == 0 ? "1001" : "1003";
        frame["GroupName"] = "";
    }
    return frame;
}

// connections clients spread over the ports, each sending requests one after the other. They
// sign in one after the other first (a server takes only so many connections not signed in
// from one address).
Figures Load(const std::vector<std::uint16_t>& ports, int connections, int requests, bool write) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int c = 0; c < connections; ++c) {
        clients.push_back(std::make_unique<Client>(ports[static_cast<std::size_t>(c) % ports.size()]));
        clients.back()->Login("admin", "plexaro-demo");
    }
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
    std::atomic<long> errors{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            while (!go) std::this_thread::yield();
            auto& mine = latencies[static_cast<std::size_t>(c)];
            try {
                for (int r = 0; r < requests; ++r) {
                    const auto sent = Steady::now();
                    const auto reply =
                        clients[static_cast<std::size_t>(c)]->Request(RequestFor(write, c, r), std::chrono::seconds(60));
                    mine.push_back(Ms(Steady::now() - sent));
                    if (Json::parse(reply.back()).value("Content", "") == "Error") ++errors;
                    Count(reply.back());
                }
            } catch (const std::exception&) {
                ++errors;
            }
        });
    }
    const auto start = Steady::now();
    go = true;
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    std::vector<double> all;
    for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
    return Summarise(std::move(all), seconds, errors);
}

// The same change as SetShareInfo's (one row of share_settings), each in a SERIALIZABLE
// transaction of its own, run again on a serialization failure, on as many connections as an
// instance has workers: what the database gives without the server.
Figures Bare(const std::string& uri, unsigned connections, int transactions) {
    std::vector<std::vector<double>> latencies(connections);
    std::atomic<long> errors{0};
    std::vector<std::thread> threads;
    const auto start = Steady::now();
    for (unsigned c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            pg::Connection db(uri);
            for (int t = 0; t < transactions; ++t) {
                const auto began = Steady::now();
                for (int attempt = 0;; ++attempt) {
                    try {
                        db.Execute("BEGIN ISOLATION LEVEL SERIALIZABLE");
                        db.Query("UPDATE share_settings SET share_mb = $1 WHERE group_id = $2",
                                 {pg::Param(static_cast<std::int64_t>(2048 + t)),
                                  pg::Param(static_cast<std::int64_t>((c + static_cast<unsigned>(t)) % 10 + 1))});
                        db.Execute("COMMIT");
                        break;
                    } catch (const pg::Error& failure) {
                        db.Execute("ROLLBACK");
                        if (!failure.Retryable() || attempt == 9) {
                            ++errors;
                            break;
                        }
                    }
                }
                latencies[c].push_back(Ms(Steady::now() - began));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    std::vector<double> all;
    for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
    return Summarise(std::move(all), seconds, errors);
}

// While load runs on both: admin adds and removes zhaoliu through the first instance, zhaoliu
// signed in on the second; the time from the change's request to its notice there.
Figures NoticeLatency(std::uint16_t from, std::uint16_t to, int probes) {
    Client admin(from);
    admin.Login("admin", "plexaro-demo");
    Client zhaoliu(to);
    zhaoliu.Login("zhaoliu", "plexaro-demo");
    std::vector<double> all;
    long errors = 0;
    const auto start = Steady::now();
    for (int i = 0; i < probes; ++i) {
        Json change = Json::object();
        change["Sender"] = "admin";
        change["Content"] = "UpdateGroupUser";
        change["UserID"] = "zhaoliu";
        change["groupID"] = "3";
        change["Action"] = i % 2 == 0 ? "Add" : "Del";
        const auto sent = Steady::now();
        admin.Send(change);
        const auto line = zhaoliu.ReadLine(std::chrono::seconds(10));
        if (line && line->find("GroupsChanged") != std::string::npos) {
            all.push_back(Ms(Steady::now() - sent));
        } else {
            ++errors;
        }
        if (Json::parse(admin.ReadReply("UpdateGroupUser", std::chrono::seconds(30)).back()).value("Content", "") ==
            "Error") {
            ++errors;
        }
    }
    return Summarise(std::move(all), std::chrono::duration<double>(Steady::now() - start).count(), errors);
}

std::vector<std::string> Serve(const std::string& db, unsigned workers, bool seed) {
    std::vector<std::string> arguments{"--db", db, "--listen", "127.0.0.1:0", "--pwhash-cost", "min",
                                       "--workers", std::to_string(workers)};
    if (seed) arguments.push_back("--seed-demo");
    return arguments;
}

void Row(const char* what, const Figures& f) {
    std::printf("| %s | %.0f | %.2f | %.2f | %ld |\n", what, f.perSecond, f.median, f.p99, f.errors);
}

}  // namespace

int main(int argc, char** argv) {
    int connections = 96;
    int requests = 200;
    unsigned workers = 4;
    int probes = 50;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::stoi(argv[i + 1]);
        if (option == "--connections") connections = value;
        if (option == "--requests") requests = value;
        if (option == "--workers") workers = static_cast<unsigned>(value);
        if (option == "--probes") probes = value;
    }
    std::printf("%u cores; %d connections x %d requests, %u workers per instance; admin on the demo's 10 groups\n\n",
                std::thread::hardware_concurrency(), connections, requests, workers);
    std::printf("| run | requests/s | median ms | p99 ms | errors |\n|---|---|---|---|---|\n");
    {
        TempDir dir;
        Program server(Serve(dir.File("bench.db"), workers, true));
        const std::vector<std::uint16_t> ports{server.WaitListening()};
        Row("SQLite, 1 instance, reads", Load(ports, connections, requests, false));
        Row("SQLite, 1 instance, changes", Load(ports, connections, requests, true));
    }
    Figures bare;
    for (const int count : {1, 2, 4}) {
        TestDatabase db;
        std::vector<std::unique_ptr<Program>> instances;
        std::vector<std::uint16_t> ports;
        for (int i = 0; i < count; ++i) {
            instances.push_back(std::make_unique<Program>(Serve(db.Uri(), workers, i == 0)));
            ports.push_back(instances.back()->WaitListening(std::chrono::seconds(120)));
        }
        const std::string n = std::to_string(count) + (count == 1 ? " instance" : " instances");
        Row(("PostgreSQL, " + n + ", reads").c_str(), Load(ports, connections, requests, false));
        if (count == 2) {
            Figures notices;
            std::thread probe([&] { notices = NoticeLatency(ports[0], ports[1], probes); });
            Row(("PostgreSQL, " + n + ", changes").c_str(), Load(ports, connections, requests, true));
            probe.join();
            Row("notice from one instance to a client of the other, under that load (per probe)", notices);
        } else {
            Row(("PostgreSQL, " + n + ", changes").c_str(), Load(ports, connections, requests, true));
        }
        if (count == 1) {
            bare = Bare(db.Uri(), workers, requests * connections / static_cast<int>(workers) / 4);
            Row(("bare libpq: the same change, SERIALIZABLE, " + std::to_string(workers) + " connections").c_str(), bare);
        }
    }
    for (const auto& [code, count] : codes) std::printf("\nerrors answered: %s x %ld", code.c_str(), count);
    std::printf("\n");
    return 0;
}
