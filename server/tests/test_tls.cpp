// TLS between host and server: the handshake with the server's certificate, what a verifying
// client refuses (an unknown authority, an expired certificate, another host's name), what the
// server refuses (old protocol versions, weak cipher suites, plain text on its port), and plain
// TCP off loopback refused at start. (The whole suite runs over TLS too: the tls. tests.)
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "Certificates.h"
#include "Program.h"
#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

// The certificate and key are set together because the server takes them only as a pair. Every
// other option keeps its default, so a test changes just the limit it is about.
ServerOptions WithCertificate(const KeyPair& pair) {
    ServerOptions options;
    options.tlsCertificate = pair.certificate;
    options.tlsKey = pair.key;
    return options;
}

// Filling options.tls is what makes a client speak TLS; the plain ClientOptions{} used further
// down leaves it unset. hostName is what the certificate is checked against, not where the client
// connects, so a test can claim to have reached any host.
ClientOptions Verifying(const std::string& hostName = "localhost") {
    ClientOptions options;
    options.tls.emplace();
    options.tls->authority = Certificates().authority;
    options.tls->hostName = hostName;
    return options;
}

// Answered without a login, so one exchange shows that a connection is served.
const Json kPing = Json::parse(R"({"Content":"Ping"})");

TEST(Tls, AVerifyingClientSignsInAndIsServed) {
    World world(WithCertificate(Certificates().server));
    // One certificate has to cover both forms: a DNS name and an IP address are matched against
    // different entries in it.
    for (const char* hostName : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(hostName);
        Client client(world.Port(), Verifying(hostName));
        client.Handshake();
        EXPECT_EQ(client.Protocol(), "TLSv1.3");
        client.Login("zhangsan", "secret");
        EXPECT_EQ(client.Request(Json::parse(R"({"Sender":"zhangsan","Content":"GetUserRole"})")),
                  (Lines{R"({"Sender":"zhangsan","Content":"GetUserRole","Super":"0","1":"1"})"}));
    }
}

