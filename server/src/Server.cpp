#include "Server.h"

#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <vector>

#include <sodium.h>

#include "Frame.h"

namespace plexaro::server {

using asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Frames waiting for a peer that does not read; past this the connection is dropped.
constexpr std::size_t kMaxQueuedBytes = 64 * 1024 * 1024;
// A failed accept (out of file descriptors, say) leaves the connection queued, so trying again
// at once fails again: wait this long first.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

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
    // refused: the server has as many connections as it takes; this one is told so and closed.
    Connection(Server& server, tcp::socket socket, bool refused)
        : server_(server),
          transport_(std::move(socket), server.tls_.get()),
          idle_(server.io_),
          handshake_(server.io_),
          refused_(refused) {
        asio::error_code error;
        const tcp::endpoint peer = transport_.Socket().remote_endpoint(error);
        if (!error) session_.peer = peer.address().to_string();
    }

    ~Connection() {
        if (!closed_) server_.Forget(this);
        Wipe(input_);
        sodium_memzero(chunk_.data(), chunk_.size());
    }

    void Start() {
        if (!refused_) server_.live_.insert(this);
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
    // queued, so that the newer state arrives last.
    void Notify(const std::string& frame) {
        if (busy_) {
            held_.push_back(frame);
        } else {
            Send(frame);
        }
    }

    // The server stops: nothing more is read or started; the running request ends and its
    // reply goes out, then the connection closes.
    void Drain() {
        if (draining_ || closed_) return;
        draining_ = true;
        Wipe(input_);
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
        queuedBytes_ = 0;
        server_.Forget(this);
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
        ArmIdle();
        ProcessNext();
    }

    // Queues a frame (without its line feed); outcome is logged once it is sent or lost.
    void Send(std::string frame, std::optional<Outcome> outcome = std::nullopt) {
        if (closed_ || closing_) {
            if (outcome) server_.log_.Request(outcome->account, outcome->action, outcome->result,
                                              MillisecondsSince(outcome->started), outcome->detail, false);
            return;
        }
        frame.push_back('\n');
        queuedBytes_ += frame.size();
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
        while (!pending_.empty()) {
            sending_.push_back(std::move(pending_.front()));
            pending_.pop_front();
        }
        std::vector<asio::const_buffer> buffers;
        buffers.reserve(sending_.size());
        for (const Outgoing& frame : sending_) buffers.emplace_back(asio::buffer(frame.bytes));
        transport_.AsyncWrite(buffers, [self = shared_from_this()](const asio::error_code& error, std::size_t) {
            for (Outgoing& frame : self->sending_) {
                if (!self->closed_) self->queuedBytes_ -= frame.bytes.size();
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
        });
    }

    void ReadMore() {
        if (reading_ || closed_ || closing_ || draining_) return;
        reading_ = true;
        transport_.AsyncReadSome(asio::buffer(chunk_), [self = shared_from_this()](const asio::error_code& error,
                                                                                   std::size_t size) {
            self->reading_ = false;
            if (self->closed_) return;
            if (error == asio::error::eof) {
                self->peerDone_ = true;
            } else if (error) {
                self->Close();
                return;
            }
            if (!self->draining_) {
                self->lastActivity_ = SteadyClock::now();
                self->Take(std::string_view(self->chunk_.data(), size));
            }
            sodium_memzero(self->chunk_.data(), size);
            self->ProcessNext();
        });
    }

    // Appends to the input; when it must grow, the old buffer is wiped before it is freed.
    void Append(std::string_view data) {
        if (input_.size() + data.size() > input_.capacity()) {
            std::string bigger;
            bigger.reserve(std::max(input_.capacity() * 2, input_.size() + data.size()));
            bigger.append(input_);
            Wipe(input_);
            input_.swap(bigger);
        }
        input_.append(data);
    }

    // Removes the first count bytes of the input, leaving none of them behind in its buffer.
    void Consume(std::size_t count) {
        const std::size_t rest = input_.size() - count;
        std::memmove(input_.data(), input_.data() + count, rest);
        sodium_memzero(input_.data() + rest, count);
        input_.resize(rest);
    }

    void Take(std::string_view data) {
        if (!discarding_) {
            Append(data);
            return;
        }
        const auto end = data.find('\n');
        if (end == std::string_view::npos) return;
        discarding_ = false;
        Append(data.substr(end + 1));
    }

    void TooLarge() {
        const std::string message = "the frame is larger than " + std::to_string(server_.options_.maxFrame) +
                                    " bytes and was skipped";
        Send(ErrorLine("", "too-large", message),
             Outcome{session_.account.value_or(""), "", "too-large", "", SteadyClock::now()});
    }

    // Takes the next complete line, if any, and hands it to a worker; otherwise reads on.
    void ProcessNext() {
        while (!busy_ && !closed_ && !closing_ && !draining_) {
            const std::size_t end = input_.find('\n');
            if (end == std::string::npos) {
                if (input_.size() > server_.options_.maxFrame) {
                    Wipe(input_);
                    discarding_ = true;
                    TooLarge();
                    continue;
                }
                if (peerDone_) {
                    CloseWhenSent();
                } else {
                    ReadMore();
                }
                return;
            }
            if (end > server_.options_.maxFrame) {
                Consume(end + 1);
                TooLarge();
                continue;
            }
            std::string line = input_.substr(0, end);
            Consume(end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos) continue;  // blank lines carry nothing
            Dispatch(std::move(line));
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

    // From a worker: back to the event loop with the reply.
    void Done(Reply reply, SteadyClock::time_point started) {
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
        if (session_.account && !signedIn_) {
            signedIn_ = true;
            server_.SignIn(*session_.account, this);
        }
        for (const auto& [account, frame] : reply.notices) server_.Deliver(account, frame, this);
        const bool close = reply.close;
        Deliver(std::move(reply), started);
        for (std::string& frame : held_) Send(std::move(frame));
        held_.clear();
        if (close || draining_) {
            CloseWhenSent();
            return;
        }
        ProcessNext();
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

    void ArmIdle() {
        // While a request runs, its idle period may have passed already: look again a period on.
        const auto timeout = server_.options_.idleTimeout;
        idle_.expires_at(busy_ ? SteadyClock::now() + timeout : lastActivity_ + timeout);
        idle_.async_wait([self = shared_from_this()](const asio::error_code& error) {
            if (error || self->closed_) return;
            if (self->busy_ || SteadyClock::now() < self->lastActivity_ + self->server_.options_.idleTimeout) {
                self->ArmIdle();
                return;
            }
            if (self->closing_) {
                // Its last frames have not gone out in a whole idle period: the peer does not read.
                self->server_.log_.Note("a connection that does not read its answers is closed");
                self->Close();
                return;
            }
            self->Send(ErrorLine("", "idle-timeout", "the connection was idle too long and is closed"),
                       Outcome{self->session_.account.value_or(""), "", "idle-timeout", "", SteadyClock::now()});
            self->CloseWhenSent();
            if (!self->closed_) {
                // One more idle period for the answers still queued, then it goes regardless.
                self->lastActivity_ = SteadyClock::now();
                self->ArmIdle();
            }
        });
    }

    Server& server_;
    Transport transport_;
    asio::steady_timer idle_;
    asio::steady_timer handshake_;
    const bool refused_;
    bool secured_ = false;
    Session session_;  // touched by a worker only while busy_
    std::array<char, 64 * 1024> chunk_{};
    std::string input_;
    std::deque<Outgoing> pending_;
    std::vector<Outgoing> sending_;
    std::vector<std::string> held_;  // notices waiting for the running request's reply
    std::size_t queuedBytes_ = 0;
    SteadyClock::time_point lastActivity_;
    std::atomic<bool> gone_{false};  // closed; read by the workers
    bool busy_ = false;
    bool reading_ = false;
    bool writing_ = false;
    bool discarding_ = false;
    bool peerDone_ = false;
    bool closing_ = false;
    bool draining_ = false;
    bool closed_ = false;
    bool signedIn_ = false;
};

Server::Server(Service& service, Log& log, ServerOptions options)
    : service_(service),
      log_(log),
      options_(std::move(options)),
      acceptor_(io_),
      acceptPause_(io_),
      drainDeadline_(io_),
      workers_(options_.workers < 1 ? 1 : options_.workers),
      hashing_(options_.hashingThreads, options_.maxWaitingSignIns) {
    if (!options_.tlsCertificate.empty() || !options_.tlsKey.empty()) {
        tls_ = std::make_unique<TlsContext>(options_.tlsCertificate, options_.tlsKey);
    }
    const tcp::endpoint endpoint(asio::ip::make_address(options_.address), options_.port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    Accept();
}

Server::~Server() {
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
        // A second signal while draining stops at once.
        if (draining_) {
            Abandon();
            return;
        }
        Drain();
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
    asio::error_code ignored;
    acceptor_.close(ignored);
    acceptPause_.cancel();
    drainDeadline_.expires_after(options_.drainTimeout);
    drainDeadline_.async_wait([this](const asio::error_code& error) {
        if (error) return;
        log_.Note("the stop's deadline passed: " + std::to_string(live_.size()) + " connections closed unfinished");
        Abandon();
    });
    const std::set<Connection*> open = live_;
    for (Connection* connection : open) connection->Drain();
    if (live_.empty()) Abandon();
}

void Server::Abandon() {
    if (abandoned_) return;
    abandoned_ = true;
    drainDeadline_.cancel();
    const std::set<Connection*> open = live_;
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
        asio::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        const bool refused = live_.size() >= options_.maxConnections;
        std::make_shared<Connection>(*this, std::move(socket), refused)->Start();
        Accept();
    });
}

void Server::SignIn(const std::string& account, Connection* connection) { byAccount_.emplace(account, connection); }

void Server::Forget(Connection* connection) {
    live_.erase(connection);
    for (auto it = byAccount_.begin(); it != byAccount_.end();) {
        it = it->second == connection ? byAccount_.erase(it) : std::next(it);
    }
    // The last connection of a drain has gone.
    if (draining_ && live_.empty()) Abandon();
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
