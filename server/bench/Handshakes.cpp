// TLS handshakes benchmark: how many full TLS handshakes a second the server completes (an
// RSA-2048 certificate, the clients' TLS 1.3 default) from as many client threads as there are
// cores but one, and what a "Ping" on a connection of its own takes meanwhile (a ping every
// 10 ms). Each figure is the median of --runs runs of --seconds each.
//
//   build/server/server/plexaro-server-bench-handshakes [--clients N] [--seconds 5] [--runs 3]
//                                                       [--loops N (0: one per core)]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "Clock.h"
#include "Log.h"
#include "Password.h"
#include "Server.h"
#include "Service.h"
#include "SqliteStore.h"
#include "TempDir.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;
using Steady = std::chrono::steady_clock;

namespace {

// A self-signed RSA-2048 certificate for localhost, written as PEM files into dir.
void MakeCertificate(const TempDir& dir, std::string& certificate, std::string& key) {
    // OpenSSL generates the RSA key pair here; the server gets the private half through the key
    // file, and the certificate carries the public half.
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    X509* x509 = X509_new();
    // X.509 versions are encoded from zero, so 2 means version 3.
    X509_set_version(x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    // Valid from an hour ago until a day from now, so the very first handshake already falls
    // inside the period.
    X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x509), 86400);
    X509_set_pubkey(x509, pkey);
    // This points into the certificate, so the entry added below lands there directly and the name
    // is not freed separately.
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer equal to subject is what makes the certificate self-signed.
    X509_set_issuer_name(x509, name);
    // Signing has to come after every field is set, since the signature covers them all.
    X509_sign(x509, pkey, EVP_sha256());
    certificate = dir.File("server.pem");
    key = dir.File("server.key");
    FILE* out = std::fopen(certificate.c_str(), "w");
    PEM_write_X509(out, x509);
    std::fclose(out);
    out = std::fopen(key.c_str(), "w");
    PEM_write_PrivateKey(out, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    // The certificate holds its own reference to the key, so both are released here.
    X509_free(x509);
    EVP_PKEY_free(pkey);
}

// Returns a connected blocking socket on loopback, which the caller must close, or -1 with the
// socket already closed.
int Connect(std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval bound{10, 0};
    // Bounds each receive to 10 s, so a silent server makes the handshake or read fail rather than
    // hang its thread.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    int one = 1;
    // Without this, small writes could be held back while earlier data is unacknowledged, which
    // would distort the ping times.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Takes a copy, so sorting leaves the caller's run order alone. values must not be empty; for an
// even count the upper middle is returned: four values give index 2, the third.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // One core is left over by the client threads; eight cores give 7 clients, and with a single
    // core max lifts the 0 to 1.
    int clients = static_cast<int>(std::max(1u, std::thread::hardware_concurrency() - 1));
    int seconds = 5;
    int runs = 3;
    unsigned loops = 0;
    // Options come as name and value pairs. An unknown name is skipped with its value, a last name
    // without a value is ignored, and a value that is no number makes stoi throw.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::stoi(argv[i + 1]);
        if (option == "--clients") clients = value;
        if (option == "--seconds") seconds = value;
        if (option == "--runs") runs = value;
        if (option == "--loops") loops = static_cast<unsigned>(value);
    }
    TempDir dir;
    std::string certificate, key;
    MakeCertificate(dir, certificate, key);
    PasswordHasher hasher(HashCost::Min);
    SqliteStore store(dir.File("bench.db"), 4);
    Log log(-1);
    Service service(store, hasher, SystemNow);
    ServerOptions options;
    // Port 0 lets the system choose a free port; the clients ask server.Port() for it.
    options.port = 0;
    options.tlsCertificate = certificate;
    options.tlsKey = key;
    // No connection here ever signs in, and all come from the loopback address. The timeout must
    // outlast a run, because the pinger stays unsigned throughout, and both limits must exceed the
    // number of connections open at once.
    options.loginTimeout = std::chrono::hours(1);
    options.maxUnsignedConnections = 100000;
    options.maxUnsignedPerAddress = 100000;
    options.eventLoops = loops;
    Server server(service, log, options);
    std::thread loop([&] { server.Run(); });
    // One context serves all client threads. OpenSSL's client default does not verify the peer, so
    // the self-signed certificate is accepted.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());

