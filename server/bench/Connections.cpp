// Connection benchmark: the server in a process of its own on a fresh demo database, measured
// from outside over loopback.
//
//   many      N signed-in connections (10,000): the server's memory per connection, a "Ping"
//             among them, then all of them closed at once and a "Ping" right after.
//   hostile   50 well-behaved clients (reads: group information, members, settings, roles) alone,
//             then beside each hostile mix in turn and all of them together; median and p99 of
//             their latencies (the median of several runs), and the ratio to the clients alone.
//
//   build/server/server/plexaro-server-bench-connections [--scenario many|hostile|all]
//       [--connections 10000] [--clients 50] [--requests 400] [--runs 3] [--workers 4]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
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

// Goes through a double-based duration so fractions survive: 1,500,000 ns gives 1.5, where a cast
// to whole milliseconds would give 1.
double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Lifts the soft limit to the hard one, which needs no privilege. Each connection takes a
// descriptor on both sides, so 10,000 of them would not fit under a usual soft limit.
void RaiseFileLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// The server, forked before this process starts any thread, so that each side has the whole
// file-descriptor limit and the server's memory is its own.
class ServerProcess {
public:
    // Returns only once the child has sent its port through the pipe, so a constructed object has
    // a port to connect to. The read waits for as long as seeding the database takes.
    ServerProcess(ServerOptions options, unsigned workers) {
        int ports[2];
        if (pipe(ports) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            close(ports[0]);
            RaiseFileLimit();
            TempDir dir;
            PasswordHasher hasher(HashCost::Min);
            SqliteStore store(dir.File("bench.db"), workers);
            SeedDemo(store, hasher, "plexaro-demo");
            Log log(-1);
            Service service(store, hasher, SystemNow);
            // Port 0 lets the system pick a free port, which is why the number has to travel back
            // through the pipe.
            options.port = 0;
            options.workers = workers;
            Server server(service, log, options);
            // Comes before the port is sent: the parent cannot finish its constructor, and so
            // cannot reach the destructor's SIGTERM, until this call is done.
            server.StopOnSignals();
            const std::uint16_t port = server.Port();
            if (write(ports[1], &port, sizeof port) != sizeof port) _exit(1);
            close(ports[1]);
            server.Run();
            // Not exit(): the fork copied the parent's stdio buffers, and flushing them here could
            // print the parent's pending output a second time.
            _exit(0);
        }
        // The parent must drop its own write end before reading. If the child dies early, the last
        // write end is then gone and the read returns 0; otherwise it would wait for ever.
        close(ports[1]);
        if (read(ports[0], &port_, sizeof port_) != sizeof port_) throw std::runtime_error("the server did not start");
        close(ports[0]);
    }
    // Waits until the child has really exited, so the server of one scenario no longer takes
    // memory or processor time when the next is forked.
    ~ServerProcess() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    std::uint16_t Port() const { return port_; }
    // Resident memory of the server process, in bytes.
    std::size_t Resident() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            // The kernel gives this figure in units of 1024 bytes, and stoull skips the blanks
            // before it and stops at the unit: "VmRSS:   20480 kB" gives 20,971,520.
            if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
        }
        // Reached when the status file cannot be opened or has no such line, so 0 means unknown.
        return 0;
    }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

Json Frame(const char* text) { return Json::parse(text); }

// Times the full round trip as the client sees it. The long limit lets a slow answer be measured
// as slow instead of ending the run.
double PingMs(Client& client) {
    const auto sent = Steady::now();
    client.Request(Frame(R"({"Content":"Ping"})"), std::chrono::seconds(60));
    return Ms(Steady::now() - sent);
}

// Needs a count of at least 1. An odd count has a true middle: with 21, index 10 has ten values on
// either side. An even count gives the upper of the two middle ones.
double MedianPing(Client& client, int count) {
    std::vector<double> all;
    for (int i = 0; i < count; ++i) all.push_back(PingMs(client));
    std::sort(all.begin(), all.end());
    return all[all.size() / 2];
}

// --- many ------------------------------------------------------------------------------------

