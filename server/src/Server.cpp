#include "Server.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <unordered_set>
#include <vector>

#include <sodium.h>

#include "FileLimit.h"
#include "Frame.h"
#include "Metrics.h"

namespace plexaro::server {

using asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Frames waiting for a peer that does not read; past this the connection is dropped. (Its own
// requests wait long before this, see ServerOptions::outputPause; notices caused by other
// connections do not.)
constexpr std::size_t kMaxQueuedBytes = 64 * 1024 * 1024;
// A failed accept (out of file descriptors, say) leaves the connection queued, so trying again
// at once fails again: wait this long first.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// After a second stop signal: how long the answers of the requests it ended have to go out.
constexpr auto kSecondSignalGrace = std::chrono::seconds(1);
// A connection reads this much at a time while no long frame is under way, so that an idle one
// holds no more; a long frame is read in steps as large as what has come of it (up to
// kMaxRead), and the buffer shrinks back once the frame has gone.
constexpr std::size_t kReadSize = 4096;
constexpr std::size_t kMaxRead = 64 * 1024;
constexpr std::size_t kKeepCapacity = 16 * 1024;
// Blank lines and skipped frames one connection may send in a second; one more and it is
// closed. (A host sends neither; a line feed now and then to keep the line open is far below.)
constexpr int kNoiseLines = 1024;
constexpr auto kNoisePeriod = std::chrono::seconds(1);

std::string ErrorLine(std::string_view request, std::string_view code, std::string_view message) {
    return FrameText(ErrorFrame(request, code, message));
}

double MillisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// Bytes that held what a client sent (a password, perhaps) are overwritten before they are let go.
void Wipe(std::string& text) {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
    text.clear();
}

// A request's log line, written once the fate of its reply is known.
struct Outcome {
    std::string account;
    std::string action;
    std::string result;
    std::string detail;
    SteadyClock::time_point started;
};

struct Outgoing {
    std::string bytes;  // with its line feed
    std::optional<Outcome> outcome;
};

}  // namespace

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // refused: the server has as many connections (or connections not signed in) as it takes;
    // this one is told so and closed, and is counted nowhere.
    Connection(Server& server, tcp::socket socket, asio::ip::address address, bool refused)
        : server_(server),
          transport_(std::move(socket), server.tls_.get()),
          idle_(server.io_),
          handshake_(server.io_),
          address_(std::move(address)),
          refused_(refused),
          left_(refused) {
        session_.peer = address_.to_string();
    }

    // The last owner may be a worker that found the connection gone: by then it has left the
    // server's registers and let its output go (Close), so nothing of the server's is touched.
    // Only a connection the event loop still held when it ended is counted out here.
    ~Connection() {
        Leave();
        if (queuedBytes_ != 0) server_.Queued(-static_cast<std::ptrdiff_t>(queuedBytes_));
        Wipe(input_);
    }

    void Start() {
        if (!refused_) {
            server_.live_.insert(this);
            server_.Unsigned(address_, 1);
            server_.Publish();
        }
        // The login time runs from the arrival, the handshake included.
        loginDeadline_ = SteadyClock::now() + server_.options_.loginTimeout;
        if (transport_.Secure()) {
            // A peer that never finishes its handshake (or speaks plain text, which fails it at
            // once) does not hold its place for long.
            handshake_.expires_after(server_.options_.handshakeTimeout);
            handshake_.async_wait([self = shared_from_this()](const asio::error_code& error) {
                if (!error && !self->secured_) self->Close();
            });
        }
        transport_.AsyncHandshake([self = shared_from_this()](const asio::error_code& error) {
            self->handshake_.cancel();
            if (self->closed_) return;
            if (error) {
                self->Close();
                return;
            }
            self->secured_ = true;
            self->Serve();
        });
    }

    // A frame caused by another connection's request. While a request of this connection runs,
    // its reply may have been read before that change: the notice waits until the reply is
    // queued, so that the newer state arrives last. A notice the same as one that still waits to
    // go out is dropped: a burst of changes (a department added member by member) then costs a
    // slow reader one frame, not one per change.
    void Notify(const std::string& frame) {
        if (!unsentNotices_.insert(frame).second) return;
        // The account was disabled: the connection says so and closes.
        const bool closing = frame == DisabledNotice();
        if (busy_) {
            held_.push_back(frame);
            closeAfterRequest_ = closeAfterRequest_ || closing;
        } else {
            Send(frame);
            if (closing) CloseWhenSent();
        }
    }

