// A TCP balancer in front: the PROXY header (version 2) it sends names the client, and the caps
// go by that client; from anyone but the balancers the server is told of, a PROXY header is
// refused, and from a balancer a connection without one. Behind a real HAProxy, started by the
// test on loopback with a configuration of its own (as an unprivileged user when run as root).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>

#include "ProxyHeader.h"
#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

const char* const kPong = R"~({"Content":"Pong"})~";

// A loopback port nobody listens on now.
std::uint16_t FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(s);
    return ntohs(address.sin_port);
}

bool Listens(std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return up;
}

// HAProxy in TCP mode on a loopback port of its own, passing every connection to the server at
// serverPort with a PROXY header; stopped when the object goes (and killed with the test).
class HaProxy {
public:
    explicit HaProxy(std::uint16_t serverPort) : port_(FreePort()) {
        const std::string config = dir_.File("haproxy.cfg");
        std::ofstream out(config);
        out << "global\n    maxconn 256\n";
        if (::geteuid() == 0) out << "    user nobody\n    group nogroup\n";
        out << "defaults\n    mode tcp\n    timeout connect 5s\n    timeout client 60s\n    timeout server 60s\n"
            << "frontend hosts\n    bind 127.0.0.1:" << port_ << "\n    default_backend plexaro\n"
            << "backend plexaro\n    server one 127.0.0.1:" << serverPort << " send-proxy-v2\n";
        out.close();
        const std::string log = dir_.File("haproxy.log");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execlp("haproxy", "haproxy", "-f", config.c_str(), "-db", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!Listens(port_)) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("haproxy ended at its start (see " + log + ")");
            }
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("haproxy did not listen in time");
            std::this_thread::yield();
        }
    }
    ~HaProxy() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) != pid_) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::yield();
        }
    }
    HaProxy(const HaProxy&) = delete;
    HaProxy& operator=(const HaProxy&) = delete;
    std::uint16_t Port() const { return port_; }

private:
    TempDir dir_;
    std::uint16_t port_;
    pid_t pid_ = -1;
};

ClientOptions From(const std::string& address) {
    ClientOptions options = DefaultClientOptions();
    options.sourceAddress = address;
    return options;
}

bool Served(Client& client) {
    client.Send(Json::parse(R"~({"Content":"Ping"})~"));
    return client.ReadLine() == kPong;
}

// A PROXY header (version 2, TCP over IPv4) naming client 10.1.2.3:40000 to 127.0.0.1:7471.
std::string HeaderNaming10123() {
    std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
    header += std::string("\x21\x11\x00\x0C", 4);
    header += std::string("\x0A\x01\x02\x03\x7F\x00\x00\x01\x9C\x40\x1D\x2F", 12);
    return header;
}

TEST(Balancer, BehindHaProxyTheCapsGoByTheClientItNames) {
    ServerOptions options;
    options.balancers = {asio::ip::make_address("127.0.0.1")};
    options.maxUnsignedPerAddress = 1;
    World world(options);
    HaProxy balancer(world.Port());
    // Two clients at two addresses, both through the balancer: each is one of its address.
    Client first(balancer.Port(), From("127.0.0.5"));
    ASSERT_TRUE(Served(first));
    Client second(balancer.Port(), From("127.0.0.6"));
    ASSERT_TRUE(Served(second));
    EXPECT_TRUE(Served(first));
    // A second from the first's address takes its place (one not signed in per address).
    Client again(balancer.Port(), From("127.0.0.5"));
    ASSERT_TRUE(Served(again));
    EXPECT_TRUE(first.WaitClosed());
    EXPECT_TRUE(Served(second));
    again.Login("wangwu", "secret");
    EXPECT_EQ(again.Request(Json::parse(R"~({"Sender":"wangwu","Content":"GetUserRole"})~")),
              (Lines{R"~({"Sender":"wangwu","Content":"GetUserRole","Super":"0"})~"}));
}

