#include "Server.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Admission.h"
#include "Connection.h"
#include "FileLimit.h"
#include "Metrics.h"
#include "ProxyHeader.h"

namespace plexaro::server {

using asio::ip::tcp;

namespace {

// A failed accept (out of file descriptors, say) leaves the connection queued, so trying again
// at once fails again: wait this long first.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// After a second stop signal: how long the answers of the requests it ended have to go out.
constexpr auto kSecondSignalGrace = std::chrono::seconds(1);
// Refused connections being told "busy" at once; one more is closed without a word. They come
// out of the descriptors kept apart from the connections (ReservedDescriptors), and the rest of
// those stays for the database and the log whatever the peers do.
constexpr std::size_t kRefusalsAtOnce = 16;
// A balancer sends its PROXY header at once: a connection from one that has not within this is
// closed.
constexpr auto kProxyHeaderTime = std::chrono::seconds(2);

}  // namespace

// The server's registers of its connections: every one (to drain them), the signed-in ones by
// account (to deliver notices), admission's counts, the output queued. Called from every loop
// (and Deliver from any thread): one lock over the registers; what is done to a connection is
// posted to its own loop.
class Server::Connections final : public ConnectionOwner {
public:
    Connections(Server& server, Admission::Caps caps)
        : ConnectionOwner(server.options_, server.log_, server.service_, server.io_, server.workers_,
                          server.hashing_),
          admission(caps),
          server_(server) {}

    TlsContext* Tls() override { return server_.tls_.get(); }

    void Entered(Connection& connection) override {
        const std::lock_guard lock(mutex);
        live.emplace(&connection, connection.weak_from_this());
        connection.place = admission.AddUnsigned(connection.Address(), &connection);
        server_.Publish();
    }

    void SignedIn(Connection& connection) override {
        const std::lock_guard lock(mutex);
        admission.RemoveUnsigned(connection.Address(), connection.place);
        connection.entry = byAccount.emplace(connection.Account(), &connection);
        server_.Publish();
    }

    void Left(Connection& connection) override {
        bool last = false;
        {
            const std::lock_guard lock(mutex);
            if (connection.State().SignedIn()) {
                byAccount.erase(connection.entry);
            } else {
                admission.RemoveUnsigned(connection.Address(), connection.place);
            }
            live.erase(&connection);
            server_.Publish();
            last = server_.draining_ && live.empty();
        }
        // The last connection of a drain has gone.
        if (last) asio::post(server_.io_, [server = &server_] { server->Abandon(); });
    }

    void SocketClosed(bool refused) override {
        const std::lock_guard lock(mutex);
        admission.SocketClosed();
        if (refused) admission.RefusalEnded();
        server_.Publish();
    }

    void Queued(std::ptrdiff_t bytes) override {
        const std::size_t now = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(
            queuedBytes.fetch_add(static_cast<std::size_t>(bytes), std::memory_order_relaxed)) + bytes);
        server_.loadQueued_.store(now, std::memory_order_relaxed);
    }

    std::size_t QueuedTotal() const override { return queuedBytes.load(std::memory_order_relaxed); }

    void Waiting(bool waiting) override {
        const std::size_t now = waiting ? waitingForReaders.fetch_add(1) + 1 : waitingForReaders.fetch_sub(1) - 1;
        server_.loadWaiting_.store(now, std::memory_order_relaxed);
    }

    void PublishNotices(const Notices& notices) override {
        if (!notices.empty()) server_.bus_->Publish(server_.busMember_, notices);
    }

    // An empty account: every connection signed in here (the bus may have missed notices).
    void Deliver(const std::string& account, const std::string& frame, const Connection* except) override {
        std::vector<std::shared_ptr<Connection>> targets;
        {
            const std::lock_guard lock(mutex);
            auto [first, last] = byAccount.equal_range(account);
            if (account.empty()) {
                first = byAccount.begin();
                last = byAccount.end();
            }
            for (auto it = first; it != last; ++it) {
                if (it->second == except) continue;
                if (auto target = live.at(it->second).lock()) targets.push_back(std::move(target));
            }
        }
        if (targets.empty()) return;
        const std::string key = NoticeKey(frame);
        for (auto& target : targets) {
            asio::io_context& loop = target->Loop();
            asio::post(loop, [target = std::move(target), frame, key] { target->Notify(frame, key); });
        }
    }