void Many(int connections, unsigned workers) {
    ServerOptions options;
    // The 16 extra places leave room for the probe beside the connections being counted.
    options.maxConnections = static_cast<std::size_t>(connections) + 16;
    ServerProcess server(options, workers);
    Client probe(server.Port());
    // Signed in before the first memory reading, so the probe's own share is in both readings and
    // drops out of the difference.
    probe.Login("lisi", "plexaro-demo");
    const std::size_t before = server.Resident();
    const auto start = Steady::now();
    std::vector<std::unique_ptr<Client>> clients;
    clients.reserve(static_cast<std::size_t>(connections));
    for (int i = 0; i < connections; ++i) {
        clients.push_back(std::make_unique<Client>(server.Port()));
        clients.back()->Login("zhangsan", "plexaro-demo");
    }
    const double signIn = Ms(Steady::now() - start);
    const std::size_t after = server.Resident();
    const double pingAmong = MedianPing(probe, 21);
    // Two clocks run here. This one includes the time to destroy every client, while PingMs starts
    // only afterwards: if clearing takes 80 ms and the ping 5 ms, the row shows 5 ms and 85 ms.
    const auto closing = Steady::now();
    clients.clear();
    const double pingAfterClose = PingMs(probe);
    const double closeAndPing = Ms(Steady::now() - closing);
    const double pingLater = MedianPing(probe, 21);
    std::printf("| %d signed-in connections | value |\n|---|---|\n", connections);
    std::printf("| sign-in of all, one after the other | %.0f ms |\n", signIn);
    std::printf("| server resident memory before / with them | %.1f MB / %.1f MB |\n", before / 1e6, after / 1e6);
    // Both readings become doubles before the subtraction, since unsigned values would wrap if
    // memory had shrunk. With 20 MB before, 220 MB after and 10,000 connections this prints 20.0
    // KB, in units of 1000 bytes.
    std::printf("| memory per connection (resident, user space) | %.1f KB |\n",
                (static_cast<double>(after) - static_cast<double>(before)) / connections / 1e3);
    std::printf("| \"Ping\" among them (median of 21) | %.2f ms |\n", pingAmong);
    std::printf("| all closed at once, then \"Ping\" | %.2f ms (%.2f ms from the first close) |\n", pingAfterClose,
                closeAndPing);
    std::printf("| \"Ping\" after that (median of 21) | %.2f ms |\n\n", pingLater);
}

// --- hostile ---------------------------------------------------------------------------------

Json WellBehavedRequest(int client, int index) {
    // Even clients ask about group 1 and odd ones about group 2, so the load does not rest on a
    // single group.
    const std::string group = client % 2 == 0 ? "1" : "2";
    Json frame = Json::object();
    frame["Sender"] = "zhangsan";
    // Four requests in turn: indexes 0, 1 and 2 send GetInfo with 1001, 1002 and 1003, index 3
    // sends GetUserRole. 400 requests make 100 of each.
    switch (index % 4) {
        case 0:
        case 1:
        case 2:
            frame["Content"] = "GetInfo";
            frame["groupID"] = group;
            frame["Aciton"] = index % 4 == 0 ? "1001" : index % 4 == 1 ? "1002" : "1003";
            frame["GroupName"] = "";
            break;
        default:
            frame["Content"] = "GetUserRole";
            break;
    }
    return frame;
}

// Times are in milliseconds. errors adds up Error answers and clients that broke off.
struct Latencies {
    double median;
    double p99;
    long errors;
};

