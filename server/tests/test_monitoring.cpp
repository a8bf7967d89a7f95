// The monitoring listener as its consumers use it: Debian's Prometheus, started here privately
// (a folder of its own, a loopback port, an unprivileged user when the tests run as root),
// scrapes the running program, and its query API shows the figures this test caused; a
// balancer's /readyz turns to 503 as soon as a stop begins, while the instance still serves.
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "Client.h"
#include "Frame.h"
#include "Program.h"
#include "Metrics.h"
#include "TempDir.h"
#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

constexpr const char* kPrometheus = "/usr/bin/prometheus";

// The port from the program's "monitoring on ADDRESS:PORT" line.
std::uint16_t MonitoringPort(Program& program) {
    if (!program.WaitForLine("monitoring on 127.0.0.1:")) throw std::runtime_error("no monitoring line");
    const std::regex port(R"(monitoring on 127\.0\.0\.1:([0-9]+))");
    for (const std::string& line : program.ErrorLines()) {
        std::smatch match;
        if (std::regex_search(line, match, port)) return static_cast<std::uint16_t>(std::stoi(match[1]));
    }
    throw std::runtime_error("no monitoring port");
}

// A loopback port nobody listens on right now.
std::uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close(fd);
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

// Status and body of GET path on 127.0.0.1:port; status 0 when nothing answered.
std::pair<int, std::string> Get(std::uint16_t port, const std::string& path) {
    httplib::Client http("127.0.0.1", port);
    http.set_connection_timeout(5, 0);
    http.set_read_timeout(5, 0);
    const auto result = http.Get(path.c_str());
    if (!result) return {0, ""};
    return {result->status, result->body};
}

// Debian's Prometheus, scraping one target every second, in a folder of its own; as nobody
// when the tests run as root. Stopped (and its folder removed) at the end.
class PrivatePrometheus {
public:
    explicit PrivatePrometheus(std::uint16_t target) {
        char folder[] = "/tmp/plexaro-prometheus-XXXXXX";
        if (!mkdtemp(folder)) throw std::runtime_error("mkdtemp failed");
        folder_ = folder;
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_exec);
        std::ofstream(folder_ / "prometheus.yml")
            << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
               "scrape_configs:\n  - job_name: plexaro\n    static_configs:\n      - targets: ['127.0.0.1:"
            << target << "']\n";
        std::filesystem::create_directory(folder_ / "data");
        port_ = FreePort();
        std::vector<std::string> arguments{"--config.file=" + (folder_ / "prometheus.yml").string(),
                                           "--storage.tsdb.path=" + (folder_ / "data").string(),
                                           "--web.listen-address=127.0.0.1:" + std::to_string(port_)};
        if (geteuid() == 0) {
            if (chown((folder_ / "data").c_str(), 65534, 65534) != 0) throw std::runtime_error("chown failed");
            arguments.insert(arguments.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                                 "--pdeathsig=KILL", kPrometheus});
            program_.emplace(Executable{"/usr/bin/setpriv"}, arguments);
        } else {
            program_.emplace(Executable{kPrometheus}, arguments);
        }
        if (!program_->WaitForLine("Server is ready to receive web requests", 60s)) {
            throw std::runtime_error("Prometheus did not start");
        }
    }
    ~PrivatePrometheus() {
        if (program_) program_->Stop(SIGTERM);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // The value of an instant query that yields one sample; nullopt while it yields none.
    std::optional<double> Query(const std::string& query) {
        httplib::Client http("127.0.0.1", port_);
        http.set_read_timeout(5, 0);
        const auto result = http.Get("/api/v1/query", httplib::Params{{"query", query}}, httplib::Headers{});
        if (!result || result->status != 200) return std::nullopt;
        const Json answer = Json::parse(result->body);
        const Json& samples = answer.at("data").at("result");
        if (samples.size() != 1) return std::nullopt;
        return std::stod(samples[0].at("value").at(1).get<std::string>());
    }
    // Waits (bounded) until the query yields expected; returns what it yielded last.
    std::optional<double> WaitFor(const std::string& query, double expected, std::chrono::seconds bound = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        std::optional<double> value;
        for (;;) {
            value = Query(query);
            if ((value && *value == expected) || std::chrono::steady_clock::now() > deadline) return value;
            // Prometheus takes a sample a second; its next scrape is the event waited for.
            if (program_->WaitForLine("level=error", 200ms)) return value;
        }
    }

private:
    std::filesystem::path folder_;
    std::uint16_t port_ = 0;
    std::optional<Program> program_;
};

Json Frame(const char* content) {
    Json frame = Json::object();
    frame["Content"] = content;
    return frame;
}