TEST(Balancer, APlainConnectionFromTheBalancersAddressIsRefused) {
    ServerOptions options;
    options.balancers = {asio::ip::make_address("127.0.0.7")};
    World world(options);
    // Plain bytes: a connection from there is closed before anything else is read, TLS or not.
    ClientOptions plain;
    plain.sourceAddress = "127.0.0.7";
    Client direct(world.Port(), plain);
    direct.SendRaw(R"~({"Content":"Ping"})~" "\n");
    EXPECT_TRUE(direct.WaitClosed());
    EXPECT_TRUE(world.WaitForLog("a connection from a balancer is closed"));
    // Anyone else is served as before.
    Client other(world.Port(), From("127.0.0.8"));
    EXPECT_TRUE(Served(other));
}

TEST(Balancer, APROXYHeaderFromAnyoneButABalancerIsRefused) {
    ServerOptions options;
    options.balancers = {asio::ip::make_address("127.0.0.7")};
    World world(options);
    Client pretender(world.Port(), ClientOptions{});
    pretender.SendRaw(HeaderNaming10123() + R"~({"Content":"Ping"})~" "\n");
    EXPECT_TRUE(pretender.WaitClosed());
}

struct HeaderCase {
    const char* name;
    std::string header;
    bool valid;
    bool local;
    const char* client;
};

void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

const std::string kSignature("\r\n\r\n\0\r\nQUIT\n", 12);

const HeaderCase kHeaders[] = {
    {"Ipv4", HeaderNaming10123(), true, false, "10.1.2.3"},
    {"Ipv6", kSignature + std::string("\x21\x21\x00\x24", 4) +
                 std::string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01", 16) + std::string(16, '\0') +
                 std::string("\x9C\x40\x1D\x2F", 4),
     true, false, "2001:db8::1"},
    {"Ipv4MappedInIpv6", kSignature + std::string("\x21\x21\x00\x24", 4) +
                             std::string("\0\0\0\0\0\0\0\0\0\0\xff\xff\xc0\xa8\x01\x02", 16) + std::string(16, '\0') +
                             std::string("\x9C\x40\x1D\x2F", 4),
     true, false, "192.168.1.2"},
    {"WithExtensions", kSignature + std::string("\x21\x11\x00\x11", 4) +
                           std::string("\x0A\x01\x02\x03\x7F\x00\x00\x01\x9C\x40\x1D\x2F", 12) +
                           std::string("\x04\x00\x02\xAB\xCD", 5),
     true, false, "10.1.2.3"},
    {"LocalHealthCheck", kSignature + std::string("\x20\x00\x00\x00", 4), true, true, ""},
    {"VersionOne", kSignature + std::string("\x11\x11\x00\x0C", 4) + std::string(12, '\0'), false, false, ""},
    {"UnknownCommand", kSignature + std::string("\x22\x11\x00\x0C", 4) + std::string(12, '\0'), false, false, ""},
    {"Udp", kSignature + std::string("\x21\x12\x00\x0C", 4) + std::string(12, '\0'), false, false, ""},
    {"AddressesCutShort", kSignature + std::string("\x21\x11\x00\x08", 4) + std::string(8, '\0'), false, false, ""},
    {"BadSignature", std::string("\r\n\r\n\0\r\nQUIT!", 12) + std::string("\x21\x11\x00\x0C", 4) + std::string(12, '\0'),
     false, false, ""},
    {"RestTooLong", kSignature + std::string("\x21\x11\x02\x01", 4) + std::string(513, '\0'), false, false, ""},
};

class ProxyHeaders : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ProxyHeaders, AreReadAsTheBalancerMeansThem) {
    const HeaderCase& c = GetParam();
    const std::optional<ProxiedClient> parsed = ParseProxyHeader(c.header);
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (!parsed) return;
    EXPECT_EQ(parsed->local, c.local);
    if (!c.local) {
        EXPECT_EQ(parsed->client.to_string(), c.client);
    }
}

INSTANTIATE_TEST_SUITE_P(Balancer, ProxyHeaders, ::testing::ValuesIn(kHeaders),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