    // The server stops: nothing more is read or started; the running request ends and its
    // reply goes out, then the connection closes.
    void Drain() {
        if (draining_ || closed_) return;
        draining_ = true;
        Wipe(input_);
        start_ = scanned_ = 0;
        if (!busy_) CloseWhenSent();
    }

    void Close() {
        if (closed_) return;
        closed_ = true;
        gone_ = true;
        idle_.cancel();
        handshake_.cancel();
        transport_.Close();
        for (Outgoing& frame : pending_) Settle(frame, false);
        pending_.clear();
        // What the peer will never get is let go now (the frames being written when their write ends).
        Count(-static_cast<std::ptrdiff_t>(queuedBytes_));
        Leave();
    }

private:
    void Serve() {
        if (refused_) {
            server_.log_.Request("", "", "busy", 0);
            Send(ErrorLine("", "busy", "the server has as many connections as it takes"));
            CloseWhenSent();
            return;
        }
        lastActivity_ = SteadyClock::now();
        ArmTimer();
        ProcessNext();
    }

    // Leaves the server's registers (once): its own entry only, never a search.
    void Leave() {
        if (left_) return;
        left_ = true;
        if (signedIn_) {
            server_.byAccount_.erase(entry_);
        } else {
            server_.Unsigned(address_, -1);
        }
        SetWaiting(false);
        server_.live_.erase(this);
        server_.Publish();
        // The last connection of a drain has gone.
        if (server_.draining_ && server_.live_.empty()) server_.Abandon();
    }