    // Every connection still there, to be told something on its own loop.
    std::vector<std::shared_ptr<Connection>> Live() {
        std::vector<std::shared_ptr<Connection>> all;
        const std::lock_guard lock(mutex);
        all.reserve(live.size());
        for (const auto& [connection, weak] : live) {
            if (auto one = weak.lock()) all.push_back(std::move(one));
        }
        return all;
    }

    std::mutex mutex;
    std::unordered_map<Connection*, std::weak_ptr<Connection>> live;
    AccountRegistry byAccount;
    Admission admission;
    std::atomic<std::size_t> queuedBytes{0};
    std::atomic<std::size_t> waitingForReaders{0};

private:
    Server& server_;
};

Server::Server(Service& service, Log& log, ServerOptions options, NoticeBus* bus)
    : service_(service),
      log_(log),
      options_(std::move(options)),
      workers_(options_.workers < 1 ? 1 : options_.workers),
      hashing_(options_.hashingThreads, options_.maxWaitingSignIns),
      acceptor_(io_),
      acceptPause_(io_),
      drainDeadline_(io_),
      stopGrace_(io_) {
    if (bus == nullptr) {
        ownBus_ = std::make_unique<LocalNoticeBus>();
        bus = ownBus_.get();
    }
    bus_ = bus;
    if (options_.eventLoops == 0) options_.eventLoops = std::max(1u, std::thread::hardware_concurrency());
    const unsigned long long openFiles = CurrentOpenFileLimit().soft;
    if (options_.maxConnections == 0) {
        options_.maxConnections = ConnectionsAllowed(openFiles, options_.workers, options_.eventLoops);
    }
    // Every socket counts against the descriptors: whatever the limits say, those kept for the
    // database, the log and the libraries (all but the refusals' share) stay free.
    const std::size_t reserved = ReservedDescriptors(options_.workers, options_.eventLoops) - kRefusalsAtOnce;
    Admission::Caps caps;
    caps.connections = options_.maxConnections;
    caps.unsignedTotal = options_.maxUnsignedConnections;
    caps.unsignedPerAddress = options_.maxUnsignedPerAddress;
    caps.refusals = kRefusalsAtOnce;
    caps.sockets = std::min<unsigned long long>(options_.maxConnections + kRefusalsAtOnce,
                                                openFiles > reserved ? openFiles - reserved : 1);
    connections_ = std::make_unique<Connections>(*this, caps);
    for (unsigned i = 1; i < options_.eventLoops; ++i) {
        loops_.push_back(std::make_unique<asio::io_context>(1));
        // Its descriptors (those of its reactor) are made now, not with its first connection.
        const asio::steady_timer warm(*loops_.back());
    }
    if (!options_.tlsCertificate.empty() || !options_.tlsKey.empty()) {
        tls_ = std::make_unique<TlsContext>(options_.tlsCertificate, options_.tlsKey);
    }
    const tcp::endpoint endpoint(asio::ip::make_address(options_.address), options_.port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // Another instance's notices are delivered on the event loop, to every connection here
    // signed in as the account.
    busMember_ = bus_->Join([this](Notices notices) {
        asio::post(io_, [this, notices = std::move(notices)] {
            for (const auto& [account, frame] : notices) connections_->Deliver(account, frame, nullptr);
        });
    });
    Accept();
}

Server::~Server() {
    bus_->Leave(busMember_);
    Stop();
    workers_.join();
    hashing_.Join();
}

void Server::StopOnSignals() {
    signals_.emplace(io_, SIGINT, SIGTERM);
    WaitForSignal();
}

void Server::WaitForSignal() {
    signals_->async_wait([this](const asio::error_code& error, int) {
        if (error) return;
        // A second signal while draining stops now: nothing waits for the database any more
        // (those requests are answered "busy", nothing changed; a commit under way is seen
        // through), and the connections close once those answers are out, a second at most.
        if (draining_) {
            service_.GiveUpBy(std::chrono::steady_clock::now());
            const auto soon = std::chrono::steady_clock::now() + kSecondSignalGrace;
            if (drainDeadline_.expiry() > soon) {
                drainDeadline_.expires_at(soon);
                WaitForDrainDeadline();
            }
            return;
        }
        // A second signal during the stop's grace drains at once.
        if (!ready_) {
            Drain();
            WaitForSignal();
            return;
        }
        // Balancers are told first (readiness goes), then the drain follows after the grace.
        ready_ = false;
        if (options_.stopGrace.count() > 0) {
            log_.Note("stopping: not ready, draining in " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options_.stopGrace).count()) + " s");
            stopGrace_.expires_after(options_.stopGrace);
            stopGrace_.async_wait([this](const asio::error_code& cancelled) {
                if (!cancelled) Drain();
            });
        } else {
            Drain();
        }
        WaitForSignal();
    });
}