// Every client sends requests one after the other on its own connection, signed in before.
Latencies RunWellBehaved(std::vector<std::unique_ptr<Client>>& clients, int requests) {
    // Sized before the threads start, and each thread appends only to its own inner vector, so no
    // lock is needed. Only the error count is shared, and it is atomic.
    std::vector<std::vector<double>> each(clients.size());
    std::atomic<long> errors{0};
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < clients.size(); ++c) {
        threads.emplace_back([&, c] {
            try {
                for (int r = 0; r < requests; ++r) {
                    const auto sent = Steady::now();
                    const auto reply = clients[c]->Request(WellBehavedRequest(static_cast<int>(c), r), std::chrono::seconds(60));
                    // Taken before the answer is examined, so an Error answer still counts as a
                    // latency.
                    each[c].push_back(Ms(Steady::now() - sent));
                    if (Json::parse(reply.back()).value("Content", "") == "Error") ++errors;
                }
            } catch (const std::exception&) {
                // An exception ends this client's remaining requests but adds one error: if the
                // tenth request throws, nine latencies stay and the other 390 of 400 are not sent.
                ++errors;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::vector<double> all;
    for (const auto& mine : each) all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    if (all.empty()) return {0, 0, errors};
    // Indexes into the sorted values, rounded down. 50 clients with 400 requests give 20,000
    // values: the median is at 10,000 and p99 at 19,799, with 200 values above it.
    return {all[all.size() / 2], all[static_cast<std::size_t>(0.99 * static_cast<double>(all.size() - 1))], errors};
}

// A hostile mix: threads that run until stop.
using Mix = std::function<void(std::uint16_t port, std::atomic<bool>& stop, std::vector<std::thread>& threads)>;

// Peers that send the same bytes again and again, reconnecting when closed.
void Senders(std::uint16_t port, std::atomic<bool>& stop, std::vector<std::thread>& threads, int peers,
             std::string bytes, bool signIn) {
    // One thread serves all the peers in turn. It holds stop by reference, so the caller must join
    // it before stop goes out of scope; bytes is moved in and belongs to the thread.
    threads.emplace_back([port, &stop, peers, bytes = std::move(bytes), signIn] {
        // The slots start out null, so the first round makes the connections through the same
        // branch that later replaces lost ones.
        std::vector<std::unique_ptr<Client>> open(static_cast<std::size_t>(peers));
        while (!stop) {
            for (auto& peer : open) {
                try {
                    if (!peer) {
                        peer = std::make_unique<Client>(port);
                        if (signIn) peer->Login("wangwu", "plexaro-demo");
                    }
                    // A send that does not succeed drops the peer, and the next round connects
                    // afresh. The time limit keeps one stalled peer from holding up the others for
                    // long.
                    if (!peer->TrySend(bytes, std::chrono::milliseconds(200))) peer.reset();
                } catch (const std::exception&) {
                    peer.reset();
                }
                // Checked after each peer, or a stop could wait for a whole round: up to 3.2 s
                // with 16 peers stalled for 200 ms each.
                if (stop) break;
            }
        }
    });
}

// Builds one valid frame just under 1 MiB. An entry takes at most 11 bytes here, so the 16 bytes
// held back cover the last entry, the brace and the line feed: about 96,300 distinct keys,
// 1,048,572 bytes.
std::string ManyKeys() {
    std::string frame = R"({"Content":"Ping")";
    for (int i = 0; frame.size() < 1024 * 1024 - 16; ++i) frame += ",\"" + std::to_string(i) + "\":\"\"";
    return frame + "}\n";
}

// Two calls make two threads, so the signed-in peer does not wait its turn behind the four others.
void ManyKeysMix(std::uint16_t port, std::atomic<bool>& stop, std::vector<std::thread>& threads) {
    Senders(port, stop, threads, 4, ManyKeys(), false);  // never signed in
    Senders(port, stop, threads, 1, ManyKeys(), true);
}

void LineFeedMix(std::uint16_t port, std::atomic<bool>& stop, std::vector<std::thread>& threads) {
    // Frames end with a line feed, so each send is 65,536 empty lines.
    Senders(port, stop, threads, 16, std::string(64 * 1024, '\n'), false);
}

void NoReadersMix(std::uint16_t port, std::atomic<bool>& stop, std::vector<std::thread>& threads) {
    threads.emplace_back([port, &stop] {
        // Lives until the thread ends: destroying the clients earlier would close the connections
        // whose unread answers are the point of this mix.
        std::vector<std::unique_ptr<Client>> peers;
        std::string asks;
        // The line feed is a separate literal because a raw string would keep the backslash and
        // the n as two characters.
        for (int r = 0; r < 1000; ++r) asks += R"({"Content":"GetOrganization"})" "\n";
        for (int i = 0; i < 30 && !stop; ++i) {
            try {
                peers.push_back(std::make_unique<Client>(port));
                peers.back()->Login("wangwu", "plexaro-demo");
                // The result is ignored on purpose: a part of the requests sent is enough to leave
                // answers waiting.
                peers.back()->TrySend(asks, std::chrono::milliseconds(200));
            } catch (const std::exception&) {
            }
        }
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
}

void UnsignedMix(std::uint16_t port, std::atomic<bool>& stop, std::vector<std::thread>& threads) {
    threads.emplace_back([port, &stop] {
        // They stay without a word; the ones turned away or timed out come again.
        std::vector<std::unique_ptr<Client>> peers(300);
        while (!stop) {
            for (std::size_t i = 0; i < peers.size() && !stop; ++i) {
                try {
                    // The single blank completes no frame. It is there to find out whether the
                    // connection still takes data; if not, the slot gets a new one.
                    if (!peers[i] || !peers[i]->TrySend(" ", std::chrono::milliseconds(50))) {
                        ClientOptions from;
                        // The last number runs from 2 to 5, which spreads the 300 peers as 75 to
                        // each source address.
                        from.sourceAddress = "127.0.0." + std::to_string(2 + i % 4);
                        peers[i] = std::make_unique<Client>(port, from);
                    }
                } catch (const std::exception&) {
                    peers[i].reset();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
}

// Takes a copy, so sorting leaves the caller's values in run order. It needs at least one value,
// hence at least one run.
double Middle(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Hostile(int clientCount, int requests, unsigned workers, int runs) {
    ServerOptions options;
    // Well above the 50 clients and the 351 hostile peers of the last mix together, so this total
    // is not what turns peers away by default.
    options.maxConnections = 1024;
    ServerProcess server(options, workers);
    const std::uint16_t port = server.Port();
    // The well-behaved clients are signed in before any hostile peer comes (as the users of a
    // company are when an attack starts); the caps for peers not signed in would turn new ones
    // away while the hostile peers hold those places.
    std::vector<std::unique_ptr<Client>> clients;
    for (int c = 0; c < clientCount; ++c) {
        clients.push_back(std::make_unique<Client>(port));
        clients.back()->Login("zhangsan", "plexaro-demo");
    }
    // The empty mix must stay first: the ratios below divide by the figures at index 0.
    const std::vector<std::pair<const char*, std::vector<Mix>>> mixes = {
        {"nothing (the clients alone)", {}},
        {"1: 4 unsigned + 1 signed-in peers sending 1 MiB frames of 100,000 keys", {ManyKeysMix}},
        {"2: 16 peers sending line feeds", {LineFeedMix}},
        {"4: 30 signed-in peers pipelining GetOrganization, never reading", {NoReadersMix}},
        {"6: 300 peers from 4 addresses that never sign in", {UnsignedMix}},
        {"all of them", {ManyKeysMix, LineFeedMix, NoReadersMix, UnsignedMix}},
    };
    std::vector<std::vector<double>> medians(mixes.size());
    std::vector<std::vector<double>> p99s(mixes.size());
    std::vector<long> errors(mixes.size());
    // Going through all the mixes in each run, not all runs of one mix at a time, spreads a slow
    // drift of the machine over every row.
    for (int run = 0; run < runs; ++run) {
        for (std::size_t m = 0; m < mixes.size(); ++m) {
            std::atomic<bool> stop{false};
            std::vector<std::thread> threads;
            for (const Mix& part : mixes[m].second) part(port, stop, threads);
            // A first quarter lets the hostile peers get going (the ones that do not read are
            // answered a few times before their requests wait); the rest is measured.
            RunWellBehaved(clients, requests / 4);
            const Latencies with = RunWellBehaved(clients, requests);
            stop = true;
            // The hostile threads must be gone before the next mix starts, both to keep the mixes
            // apart and because they refer to this round's stop.
            for (auto& thread : threads) thread.join();
            medians[m].push_back(with.median);
            p99s[m].push_back(with.p99);
            // Summed over the runs, unlike the latencies, of which the middle run is reported.
            errors[m] += with.errors;
        }
    }
    std::printf("| %d clients x %d requests, median of %d runs, beside | median ms | p99 ms | median x | p99 x | errors |\n",
                clientCount, requests, runs);
    std::printf("|---|---|---|---|---|---|\n");
    const double aloneMedian = Middle(medians[0]);
    const double aloneP99 = Middle(p99s[0]);
    for (std::size_t m = 0; m < mixes.size(); ++m) {
        const double median = Middle(medians[m]);
        const double p99 = Middle(p99s[m]);
        // A ratio of 2.00 means twice the latency of the clients alone: 3 ms beside a mix against
        // 1.5 ms. The first row is its own base.
        std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %ld |\n", mixes[m].first, median, p99, median / aloneMedian,
                    p99 / aloneP99, errors[m]);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenario = "all";
    int connections = 10000;
    int clients = 50;
    int requests = 400;
    unsigned workers = 4;
    int runs = 3;
    // Options come in pairs. A last option without a value is ignored, and so is an unknown one
    // together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--scenario") scenario = value;
        if (option == "--connections") connections = std::stoi(value);
        if (option == "--clients") clients = std::stoi(value);
        if (option == "--requests") requests = std::stoi(value);
        if (option == "--runs") runs = std::stoi(value);
        if (option == "--workers") workers = static_cast<unsigned>(std::stoi(value));
    }
    // A write to a connection the other side has closed then fails with an error instead of
    // killing the process. The forked server inherits this.
    signal(SIGPIPE, SIG_IGN);
    RaiseFileLimit();
    std::printf("%u cores, %u workers\n\n", std::thread::hardware_concurrency(), workers);
    // The scenarios run one after the other, each with its own server and database; the first
    // server has exited before the second is forked.
    if (scenario == "many" || scenario == "all") Many(connections, workers);
    if (scenario == "hostile" || scenario == "all") Hostile(clients, requests, workers, runs);
    return 0;
}