    void Count(std::ptrdiff_t bytes) {
        queuedBytes_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(queuedBytes_) + bytes);
        server_.Queued(bytes);
    }

    // Queues a frame (without its line feed); outcome is logged once it is sent or lost.
    void Send(std::string frame, std::optional<Outcome> outcome = std::nullopt) {
        if (closed_ || closing_) {
            if (outcome) server_.log_.Request(outcome->account, outcome->action, outcome->result,
                                              MillisecondsSince(outcome->started), outcome->detail, false);
            return;
        }
        frame.push_back('\n');
        Count(static_cast<std::ptrdiff_t>(frame.size()));
        pending_.push_back(Outgoing{std::move(frame), std::move(outcome)});
        if (queuedBytes_ > kMaxQueuedBytes) {
            server_.log_.Note("a connection that does not read its answers is closed");
            Close();
            return;
        }
        if (!writing_) WriteAll();
    }

    void Settle(Outgoing& frame, bool delivered) {
        if (!frame.outcome) return;
        const Outcome& o = *frame.outcome;
        server_.log_.Request(o.account, o.action, o.result, MillisecondsSince(o.started), o.detail, delivered);
        frame.outcome.reset();
    }

    // Sends what is queued and closes once all of it is out.
    void CloseWhenSent() {
        closing_ = true;
        if (!writing_) Close();
    }

    void WriteAll() {
        writing_ = true;
        sending_.clear();
        // Everything queued goes out now; only the held notices still wait.
        unsentNotices_.clear();
        unsentNotices_.insert(held_.begin(), held_.end());
        while (!pending_.empty()) {
            sending_.push_back(std::move(pending_.front()));
            pending_.pop_front();
        }
        std::vector<asio::const_buffer> buffers;
        buffers.reserve(sending_.size());
        for (const Outgoing& frame : sending_) buffers.emplace_back(asio::buffer(frame.bytes));
        transport_.AsyncWrite(buffers, [self = shared_from_this()](const asio::error_code& error, std::size_t) {
            for (Outgoing& frame : self->sending_) {
                if (!self->closed_) self->Count(-static_cast<std::ptrdiff_t>(frame.bytes.size()));
                self->Settle(frame, !error);
            }
            self->sending_.clear();
            self->writing_ = false;
            if (error) {
                self->Close();
            } else if (self->closed_) {
                return;
            } else if (!self->pending_.empty()) {
                self->WriteAll();
            } else if (self->closing_) {
                self->Close();
            }
            // Requests held while this output was queued may go on.
            self->ProcessNext();
        });
    }

    // True (and counted) while this connection's requests wait for its output to drain: more
    // than outputPause queued for it, or anything at all while all connections together are
    // over the output budget. A write is under way in both cases, and its end looks again.
    bool OutputWaits() {
        const ServerOptions& options = server_.options_;
        const bool waits = queuedBytes_ > options.outputPause ||
                           (queuedBytes_ > 0 && server_.queuedBytes_ > options.outputBudget);
        SetWaiting(waits);
        return waits;
    }

    void SetWaiting(bool waiting) {
        if (waiting == waiting_) return;
        waiting_ = waiting;
        if (waiting) {
            ++server_.waitingForReaders_;
        } else {
            --server_.waitingForReaders_;
        }
        server_.Publish();
    }

    std::size_t FrameLimit() const {
        const ServerOptions& options = server_.options_;
        return signedIn_ ? options.maxFrame : std::min(options.maxFrame, options.maxFrameBeforeLogin);
    }

    void ReadMore() {
        if (reading_ || closed_ || closing_ || draining_) return;
        reading_ = true;
        // Straight into the input's end: what is kept of it is a frame not yet whole.
        const std::size_t kept = input_.size();
        const std::size_t size = std::clamp(kept, kReadSize, kMaxRead);
        Reserve(kept + size);
        input_.resize(kept + size);
        transport_.AsyncReadSome(asio::buffer(input_.data() + kept, size),
                                 [self = shared_from_this(), kept](const asio::error_code& error, std::size_t size) {
                                     self->reading_ = false;
                                     self->input_.resize(kept + size);
                                     if (self->closed_) return;
                                     if (error == asio::error::eof) {
                                         self->peerDone_ = true;
                                     } else if (error) {
                                         self->Close();
                                         return;
                                     }
                                     if (self->draining_) {
                                         Wipe(self->input_);
                                         self->start_ = self->scanned_ = 0;
                                     } else {
                                         self->lastActivity_ = SteadyClock::now();
                                     }
                                     self->ProcessNext();
                                 });
    }

    // Makes room for size bytes of input; a buffer let go is wiped first.
    void Reserve(std::size_t size) {
        if (size <= input_.capacity()) return;
        std::string bigger;
        bigger.reserve(std::max(input_.capacity() * 2, size));
        bigger.append(input_);
        Wipe(input_);
        input_.swap(bigger);
    }

    // Drops what has been handled (once per read, not once per line), leaving none of it behind
    // in the buffer, and lets a buffer that grew for a long frame go.
    void Compact() {
        const std::size_t rest = input_.size() - start_;
        if (start_ > 0) {
            std::memmove(input_.data(), input_.data() + start_, rest);
            sodium_memzero(input_.data() + rest, start_);
            input_.resize(rest);
            scanned_ -= start_;
            start_ = 0;
        }
        if (input_.capacity() > kKeepCapacity && rest <= kReadSize) {
            std::string smaller(input_);
            Wipe(input_);
            input_.swap(smaller);
        }
    }

    void TooLarge(std::size_t limit) {
        const std::string message =
            signedIn_ ? "the frame is larger than " + std::to_string(limit) + " bytes and was skipped"
                      : "the frame is larger than " + std::to_string(limit) +
                            " bytes, the most before \"Login\", and was skipped";
        Send(ErrorLine("", "too-large", message),
             Outcome{session_.account.value_or(""), "", "too-large", "", SteadyClock::now()});
    }

    // Counts a blank line or a skipped frame. False, and the connection closing, when it has
    // sent more of them within a second than kNoiseLines.
    bool Noise() {
        // The time of the last read (or reply) is near enough, and a clock call per line is not
        // free when a read holds thousands of them.
        const auto now = lastActivity_;
        if (now - noiseSince_ >= kNoisePeriod) {
            noiseSince_ = now;
            noise_ = 0;
        }
        if (++noise_ <= kNoiseLines) return true;
        Send(ErrorLine("", "flood",
                       "the connection sent more than " + std::to_string(kNoiseLines) +
                           " blank lines or oversized frames in a second and is closed"),
             Outcome{session_.account.value_or(""), "", "flood", "", now});
        CloseWhenSent();
        return false;
    }

    // Takes the next complete line, if any, and hands it to a worker (or answers it here);
    // otherwise reads on.
    void ProcessNext() {
        while (!busy_ && !reading_ && !closed_ && !closing_ && !draining_) {
            if (OutputWaits()) return;
            const std::size_t limit = FrameLimit();
            if (discarding_) {
                // The rest of a frame over the limit, up to its line feed.
                const std::size_t end = input_.find('\n', start_);
                if (end == std::string::npos) {
                    Wipe(input_);
                    start_ = scanned_ = 0;
                    ReadOrFinish();
                    return;
                }
                start_ = scanned_ = end + 1;
                discarding_ = false;
                continue;
            }
            const std::size_t end = input_.find('\n', scanned_);
            if (end == std::string::npos) {
                scanned_ = input_.size();
                const std::size_t partial = input_.size() - start_;
                // One byte more may be the CR of a frame at the limit.
                if (partial > limit && !(partial == limit + 1 && input_.back() == '\r')) {
                    Wipe(input_);
                    start_ = scanned_ = 0;
                    discarding_ = true;
                    if (!Noise()) return;
                    TooLarge(limit);
                    continue;
                }
                ReadOrFinish();
                return;
            }
            std::string_view line(input_.data() + start_, end - start_);
            start_ = scanned_ = end + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.size() > limit) {
                if (!Noise()) return;
                TooLarge(limit);
                continue;
            }
            if (line.find_first_not_of(" \t") == std::string_view::npos) {  // blank lines carry nothing
                if (!Noise()) return;
                continue;
            }
            Dispatch(std::string(line));
        }
    }

    void ReadOrFinish() {
        Compact();
        if (peerDone_) {
            CloseWhenSent();
        } else {
            ReadMore();
        }
    }

    void Dispatch(std::string line) {
        const auto started = SteadyClock::now();
        // "Ping" needs neither the store nor a worker: answered here, it stays quick whatever
        // the workers are doing.
        if (std::optional<Reply> now = server_.service_.Immediate(session_, line)) {
            Wipe(line);
            Deliver(std::move(*now), started);
            return;
        }
        busy_ = true;
        WatchForReset();
        asio::post(server_.workers_, [self = shared_from_this(), line = std::move(line), started]() mutable {
            // The connection went while this waited: nothing of it is done.
            if (self->gone_) {
                Wipe(line);
                return;
            }
            Reply reply = self->server_.service_.Handle(self->session_, line);
            if (reply.passwordCheck) {
                self->CheckPassword(std::move(line), started);
                return;
            }
            Wipe(line);
            self->Done(std::move(reply), started);
        });
    }

    // Nothing is read while a request waits or runs, so a peer that resets the connection
    // meanwhile would go unnoticed: the socket's error is watched instead, and a reset closes
    // the connection at once, so that its waiting request is dropped, not run.
    void WatchForReset() {
        if (watching_ || closed_) return;
        watching_ = true;
        transport_.Socket().async_wait(tcp::socket::wait_error, [self = shared_from_this()](const asio::error_code& error) {
            self->watching_ = false;
            if (error || self->closed_) return;
            int failure = 0;
            socklen_t size = sizeof failure;
            if (::getsockopt(self->transport_.Socket().native_handle(), SOL_SOCKET, SO_ERROR, &failure, &size) == 0 &&
                failure != 0) {
                self->Close();
                return;
            }
            // Urgent data or a spurious wake-up: still there.
            if (self->busy_) self->WatchForReset();
        });
    }

    // A "Login": its password is checked on the hashing pool, or refused at once when too many
    // checks are waiting already.
    void CheckPassword(std::string line, SteadyClock::time_point started) {
        auto shared = std::make_shared<std::string>(std::move(line));
        const bool taken = server_.hashing_.TryPost([self = shared_from_this(), shared, started] {
            if (self->gone_) {
                Wipe(*shared);
                return;
            }
            Reply reply = self->server_.service_.SignIn(self->session_, *shared);
            Wipe(*shared);
            self->Done(std::move(reply), started);
        });
        if (taken) return;
        Wipe(*shared);
        Reply busy;
        busy.account = session_.account.value_or("");
        busy.action = "Login";
        busy.result = "busy";
        busy.frames.push_back(ErrorLine("Login", "busy", "the server is checking too many sign-ins; try again shortly"));
        Done(std::move(busy), started);
    }

    // From a worker: back to the event loop with the reply. The change is committed: the other
    // instances hear of its notices now.
    void Done(Reply reply, SteadyClock::time_point started) {
        server_.PublishNotices(reply.notices);
        asio::post(server_.io_, [self = shared_from_this(), reply = std::move(reply), started]() mutable {
            self->Finish(std::move(reply), started);
        });
    }

    void Finish(Reply reply, SteadyClock::time_point started) {
        busy_ = false;
        lastActivity_ = SteadyClock::now();
        if (closed_) {
            server_.log_.Request(reply.account, reply.action, reply.result, MillisecondsSince(started), reply.detail,
                                 false);
            for (const auto& [account, frame] : reply.notices) server_.Deliver(account, frame, this);
            return;
        }
        if (session_.account && !signedIn_) SignedIn();
        for (const auto& [account, frame] : reply.notices) server_.Deliver(account, frame, this);
        const bool close = reply.close;
        Deliver(std::move(reply), started);
        for (std::string& frame : held_) Send(std::move(frame));
        held_.clear();
        if (close || draining_ || closeAfterRequest_) {
            CloseWhenSent();
            return;
        }
        // The timer of a connection not signed in was set a whole idle period on while the
        // request ran: its login deadline comes first.
        if (!signedIn_) ArmTimer();
        ProcessNext();
    }

    void SignedIn() {
        signedIn_ = true;
        server_.Unsigned(address_, -1);
        entry_ = server_.byAccount_.emplace(*session_.account, this);
        server_.Publish();
    }

    // Queues the reply's frames; its log line follows the closing frame's fate.
    void Deliver(Reply reply, SteadyClock::time_point started) {
        Outcome outcome{reply.account, reply.action, reply.result, reply.detail, started};
        if (reply.frames.empty()) {
            server_.log_.Request(outcome.account, outcome.action, outcome.result, MillisecondsSince(started),
                                 outcome.detail);
            return;
        }
        for (std::size_t i = 0; i + 1 < reply.frames.size(); ++i) Send(std::move(reply.frames[i]));
        Send(std::move(reply.frames.back()), std::move(outcome));
    }

    void ArmTimer() {
        // While a request runs, its idle period may have passed already: look again a period on.
        const auto timeout = server_.options_.idleTimeout;
        auto at = busy_ ? SteadyClock::now() + timeout : lastActivity_ + timeout;
        if (!signedIn_ && !busy_) at = std::min(at, loginDeadline_);
        idle_.expires_at(at);
        idle_.async_wait([self = shared_from_this()](const asio::error_code& error) {
            if (error || self->closed_) return;
            const auto now = SteadyClock::now();
            const bool late = !self->signedIn_ && now >= self->loginDeadline_;
            if (self->busy_ || (!late && now < self->lastActivity_ + self->server_.options_.idleTimeout)) {
                self->ArmTimer();
                return;
            }
            if (self->closing_) {
                // Its last frames have not gone out in a whole period: the peer does not read.
                self->server_.log_.Note("a connection that does not read its answers is closed");
                self->Close();
                return;
            }
            const char* code = late ? "login-timeout" : "idle-timeout";
            self->Send(ErrorLine("", code,
                                 late ? "the connection did not sign in in time and is closed"
                                      : "the connection was idle too long and is closed"),
                       Outcome{self->session_.account.value_or(""), "", code, "", now});
            self->CloseWhenSent();
            if (!self->closed_) {
                // One more period for the answers still queued, then it goes regardless.
                self->lastActivity_ = now;
                self->loginDeadline_ = now + self->server_.options_.loginTimeout;
                self->ArmTimer();
            }
        });
    }

    Server& server_;
    Transport transport_;
    asio::steady_timer idle_;  // the idle time-out, and the login deadline until signed in
    asio::steady_timer handshake_;
    asio::ip::address address_;
    const bool refused_;
    bool secured_ = false;
    Server::Registry::iterator entry_;  // in byAccount_, once signed in
    Session session_;  // touched by a worker only while busy_
    // Bytes come in at the end; [start_, end) is not handled yet, and [start_, scanned_) holds
    // no line feed.
    std::string input_;
    std::size_t start_ = 0;
    std::size_t scanned_ = 0;
    std::deque<Outgoing> pending_;
    std::vector<Outgoing> sending_;
    std::vector<std::string> held_;  // notices waiting for the running request's reply
    bool closeAfterRequest_ = false;  // a held notice closes the connection once the reply is out
    std::unordered_set<std::string> unsentNotices_;  // notices held or in pending_
    std::size_t queuedBytes_ = 0;
    SteadyClock::time_point lastActivity_;
    SteadyClock::time_point loginDeadline_;
    SteadyClock::time_point noiseSince_;
    int noise_ = 0;
    std::atomic<bool> gone_{false};  // closed; read by the workers
    bool watching_ = false;          // for a reset while a request waits
    bool busy_ = false;
    bool reading_ = false;
    bool writing_ = false;
    bool waiting_ = false;
    bool discarding_ = false;
    bool peerDone_ = false;
    bool closing_ = false;
    bool draining_ = false;
    bool closed_ = false;
    bool signedIn_ = false;
    bool left_;  // counted nowhere (any more)
};