void Server::Run() {
    std::vector<std::thread> threads;
    for (auto& loop : loops_) {
        threads.emplace_back([&loop] {
            const auto work = asio::make_work_guard(*loop);
            loop->run();
        });
    }
    io_.run();
    // Abandon has posted a close to every connection; each loop ends after those.
    for (auto& loop : loops_) asio::post(*loop, [&loop] { loop->stop(); });
    for (std::thread& thread : threads) thread.join();
    // Requests still running (after the drain's deadline) finish and commit before the program
    // goes on.
    workers_.join();
    hashing_.Join();
}

void Server::Stop() {
    asio::post(io_, [this] { Drain(); });
}

void Server::Drain() {
    if (draining_) return;
    draining_ = true;
    ready_ = false;
    stopGrace_.cancel();
    asio::error_code ignored;
    acceptor_.close(ignored);
    acceptPause_.cancel();
    drainDeadline_.expires_after(options_.drainTimeout);
    WaitForDrainDeadline();
    // Requests stop waiting for the database well before the deadline, so that their answers
    // ("busy" for those given up) still go out.
    service_.GiveUpBy(std::chrono::steady_clock::now() + options_.drainTimeout * 7 / 10);
    const auto open = connections_->Live();
    for (const auto& connection : open) {
        asio::post(connection->Loop(), [connection] { connection->Drain(); });
    }
    if (open.empty()) Abandon();
}

void Server::WaitForDrainDeadline() {
    drainDeadline_.async_wait([this](const asio::error_code& error) {
        if (error) return;
        log_.Note("the stop's deadline passed: " + std::to_string(connections_->Live().size()) +
                  " connections closed unfinished");
        Abandon();
    });
}

void Server::Abandon() {
    if (abandoned_) return;
    abandoned_ = true;
    drainDeadline_.cancel();
    for (const auto& connection : connections_->Live()) {
        asio::post(connection->Loop(), [connection] { connection->Close(); });
    }
    if (signals_) {
        asio::error_code ignored;
        signals_->cancel(ignored);
    }
    io_.stop();
}

void Server::Accept() {
    acceptor_.async_accept([this](const asio::error_code& error, tcp::socket socket) {
        if (!acceptor_.is_open()) return;
        if (error) {
            log_.Note("accept failed: " + error.message());
            acceptPause_.expires_after(kAcceptPause);
            acceptPause_.async_wait([this](const asio::error_code& cancelled) {
                if (!cancelled && acceptor_.is_open()) Accept();
            });
            return;
        }
        Admit(std::move(socket));
        Accept();
    });
}

void Server::Admit(tcp::socket socket) {
    asio::error_code gone;
    const tcp::endpoint peer = socket.remote_endpoint(gone);
    if (gone) return;  // it left before it was taken
    const auto& balancers = options_.balancers;
    if (std::find(balancers.begin(), balancers.end(), peer.address()) != balancers.end()) {
        ReadProxyHeader(std::move(socket), peer.address());
    } else {
        AdmitFrom(std::move(socket), peer.address());
    }
}

namespace {

// A balancer's connection while its PROXY header is read: counted among the sockets until it is
// admitted (and counted again) or closed.
template <typename Registers>
struct HeaderReadOf {
    // With the registers' lock held.
    HeaderReadOf(tcp::socket s, Registers& r) : socket(std::move(s)), deadline(socket.get_executor()), registers(r) {
        registers.admission.SocketOpened();
    }
    ~HeaderReadOf() { Release(); }
    void Release() {
        if (!counted) return;
        counted = false;
        const std::lock_guard lock(registers.mutex);
        registers.admission.SocketClosed();
    }
    tcp::socket socket;
    asio::steady_timer deadline;
    Registers& registers;
    std::string bytes = std::string(kProxyHeaderStart, '\0');
    bool counted = true;
};

}  // namespace