TEST(Tls, TlsOneTwoIsServedWithForwardSecretAeadSuitesOnly) {
    World world(WithCertificate(Certificates().server));
    ClientOptions options = Verifying();
    // Without this cap both sides would settle on TLS 1.3, as the test above shows, and the 1.2
    // suites would go untested.
    options.tls->maxVersion = TLS1_2_VERSION;
    Client modern(world.Port(), options);
    modern.Handshake();
    EXPECT_EQ(modern.Protocol(), "TLSv1.2");
    // The suite depends on the certificate's key type: ECDHE-ECDSA needs an elliptic curve key, so
    // a test certificate with an RSA key would change this name.
    EXPECT_EQ(modern.Cipher(), "ECDHE-ECDSA-AES128-GCM-SHA256");
    EXPECT_EQ(modern.Request(kPing), (Lines{R"({"Content":"Pong"})"}));

    struct Refused {
        const char* name;
        int maxVersion;
        const char* ciphers;
    };
    // The first row lowers OpenSSL's security level because at the default level a recent client
    // may refuse TLS 1.1 by itself, and the server's refusal would not be reached. The last row
    // differs from the suite accepted above only in its CBC mode and hash, so it is the mode that
    // is refused and not the key exchange.
    for (const Refused& old : {Refused{"TLS 1.1", TLS1_1_VERSION, "DEFAULT:@SECLEVEL=0"},
                               Refused{"CBC without forward secrecy", TLS1_2_VERSION, "AES128-SHA:AES256-SHA256"},
                               Refused{"CBC with ECDHE", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA384"}}) {
        SCOPED_TRACE(old.name);
        ClientOptions weak = Verifying();
        weak.tls->maxVersion = old.maxVersion;
        weak.tls->ciphers = old.ciphers;
        Client client(world.Port(), weak);
        EXPECT_THROW(client.Handshake(), std::runtime_error);
    }
}

struct BadCertificate {
    const char* name;
    // A pointer to member, so that the table can be built at program start without calling
    // Certificates(); the pair is picked when the test runs.
    KeyPair TestCertificates::*served;
    const char* hostName;
    // The tail of the exception's text, in the words of OpenSSL's verification errors.
    const char* reason;
};

// GoogleTest finds this by argument-dependent lookup; without it a parameter is printed as raw
// bytes, pointers included.
void PrintTo(const BadCertificate& c, std::ostream* out) { *out << c.name; }

class RefusedCertificate : public ::testing::TestWithParam<BadCertificate> {};

TEST_P(RefusedCertificate, TheClientRefusesTheServer) {
    const BadCertificate& c = GetParam();
    World world(WithCertificate(Certificates().*c.served));
    Client client(world.Port(), Verifying(c.hostName));
    try {
        client.Handshake();
        FAIL() << "the handshake succeeded";
    } catch (const std::runtime_error& refused) {
        // The whole text is compared, so a handshake that fails for some other reason does not
        // pass.
        EXPECT_EQ(std::string(refused.what()), std::string("the TLS handshake failed: ") + c.reason);
    }
    // The server logs no request: nothing reached it.
    for (const std::string& line : world.LogLines()) EXPECT_EQ(line.find("Login"), std::string::npos) << line;
}

const BadCertificate kBadCertificates[] = {
    {"UnknownAuthority", &TestCertificates::untrusted, "localhost", "unable to get local issuer certificate"},
    {"Expired", &TestCertificates::expired, "localhost", "certificate has expired"},
    {"AnotherHostsName", &TestCertificates::otherHost, "localhost", "hostname mismatch"},
    {"AnotherAddress", &TestCertificates::server, "127.0.0.2", "IP address mismatch"},
};
// The row's name ends the test's name, as in
// Tls/RefusedCertificate.TheClientRefusesTheServer/Expired, so it must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Tls, RefusedCertificate, ::testing::ValuesIn(kBadCertificates),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Tls, APlainTextClientOnTheTlsPortIsClosedAtOnce) {
    ServerOptions options = WithCertificate(Certificates().server);
    // Far longer than the 5 s waited below, so a close within that time cannot come from the
    // time-out.
    options.handshakeTimeout = std::chrono::seconds(30);
    World world(options);
    Client plain(world.Port(), ClientOptions{});
    plain.Send(Json::parse(R"({"Content":"Login","Account":"zhangsan","Password":"secret"})"));
    // Well before the handshake's time-out: the first bytes are no TLS record.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(plain.WaitClosed(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // And the server is still there for a TLS client.
    Client client(world.Port(), Verifying());
    EXPECT_EQ(client.Request(kPing), (Lines{R"({"Content":"Pong"})"}));
}

TEST(Tls, AClientThatNeverShakesHandsIsClosedAfterTheHandshakeTimeOut) {
    ServerOptions options = WithCertificate(Certificates().server);
    // Short to keep the test quick; the 10 s wait below leaves room for a slow machine.
    options.handshakeTimeout = std::chrono::milliseconds(200);
    World world(options);
    Client silent(world.Port(), ClientOptions{});
    EXPECT_TRUE(silent.WaitClosed(10s));
}

TEST(Tls, TheBusyAnswerComesOverTls) {
    ServerOptions options = WithCertificate(Certificates().server);
    options.maxConnections = 1;
    World world(options);
    Client first(world.Port(), Verifying());
    first.Login("wangwu", "secret");
    Client second(world.Port(), Verifying());
    EXPECT_EQ(Json::parse(second.ReadLine().value_or("{}")).value("Code", ""), "busy");
    EXPECT_TRUE(second.WaitClosed());
}

// Descriptors this process holds (the server and the test's clients).
std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// A flood of silent sockets from 37 addresses while every place is taken: each is counted from
// its accept and refused at once (a few told "busy", the rest closed without a word), so they
// hold no descriptors beyond a small share, and the signed-in users go on being served.
TEST(Tls, AnAcceptFloodOverTheCapsLeavesDescriptorsAndTheDatabaseUsable) {
    ServerOptions options = WithCertificate(Certificates().server);
    options.maxConnections = 4;
    World world(options);
    std::vector<std::unique_ptr<Client>> users;
    for (const char* account : {"zhangsan", "lisi", "wangwu", "zhaoliu"}) {
        users.push_back(std::make_unique<Client>(world.Port(), Verifying()));
        users.back()->Login(account, "secret");
    }
    const std::size_t before = OpenDescriptors();
    constexpr int kFlood = 300;
    std::vector<std::unique_ptr<Client>> flood;
    for (int i = 0; i < kFlood; ++i) {
        ClientOptions from;
        from.sourceAddress = "127.0.1." + std::to_string(1 + i % 37);
        flood.push_back(std::make_unique<Client>(world.Port(), from));
    }
    // Connections are accepted in order: once this one has been dealt with, so has the flood.
    Client last(world.Port(), ClientOptions{});
    ASSERT_TRUE(last.WaitClosed(10s));
    // The flood's own ends and the marker, and at most the refusals' share on the server's side.
    EXPECT_LE(OpenDescriptors(), before + kFlood + 1 + 16);
    EXPECT_LE(world.Load().sockets, 4u + 16u);
    EXPECT_EQ(users[0]->Request(Json::parse(R"({"Sender":"zhangsan","Content":"GetUserRole"})")),
              (Lines{R"({"Sender":"zhangsan","Content":"GetUserRole","Super":"0","1":"1"})"}));
    users.pop_back();
    flood.clear();
    // A place is free again: the next host gets it.
    Client next(world.Port(), Verifying());
    next.Login("zhaoliu", "secret");
    EXPECT_EQ(next.Request(kPing), (Lines{R"({"Content":"Pong"})"}));
}

// A TLS 1.2 handshake from a socket of its own (reads bounded by a time-out), offering session
// when given one; the session the server gave, and whether it resumed the one offered.
struct Shake {
    SSL_SESSION* session = nullptr;
    bool resumed = false;
    bool done = false;
};

Shake ShakeHandsOnTls12(std::uint16_t port, SSL_SESSION* offered) {
    Shake result;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    // The session as the library hands it over for keeping (what a client resumes with).
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, [](SSL* tls, SSL_SESSION* session) {
        SSL_SESSION** kept = static_cast<SSL_SESSION**>(SSL_get_app_data(tls));
        if (*kept != nullptr) SSL_SESSION_free(*kept);
        *kept = session;
        return 1;
    });
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval bound{5, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SSL* tls = SSL_new(context);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        SSL_set_fd(tls, socket);
        SSL_set_app_data(tls, &result.session);
        if (offered != nullptr) SSL_set_session(tls, offered);
        result.done = SSL_connect(tls) == 1;
        result.resumed = SSL_session_reused(tls) == 1;
        SSL_shutdown(tls);
    }
    SSL_free(tls);
    ::close(socket);
    SSL_CTX_free(context);
    return result;
}

