// The transport: TCP or TLS over TCP with standalone Asio. One event-loop thread accepts and
// admits (Admission.h); the connections (Connection.h) are spread over one event loop per core,
// each doing its connections' network work and TLS handshakes and answering their "Ping";
// requests run on a pool of worker threads (database work), and password checks on a small pool
// of their own; one request of a connection at a time, and their frames go back in order.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "HashingPool.h"
#include "Log.h"
#include "NoticeBus.h"
#include "Service.h"
#include "Transport.h"

namespace plexaro::server {

struct ServerOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 7471;  // 0: any free port (see Server::Port)
    // 0: as many as the open-file limit allows (ConnectionsAllowed, FileLimit.h), read when the
    // server is made.
    std::size_t maxConnections = 0;
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(300)};
    std::size_t maxFrame = 1024 * 1024;  // bytes of one incoming frame, line feed not counted
    unsigned workers = 4;
    // Event loops for the connections' network work and TLS handshakes, each on a thread of its
    // own and each connection on one of them; 0: one per core.
    unsigned eventLoops = 0;
    // Password checks: threads of their own, and how many may wait (a "Login" past that is
    // answered "busy").
    unsigned hashingThreads = 2;
    std::size_t maxWaitingSignIns = 32;
    // A stop lets running requests end and their replies go out for at most this long.
    std::chrono::milliseconds drainTimeout{std::chrono::seconds(10)};
    // On a signal the server first stops being ready (Ready) and serves on this long, so that
    // balancers send new connections elsewhere, and only then drains.
    std::chrono::milliseconds stopGrace{0};
    // Both set: TLS on every connection (PEM files); both empty: plain TCP.
    std::string tlsCertificate;
    std::string tlsKey;
    // TCP balancers in front: a connection from one of these addresses must begin with a PROXY
    // header (version 2) naming the client, which the caps and the sign-in throttling then go
    // by; one without it is closed, and a connection from any other address that begins with one
    // is closed too.
    std::vector<asio::ip::address> balancers;
    // A TLS handshake not done within this is given up and the connection closed.
    std::chrono::milliseconds handshakeTimeout{std::chrono::seconds(10)};
    // Until "Login" succeeds a connection may send only small frames, must sign in within the
    // login time, and is one of a few such connections, overall and from its address.
    // A connection that has sent nothing at all (not even the start of its TLS handshake) within
    // silentTimeout of its arrival is closed. The caps count the connections not signed in; a
    // newcomer over one takes the place of the oldest silent one (see Admission.h).
    std::size_t maxFrameBeforeLogin = 4096;
    std::chrono::milliseconds loginTimeout{std::chrono::seconds(15)};
    std::chrono::milliseconds silentTimeout{std::chrono::seconds(5)};
    std::size_t maxUnsignedConnections = 4096;
    std::size_t maxUnsignedPerAddress = 1024;
    // A connection's requests wait while more than outputPause bytes of frames are queued for
    // it; and while all connections together have more than outputBudget queued, every
    // connection with anything queued waits.
    std::size_t outputPause = 1024 * 1024;
    std::size_t outputBudget = 64 * 1024 * 1024;
};

// What the server holds at a moment, for monitoring (and the tests and the benchmark).
struct ServerLoad {
    std::size_t connections = 0;
    std::size_t signedIn = 0;
    std::size_t queuedBytes = 0;        // frames queued for peers, all connections
    std::size_t waitingForReaders = 0;  // connections whose requests wait for their output to drain
    std::size_t sockets = 0;            // every socket held, those being refused included
};

class Connection;

class Server {
public:
    // Binds and listens at once (throws when the address cannot be had); serves from Run.
    // bus: where this server tells other instances on its database of its changes' notices, and
    // hears of theirs; none: a bus of its own (no other instance).
    Server(Service& service, Log& log, ServerOptions options, NoticeBus* bus = nullptr);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t Port() const { return port_; }
    // The connection limit in force (the option, or what the open-file limit allows).
    std::size_t MaxConnections() const { return options_.maxConnections; }
    // The event loops in force (the option, or one per core).
    unsigned EventLoops() const { return options_.eventLoops; }
    // From now on SIGINT and SIGTERM stop the server (as Stop does) instead of killing the
    // process; a second one while it drains stops it at once. Call it before announcing the
    // server, so that a signal sent as soon as the announcement is read finds the handler in place.
    void StopOnSignals();
    // Serves until Stop (or a signal, after StopOnSignals), then waits for running requests.
    void Run();
    // Drains, then ends Run: no more connections are accepted and nothing more is read; a
    // request already running ends and its reply goes out, requests still waiting for a worker
    // are dropped with their connection, and every connection closes once its frames are sent
    // (or at drainTimeout). Safe from any thread.
    void Stop();
    // Safe from any thread.
    ServerLoad Load() const;
    // False once a stop began (its grace included): what the readiness check tells a balancer.
    // Safe from any thread.
    bool Ready() const { return ready_; }

private:
    class Connections;  // the registers, as the connections' owner (Server.cpp)
    void WaitForSignal();
    void Drain();
    void WaitForDrainDeadline();
    void Abandon();  // closes what is left and ends the event loop
    void Accept();
    void Admit(asio::ip::tcp::socket socket);
    void ReadProxyHeader(asio::ip::tcp::socket socket, const asio::ip::address& balancer);
    void AdmitFrom(asio::ip::tcp::socket socket, const asio::ip::address& client);
    void Publish();  // with the registers' lock held

    Service& service_;
    Log& log_;
    ServerOptions options_;
    std::unique_ptr<TlsContext> tls_;
    std::unique_ptr<NoticeBus> ownBus_;
    NoticeBus* bus_;
    int busMember_ = 0;
    // Copies of the registers' figures for Load, from any thread.
    std::atomic<std::size_t> loadConnections_{0};
    std::atomic<std::size_t> loadSignedIn_{0};
    std::atomic<std::size_t> loadQueued_{0};
    std::atomic<std::size_t> loadWaiting_{0};
    std::atomic<std::size_t> loadSockets_{0};
    // Event-loop thread only. Declared before the loop so that connections the loop still holds
    // when it is destroyed can leave the registers; made (in the constructor) after the loop and
    // the pools it refers to.
    std::unique_ptr<Connections> connections_;
    asio::io_context io_;  // accepts, stops; the first of the connections' loops too
    asio::thread_pool workers_;
    HashingPool hashing_;
    // The other loops (their threads run within Run); destroyed before the registers.
    std::vector<std::unique_ptr<asio::io_context>> loops_;
    std::size_t nextLoop_ = 0;  // accepting thread only
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer acceptPause_;  // after a failed accept
    asio::steady_timer drainDeadline_;
    asio::steady_timer stopGrace_;  // from the signal to the drain
    std::atomic<bool> draining_{false};
    std::atomic<bool> ready_{true};
    bool abandoned_ = false;
    std::optional<asio::signal_set> signals_;
    std::uint16_t port_ = 0;
};

}  // namespace plexaro::server