    std::printf("%d client threads, %d s a run, %d runs, %u event loops, %u cores\n", clients, seconds, runs,
                server.EventLoops(), std::thread::hardware_concurrency());
    std::vector<double> rates, p99s, medians;
    for (int run = 0; run < runs; ++run) {
        // The threads hold these by reference, so they must all be joined before the iteration
        // ends. Only the pinger writes pings, and it is read after that join, so it needs no lock.
        std::atomic<bool> stop{false};
        std::atomic<long> done{0};
        std::atomic<long> failed{0};
        std::vector<double> pings;
        // The pinger: one connection, a "Ping" every 10 ms.
        std::thread pinger([&] {
            const int s = Connect(server.Port());
            SSL* tls = SSL_new(context);
            SSL_set_fd(tls, s);
            // An exception leaving the thread function terminates the process, so a broken pinger
            // never yields figures.
            if (SSL_connect(tls) != 1) throw std::runtime_error("the pinger's handshake failed");
            const std::string ping = "{\"Content\":\"Ping\"}\n";
            char buffer[256];
            while (!stop) {
                const auto sent = Steady::now();
                SSL_write(tls, ping.data(), static_cast<int>(ping.size()));
                std::string got;
                // A read may return only part of a line, so the time runs until the newline has
                // arrived.
                while (got.find('\n') == std::string::npos) {
                    const int n = SSL_read(tls, buffer, sizeof buffer);
                    if (n <= 0) throw std::runtime_error("the pinger's connection ended");
                    got.append(buffer, static_cast<std::size_t>(n));
                }
                pings.push_back(std::chrono::duration<double, std::milli>(Steady::now() - sent).count());
                // Counted from the send, not the answer: a 3 ms answer leaves a 7 ms pause, and
                // one slower than 10 ms is followed by the next ping at once.
                std::this_thread::sleep_until(sent + std::chrono::milliseconds(10));
            }
            SSL_free(tls);
            ::close(s);
        });
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&] {
                while (!stop) {
                    const int s = Connect(server.Port());
                    if (s < 0) {
                        ++failed;
                        continue;
                    }
                    // A new SSL object with no earlier session set on it, so each round is a full
                    // handshake and not a resumption.
                    SSL* tls = SSL_new(context);
                    SSL_set_fd(tls, s);
                    if (SSL_connect(tls) == 1) {
                        ++done;
                    } else {
                        ++failed;
                    }
                    // SSL_set_fd leaves the socket with the caller, so it is closed separately.
                    SSL_free(tls);
                    ::close(s);
                }
            });
        }
        const auto start = Steady::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        stop = true;
        for (auto& thread : threads) thread.join();
        pinger.join();
        // Taken after the joins, because handshakes under way when stop was set still count in
        // done; the time they needed has to be in the divisor too.
        const double elapsed = std::chrono::duration<double>(Steady::now() - start).count();
        std::sort(pings.begin(), pings.end());
        // Integer index into the sorted times: 500 pings give 495, the 496th smallest.
        const double p99 = pings[std::min(pings.size() - 1, pings.size() * 99 / 100)];
        const double median = pings[pings.size() / 2];
        rates.push_back(static_cast<double>(done) / elapsed);
        p99s.push_back(p99);
        medians.push_back(median);
        std::printf("run %d: %.0f handshakes/s (%ld failed), Ping median %.2f ms, p99 %.2f ms\n", run + 1,
                    rates.back(), failed.load(), median, p99);
    }
    // Each median is taken on its own, so the three figures may stem from different runs.
    std::printf("median: %.0f handshakes/s, Ping median %.2f ms, p99 %.2f ms\n", Median(rates), Median(medians),
                Median(p99s));
    SSL_CTX_free(context);
    // Stop must precede the join, since the loop thread is inside Run until then.
    server.Stop();
    loop.join();
    return 0;
}