Server::Server(Service& service, Log& log, ServerOptions options, NoticeBus* bus)
    : service_(service),
      log_(log),
      options_(std::move(options)),
      acceptor_(io_),
      acceptPause_(io_),
      drainDeadline_(io_),
      stopGrace_(io_),
      workers_(options_.workers < 1 ? 1 : options_.workers),
      hashing_(options_.hashingThreads, options_.maxWaitingSignIns) {
    if (bus == nullptr) {
        ownBus_ = std::make_unique<LocalNoticeBus>();
        bus = ownBus_.get();
    }
    bus_ = bus;
    if (options_.maxConnections == 0) {
        options_.maxConnections = ConnectionsAllowed(CurrentOpenFileLimit().soft, options_.workers);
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
            for (const auto& [account, frame] : notices) Deliver(account, frame, nullptr);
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
            service_.GiveUpBy(SteadyClock::now());
            const auto soon = SteadyClock::now() + kSecondSignalGrace;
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
    io_.run();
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
    service_.GiveUpBy(SteadyClock::now() + options_.drainTimeout * 7 / 10);
    const std::vector<Connection*> open(live_.begin(), live_.end());
    for (Connection* connection : open) connection->Drain();
    if (live_.empty()) Abandon();
}

void Server::WaitForDrainDeadline() {
    drainDeadline_.async_wait([this](const asio::error_code& error) {
        if (error) return;
        log_.Note("the stop's deadline passed: " + std::to_string(live_.size()) + " connections closed unfinished");
        Abandon();
    });
}

void Server::Abandon() {
    if (abandoned_) return;
    abandoned_ = true;
    drainDeadline_.cancel();
    const std::vector<Connection*> open(live_.begin(), live_.end());
    for (Connection* connection : open) connection->Close();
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
        asio::error_code gone;
        const tcp::endpoint peer = socket.remote_endpoint(gone);
        if (gone) {
            Accept();  // it left before it was taken
            return;
        }
        const auto fromThere = unsignedByAddress_.find(peer.address());
        const bool refused =
            live_.size() >= options_.maxConnections || unsigned_ >= options_.maxUnsignedConnections ||
            (fromThere != unsignedByAddress_.end() && fromThere->second >= options_.maxUnsignedPerAddress);
        if (refused) {
            Metrics::Get().Refused(live_.size() >= options_.maxConnections          ? "capacity"
                                   : unsigned_ >= options_.maxUnsignedConnections ? "not-signed-in"
                                                                                   : "not-signed-in-per-address");
        }
        asio::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<Connection>(*this, std::move(socket), peer.address(), refused)->Start();
        Accept();
    });
}