void Server::ReadProxyHeader(tcp::socket socket, const asio::ip::address& balancer) {
    using HeaderRead = HeaderReadOf<Connections>;
    std::shared_ptr<HeaderRead> read;
    {
        const std::lock_guard lock(connections_->mutex);
        Admission& admission = connections_->admission;
        if (admission.Sockets() >= admission.Limits().sockets) return;  // closed at once
        read = std::make_shared<HeaderRead>(std::move(socket), *connections_);
    }
    read->deadline.expires_after(kProxyHeaderTime);
    read->deadline.async_wait([read](const asio::error_code& error) {
        asio::error_code ignored;
        if (!error) read->socket.close(ignored);
    });
    const auto refuse = [this, read](const char* why) {
        log_.Note(std::string("a connection from a balancer is closed: ") + why);
        read->deadline.cancel();
        read->Release();
    };
    asio::async_read(read->socket, asio::buffer(read->bytes),
                     [this, read, refuse, balancer](const asio::error_code& error, std::size_t) {
        if (error || draining_) return refuse("no PROXY header came");
        const std::optional<std::size_t> rest = ProxyHeaderRest(read->bytes);
        if (!rest) return refuse("it did not begin with a PROXY header (version 2)");
        read->bytes.resize(kProxyHeaderStart + *rest);
        asio::async_read(read->socket, asio::buffer(read->bytes.data() + kProxyHeaderStart, *rest),
                         [this, read, refuse, balancer](const asio::error_code& error, std::size_t) {
            if (error || draining_) return refuse("its PROXY header was cut short");
            const std::optional<ProxiedClient> proxied = ParseProxyHeader(read->bytes);
            if (!proxied) return refuse("its PROXY header names no TCP client");
            read->deadline.cancel();
            read->Release();
            AdmitFrom(std::move(read->socket), proxied->local ? balancer : proxied->client);
        });
    });
}

// Decided at once, before any handshake: every accepted socket is counted from here to its close.
void Server::AdmitFrom(tcp::socket socket, const asio::ip::address& client) {
    Admission::Decision decision;
    std::shared_ptr<Connection> evicted;
    {
        const std::lock_guard lock(connections_->mutex);
        Admission& admission = connections_->admission;
        decision = admission.Decide(client, connections_->live.size(), [](const Connection& c) { return c.Silent(); });
        if (decision.verdict != Admission::Verdict::Admit) {
            Metrics::Get().Refused(decision.verdict == Admission::Verdict::Drop                   ? "closed-at-once"
                                   : connections_->live.size() >= options_.maxConnections         ? "capacity"
                                   : admission.Unsigned() >= options_.maxUnsignedConnections ? "not-signed-in"
                                                                                              : "not-signed-in-per-address");
        }
        if (decision.verdict == Admission::Verdict::Drop) {
            log_.Request("", "", "busy", 0, "closed at once", false);
            return;  // the socket closes here
        }
        if (decision.evict != nullptr) evicted = connections_->live.at(decision.evict).lock();
        admission.SocketOpened();
        if (decision.verdict == Admission::Verdict::Refuse) admission.RefusalBegun();
        Publish();
    }
    if (evicted) {
        Metrics::Get().Refused("evicted-silent");
        log_.Request("", "", "evicted", 0, "a silent connection made room for a newcomer", false);
        asio::post(evicted->Loop(), [evicted] { evicted->Close(); });
    }
    const bool refused = decision.verdict == Admission::Verdict::Refuse;
    asio::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // The connections take turns over the loops; each is served by its loop alone.
    asio::io_context& loop = nextLoop_ == 0 ? io_ : *loops_[nextLoop_ - 1];
    nextLoop_ = (nextLoop_ + 1) % (loops_.size() + 1);
    if (&loop != &io_) {
        const auto protocol = socket.local_endpoint(ignored).protocol();
        asio::error_code moved;
        const int handle = socket.release(moved);
        if (moved) return;
        socket = tcp::socket(loop, protocol, handle);
    }
    auto connection = std::make_shared<Connection>(*connections_, loop, std::move(socket), client, refused);
    // Counted at once (the next newcomer's admission sees it), served on its own loop.
    if (!refused) connections_->Entered(*connection);
    asio::post(loop, [connection] { connection->Start(); });
}

ServerLoad Server::Load() const {
    ServerLoad load;
    load.connections = loadConnections_.load();
    load.signedIn = loadSignedIn_.load();
    load.queuedBytes = loadQueued_.load();
    load.waitingForReaders = loadWaiting_.load();
    load.sockets = loadSockets_.load();
    return load;
}

void Server::Publish() {
    loadConnections_.store(connections_->live.size(), std::memory_order_relaxed);
    loadSignedIn_.store(connections_->byAccount.size(), std::memory_order_relaxed);
    loadWaiting_.store(connections_->waitingForReaders, std::memory_order_relaxed);
    loadSockets_.store(connections_->admission.Sockets(), std::memory_order_relaxed);
}

}  // namespace plexaro::server