// Every connection does a full handshake: a TLS 1.2 session (by ticket or by id) is not resumed.
TEST(Tls, ATlsOneTwoSessionIsNotResumed) {
    World world(WithCertificate(Certificates().server));
    Shake first = ShakeHandsOnTls12(world.Port(), nullptr);
    ASSERT_TRUE(first.done);
    // Nothing to keep is handed over (no session id, no ticket); were it, it would not resume.
    EXPECT_EQ(first.session, nullptr);
    if (first.session == nullptr) return;
    const Shake second = ShakeHandsOnTls12(world.Port(), first.session);
    EXPECT_TRUE(second.done);
    EXPECT_FALSE(second.resumed);
    SSL_SESSION_free(first.session);
    if (second.session != nullptr) SSL_SESSION_free(second.session);
}

struct RefusedStart {
    const char* name;
    std::vector<std::string> options;
    // In these rows 2 stands for options refused as given and 1 for a certificate file that cannot
    // be used.
    int status;
    const char* message;
};

void PrintTo(const RefusedStart& c, std::ostream* out) { *out << c.name; }

class RefusedAtStart : public ::testing::TestWithParam<RefusedStart> {};

TEST_P(RefusedAtStart, TheProgramSaysWhyAndEnds) {
    const RefusedStart& c = GetParam();
    TempDir dir;
    std::vector<std::string> arguments{"--db", dir.File("groups.db"), "--pwhash-cost", "min"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    Program server(arguments);
    // Waiting for the end first means that the log read next is complete.
    EXPECT_EQ(server.Wait(), c.status);
    const Lines log = server.ErrorLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), c.message);
    for (const std::string& line : log) EXPECT_EQ(line.find("listening on"), std::string::npos);
}

const RefusedStart kRefusedStarts[] = {
    {"PlainOnAllAddresses", {"--listen", "0.0.0.0:0"}, 2,
     "plexaro-server: plain TCP on 0.0.0.0 would carry passwords in clear: give --tls-cert and --tls-key "
     "(or --insecure-plaintext to allow it anyway)"},
    {"PlainOnALanAddress", {"--listen", "10.20.30.40:7471"}, 2,
     "plexaro-server: plain TCP on 10.20.30.40 would carry passwords in clear: give --tls-cert and --tls-key "
     "(or --insecure-plaintext to allow it anyway)"},
    {"PlainOnAllIpv6Addresses", {"--listen", "[::]:0"}, 2,
     "plexaro-server: plain TCP on :: would carry passwords in clear: give --tls-cert and --tls-key "
     "(or --insecure-plaintext to allow it anyway)"},
    {"CertificateWithoutKey", {"--listen", "127.0.0.1:0", "--tls-cert", "/nonexistent/server.crt"}, 2,
     "plexaro-server: --tls-cert and --tls-key go together"},
    {"MissingCertificate", {"--listen", "127.0.0.1:0", "--tls-cert", "/nonexistent/server.crt", "--tls-key", "/nonexistent/server.key"}, 1,
     "plexaro-server: --tls-cert: no usable certificate (PEM) in /nonexistent/server.crt"},
};
INSTANTIATE_TEST_SUITE_P(Tls, RefusedAtStart, ::testing::ValuesIn(kRefusedStarts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Tls, AKeyThatIsNotTheCertificatesIsRefusedAtStart) {
    TempDir dir;
    // Both files are usable in themselves; only the pairing is wrong.
    Program server({"--db", dir.File("groups.db"), "--listen", "127.0.0.1:0", "--tls-cert",
                    Certificates().server.certificate, "--tls-key", Certificates().expired.key});
    EXPECT_EQ(server.Wait(), 1);
    EXPECT_EQ(server.ErrorLines().front(), "plexaro-server: --tls-key does not belong to the certificate in --tls-cert");
}

TEST(Tls, TheProgramServesTlsWithTheGivenCertificate) {
    TempDir dir;
    Program server({"--db", dir.File("groups.db"), "--listen", "127.0.0.1:0", "--pwhash-cost", "min", "--seed-demo",
                    "--tls-cert", Certificates().server.certificate, "--tls-key", Certificates().server.key});
    Client client(server.WaitListening(), Verifying());
    client.Login("admin", "plexaro-demo");
    Client plain(server.WaitListening(), ClientOptions{});
    plain.Send(kPing);
    EXPECT_TRUE(plain.WaitClosed(5s));
}

}  // namespace