ServerLoad Server::Load() const {
    ServerLoad load;
    load.connections = loadConnections_.load();
    load.signedIn = loadSignedIn_.load();
    load.queuedBytes = loadQueued_.load();
    load.waitingForReaders = loadWaiting_.load();
    return load;
}

void Server::Queued(std::ptrdiff_t bytes) {
    queuedBytes_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(queuedBytes_) + bytes);
    loadQueued_.store(queuedBytes_, std::memory_order_relaxed);
}

void Server::Unsigned(const asio::ip::address& address, int delta) {
    unsigned_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(unsigned_) + delta);
    const auto [entry, added] = unsignedByAddress_.try_emplace(address, 0);
    entry->second = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(entry->second) + delta);
    if (entry->second == 0) unsignedByAddress_.erase(entry);
}

void Server::Publish() {
    loadConnections_.store(live_.size(), std::memory_order_relaxed);
    loadSignedIn_.store(byAccount_.size(), std::memory_order_relaxed);
    loadWaiting_.store(waitingForReaders_, std::memory_order_relaxed);
}

void Server::PublishNotices(const Notices& notices) {
    if (!notices.empty()) bus_->Publish(busMember_, notices);
}

void Server::Deliver(const std::string& account, const std::string& frame, const Connection* except) {
    const auto [first, last] = byAccount_.equal_range(account);
    std::vector<Connection*> targets;
    for (auto it = first; it != last; ++it) {
        if (it->second != except) targets.push_back(it->second);
    }
    for (Connection* target : targets) target->Notify(frame);
}

}  // namespace plexaro::server