TEST(Monitoring, PrometheusScrapesTheFiguresOfWhatHappened) {
    ASSERT_TRUE(std::filesystem::exists(kPrometheus)) << "bash scripts/setup installs prometheus";
    TempDir dir;
    Program server({"--db", dir.File("groups.db"), "--listen", "127.0.0.1:0", "--metrics-listen", "127.0.0.1:0",
                    "--pwhash-cost", "min", "--seed-demo", "--max-connections", "3", "--max-unsigned", "1"});
    const std::uint16_t port = server.WaitListening();
    const std::uint16_t monitoring = MonitoringPort(server);
    PrivatePrometheus prometheus(monitoring);

    Client admin(port);
    admin.Login("admin", "plexaro-demo");
    for (int i = 0; i < 3; ++i) admin.Request(Frame("GetMyGroups"));
    // A wrong password; then, the one connection not signed in that --max-unsigned 1 takes, it is
    // let go for a newcomer.
    Client guesser(port);
    EXPECT_THROW(guesser.Login("wangwu", "not-the-password"), std::runtime_error);
    Client second(port);
    EXPECT_TRUE(guesser.WaitClosed());
    second.Login("zhangsan", "plexaro-demo");
    Client third(port);
    third.Login("lisi", "plexaro-demo");
    // Three connections are all --max-connections 3 takes, all signed in: a fourth is turned away.
    Client fourth(port);
    EXPECT_TRUE(fourth.WaitClosed());

    EXPECT_EQ(1, prometheus.WaitFor("up{job=\"plexaro\"}", 1));
    EXPECT_EQ(3, prometheus.WaitFor("plexaro_requests_total{route=\"GetMyGroups\",code=\"ok\"}", 3));
    EXPECT_EQ(3, prometheus.WaitFor("plexaro_request_duration_seconds_count{route=\"GetMyGroups\"}", 3));
    EXPECT_EQ(3, prometheus.WaitFor("plexaro_request_duration_seconds_bucket{route=\"GetMyGroups\",le=\"+Inf\"}", 3));
    EXPECT_EQ(3, prometheus.WaitFor("plexaro_requests_total{route=\"Login\",code=\"ok\"}", 3));
    EXPECT_EQ(1, prometheus.WaitFor("plexaro_requests_total{route=\"Login\",code=\"login-failed\"}", 1));
    EXPECT_EQ(1, prometheus.WaitFor("plexaro_connections_refused_total{cause=\"evicted-silent\"}", 1));
    EXPECT_EQ(1, prometheus.WaitFor("plexaro_connections_refused_total{cause=\"capacity\"}", 1));
    EXPECT_EQ(0, prometheus.WaitFor("plexaro_connections_refused_total{cause=\"not-signed-in\"}", 0));
    EXPECT_EQ(3, prometheus.WaitFor("plexaro_connections{state=\"signed-in\"}", 3));
    EXPECT_EQ(0, prometheus.WaitFor("plexaro_connections{state=\"not-signed-in\"}", 0));
    EXPECT_EQ(1, prometheus.WaitFor("plexaro_ready", 1));
    EXPECT_EQ(0, prometheus.WaitFor("plexaro_db_pool_waiting", 0));
    EXPECT_EQ(0, prometheus.WaitFor("plexaro_password_checks", 0));
    EXPECT_EQ(0, prometheus.WaitFor("plexaro_sign_ins_refused_total{cause=\"throttled\"}", 0));
    // The seeding's write and the sign-ins' counting writes at least.
    const auto writes = prometheus.Query("plexaro_db_transactions_total{mode=\"write\",outcome=\"committed\"}");
    ASSERT_TRUE(writes.has_value());
    EXPECT_GE(*writes, 3);
    EXPECT_EQ(0, server.Stop(SIGTERM));
}

TEST(Monitoring, ReadinessGoesFirstWhenAStopBeginsWhileTheInstanceStillServes) {
    TempDir dir;
    Program server({"--db", dir.File("groups.db"), "--listen", "127.0.0.1:0", "--metrics-listen", "127.0.0.1:0",
                    "--pwhash-cost", "min", "--seed-demo", "--stop-grace", "3"});
    const std::uint16_t port = server.WaitListening();
    const std::uint16_t monitoring = MonitoringPort(server);
    EXPECT_EQ(std::make_pair(200, std::string("ready\n")), Get(monitoring, "/readyz"));
    EXPECT_EQ(std::make_pair(200, std::string("alive\n")), Get(monitoring, "/healthz"));
    Client host(port);
    host.Login("zhangsan", "plexaro-demo");

    kill(server.Pid(), SIGTERM);
    ASSERT_TRUE(server.WaitForLine("stopping: not ready, draining in 3 s", 10s));
    EXPECT_EQ(std::make_pair(503, std::string("stopping\n")), Get(monitoring, "/readyz"));
    EXPECT_EQ(std::make_pair(200, std::string("alive\n")), Get(monitoring, "/healthz"));
    // Still serving: the signed-in host's requests are answered, a new host is taken.
    const std::vector<std::string> groups = host.Request(Frame("GetMyGroups"));
    EXPECT_EQ("MyGroups", Json::parse(groups.back()).value("Content", ""));
    Client late(port);
    late.Login("lisi", "plexaro-demo");
    // Then the drain: every connection closes and the program ends by itself.
    EXPECT_TRUE(host.WaitClosed(15s));
    EXPECT_EQ(0, server.Wait(15s));
}

// Sign-ins held back by earlier failures are counted by why: a wait, or a lock.
TEST(Monitoring, SignInsHeldBackAreCountedAsThrottledOrLocked) {
    constexpr std::int64_t kNow = 1767225600000;
    WorldOptions options;
    options.service.throttle.freeFailures = 1;
    options.service.throttle.firstWait = std::chrono::minutes(1);
    options.service.throttle.lockFailures = 3;
    options.service.nowMs = [] { return kNow; };
    World world(options);
    world.Change([&](StoreTx& tx) {
        // The account's failures from each address (those of an address alone only delay a login).
        tx.SetFailures(FailureKey::Client, "127.0.0.2 admin", LoginFailures{2, kNow - 1000, 0, 0});
        tx.SetFailures(FailureKey::Client, "127.0.0.3 admin", LoginFailures{3, kNow - 1000, 0, 0});
    });
    for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.3"}) {
        ClientOptions from = DefaultClientOptions();
        from.sourceAddress = address;
        Client client(world.Port(), from);
        EXPECT_THROW(client.Login("admin", "secret"), std::runtime_error) << address;
    }
    const std::string text = Metrics::Get().Text(MetricsSnapshot{});
    EXPECT_NE(std::string::npos, text.find("\nplexaro_sign_ins_refused_total{cause=\"throttled\"} 1\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\nplexaro_sign_ins_refused_total{cause=\"locked\"} 2\n")) << text;
}

}  // namespace
