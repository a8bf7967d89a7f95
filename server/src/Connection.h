// One connection of the server: its transport, its input parsed into frames, its requests (one
// at a time, on the workers; a "Login" on the hashing pool), its output queue and its time-outs.
// The stage it is at is one ConnectionState; what it needs of the server goes through
// ConnectionOwner. Its own event-loop thread, but for the work it hands to the workers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio.hpp>

#include "Admission.h"
#include "ConnectionState.h"
#include "HashingPool.h"
#include "Log.h"
#include "NoticeBus.h"
#include "Service.h"
#include "Transport.h"

namespace plexaro::server {

struct ServerOptions;
class Connection;

using AccountRegistry = std::multimap<std::string, Connection*>;

// What a connection uses of its server. The registers are the server's; a connection tells it
// when it enters, signs in and leaves them, and what it queues. Called from the loops of all
// connections (and Deliver from any thread): the server's side is thread-safe.
class ConnectionOwner {
public:
    ConnectionOwner(const ServerOptions& options, Log& log, Service& service, asio::io_context& loop,
                    asio::thread_pool& workers, HashingPool& hashing)
        : options(options), log(log), service(service), loop(loop), workers(workers), hashing(hashing) {}
    virtual ~ConnectionOwner() = default;

    const ServerOptions& options;
    Log& log;
    Service& service;
    asio::io_context& loop;
    asio::thread_pool& workers;
    HashingPool& hashing;

    virtual TlsContext* Tls() = 0;
    // An admitted connection starts (it is not signed in), signs in, or leaves for good.
    virtual void Entered(Connection& connection) = 0;
    virtual void SignedIn(Connection& connection) = 0;
    virtual void Left(Connection& connection) = 0;
    // A socket, admitted or refused, is closed; a refused connection has been told.
    virtual void SocketClosed(bool refused) = 0;
    // Output queued (positive) or written or dropped (negative); the total over all connections.
    virtual void Queued(std::ptrdiff_t bytes) = 0;
    virtual std::size_t QueuedTotal() const = 0;
    // A connection's requests begin (true) or stop (false) waiting for its output to drain.
    virtual void Waiting(bool waiting) = 0;
    // From a worker, once the change they follow is committed: to the other instances.
    virtual void PublishNotices(const Notices& notices) = 0;
    // To this server's connections signed in as account, but except.
    virtual void Deliver(const std::string& account, const std::string& frame, const Connection* except) = 0;
};

namespace connection_detail {

// A request's log line, written once the fate of its reply is known.
struct Outcome {
    std::string account;
    std::string action;
    std::string result;
    std::string detail;
    std::chrono::steady_clock::time_point started;
};

struct Outgoing {
    std::string bytes;  // with its line feed
    std::optional<Outcome> outcome;
};

}  // namespace connection_detail

// What a notice is about: the same key for a newer state of one thing (a group's name, a user's
// role record), another for anything else (another group, another kind of change, another member).
std::string NoticeKey(const std::string& frame);

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // refused: the server takes no more connections; this one is told so and closed, and is in
    // no register (its socket is counted).
    // loop: the event loop it lives on (socket's executor too); all of it runs there.
    Connection(ConnectionOwner& owner, asio::io_context& loop, asio::ip::tcp::socket socket, asio::ip::address address,
               bool refused);
    // The last owner may be a worker that found the connection gone: by then it has left the
    // server's registers and let its output go (Close), so nothing of the server's is touched.
    // Only a connection the event loop still held when it ended is counted out here.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // On its loop, once the server has entered it in its registers (ConnectionOwner::Entered).
    void Start();
    // A frame caused by another connection's request (see the definition); key names what it
    // is about (NoticeKey).
    void Notify(const std::string& frame, const std::string& key);
    // The server stops: nothing more is read or started; the running request ends and its
    // reply goes out, then the connection closes.
    void Drain();
    // At once: the socket closes, queued output is let go, the registers are left.
    void Close();

    const ConnectionState& State() const { return state_; }
    // From any thread: whether it may be let go for a newcomer (ConnectionState::Silent).
    bool Silent() const { return silent_.load(std::memory_order_relaxed); }
    asio::io_context& Loop() const { return loop_; }
    const asio::ip::address& Address() const { return address_; }
    const std::string& Account() const { return *session_.account; }  // once signed in
    // Where the server keeps it, for it to leave without a search.
    AccountRegistry::iterator entry;  // in the signed-in register
    Admission::Place place;           // among the connections not signed in

private:
    using Outcome = connection_detail::Outcome;
    using Outgoing = connection_detail::Outgoing;
    using SteadyClock = std::chrono::steady_clock;

    void Serve();
    void Move(ConnectionState::Event event);
    void Leave();
    void Count(std::ptrdiff_t bytes);
    void Send(std::string frame, std::optional<Outcome> outcome = std::nullopt);
    void Settle(Outgoing& frame, bool delivered);
    void QueueNotice(std::string frame, const std::string& key);
    void CloseWhenSent();
    void WriteAll();
    bool OutputWaits();
    void SetWaiting(bool waiting);
    std::size_t FrameLimit() const;
    void ReadMore();
    void Reserve(std::size_t size);
    void Compact();
    void TooLarge(std::size_t limit);
    bool Noise();
    void ProcessNext();
    void ReadOrFinish();
    void Dispatch(std::string line);
    void WatchForReset();
    void CheckPassword(std::string line, SteadyClock::time_point started);
    void Done(Reply reply, SteadyClock::time_point started);
    void Finish(Reply reply, SteadyClock::time_point started);
    void Deliver(Reply reply, SteadyClock::time_point started);
    void ArmTimer();
    void OnTimer();
    bool Late(SteadyClock::time_point now) const;

    ConnectionOwner& owner_;
    asio::io_context& loop_;
    Transport transport_;
    asio::steady_timer idle_;  // the idle time-out, and the sign-in deadlines until signed in
    asio::steady_timer handshake_;
    asio::ip::address address_;
    ConnectionState state_;
    std::atomic<bool> silent_{true};  // state_.Silent(), for admission on the accepting thread
    const bool refused_;
    Session session_;      // touched by a worker only while busy_
    // Bytes come in at the end; [start_, end) is not handled yet, and [start_, scanned_) holds
    // no line feed.
    std::string input_;
    std::size_t start_ = 0;
    std::size_t scanned_ = 0;
    std::deque<Outgoing> pending_;
    std::vector<Outgoing> sending_;
    // Notices waiting for the running request's reply, with their keys.
    std::vector<std::pair<std::string, std::string>> held_;
    // Notices in pending_ by key (a deque's elements stay where they are as it grows and shrinks
    // at its ends).
    std::unordered_map<std::string, Outgoing*> unsentNotices_;
    bool closeAfterRequest_ = false;  // a held notice closes the connection once the reply is out
    std::size_t queuedBytes_ = 0;
    SteadyClock::time_point arrived_;
    SteadyClock::time_point lastActivity_;
    SteadyClock::time_point loginDeadline_;
    SteadyClock::time_point noiseSince_;
    int noise_ = 0;
    std::atomic<bool> gone_{false};  // closed; read by the workers
    // What is under way: a request (on a worker), a read, a write, a watch for a reset.
    bool busy_ = false;
    bool reading_ = false;
    bool writing_ = false;
    bool watching_ = false;
    bool heard_ = false;       // a byte of a frame has come
    bool waiting_ = false;     // counted as waiting for its output to drain
    bool discarding_ = false;  // the rest of a frame over the limit, up to its line feed
    bool peerDone_ = false;    // the peer has shut down its sending side
};

}  // namespace plexaro::server
