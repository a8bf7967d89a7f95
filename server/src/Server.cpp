#include "Server.h"

#include <array>
#include <deque>
#include <vector>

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

std::string ErrorLine(std::string_view code, std::string_view message) {
    return FrameText(ErrorFrame("", code, message));
}

double MillisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

}  // namespace

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // refused: the server has as many connections as it takes; this one is told so and closed.
    Connection(Server& server, tcp::socket socket, bool refused)
        : server_(server),
          transport_(std::move(socket), server.tls_.get()),
          idle_(server.io_),
          handshake_(server.io_),
          refused_(refused) {}

    ~Connection() {
        if (!closed_) server_.Forget(this);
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

    // Queues a frame (without its line feed).
    void Send(std::string frame) {
        if (closed_ || closing_) return;
        frame.push_back('\n');
        queuedBytes_ += frame.size();
        pending_.push_back(std::move(frame));
        if (queuedBytes_ > kMaxQueuedBytes) {
            server_.log_.Note("a connection that does not read its answers is closed");
            Close();
            return;
        }
        if (!writing_) WriteAll();
    }

    void Close() {
        if (closed_) return;
        closed_ = true;
        server_.Forget(this);
        idle_.cancel();
        handshake_.cancel();
        transport_.Close();
    }

private:
    void Serve() {
        if (refused_) {
            server_.log_.Request("", "", "busy", 0);
            Send(ErrorLine("busy", "the server has as many connections as it takes"));
            CloseWhenSent();
            return;
        }
        lastActivity_ = SteadyClock::now();
        ArmIdle();
        ProcessNext();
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
        for (const std::string& frame : sending_) buffers.emplace_back(asio::buffer(frame));
        transport_.AsyncWrite(buffers, [self = shared_from_this()](const asio::error_code& error, std::size_t) {
            for (const std::string& frame : self->sending_) self->queuedBytes_ -= frame.size();
            self->sending_.clear();
            self->writing_ = false;
            if (error) {
                self->Close();
            } else if (!self->pending_.empty()) {
                self->WriteAll();
            } else if (self->closing_) {
                self->Close();
            }
        });
    }

    void ReadMore() {
        if (reading_ || closed_ || closing_) return;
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
            self->lastActivity_ = SteadyClock::now();
            self->Take(std::string_view(self->chunk_.data(), size));
            self->ProcessNext();
        });
    }

    void Take(std::string_view data) {
        if (!discarding_) {
            input_.append(data);
            return;
        }
        const auto end = data.find('\n');
        if (end == std::string_view::npos) return;
        discarding_ = false;
        input_.append(data.substr(end + 1));
    }

    void TooLarge() {
        const std::string message = "the frame is larger than " + std::to_string(server_.options_.maxFrame) +
                                    " bytes and was skipped";
        server_.log_.Request(session_.account.value_or(""), "", "too-large", 0);
        Send(ErrorLine("too-large", message));
    }

    // Takes the next complete line, if any, and hands it to a worker; otherwise reads on.
    void ProcessNext() {
        while (!busy_ && !closed_ && !closing_) {
            const std::size_t end = input_.find('\n');
            if (end == std::string::npos) {
                if (input_.size() > server_.options_.maxFrame) {
                    input_.clear();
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
            std::string line = input_.substr(0, end);
            input_.erase(0, end + 1);
            if (line.size() > server_.options_.maxFrame) {
                TooLarge();
                continue;
            }
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos) continue;  // blank lines carry nothing
            Dispatch(std::move(line));
        }
    }

    void Dispatch(std::string line) {
        busy_ = true;
        const auto started = SteadyClock::now();
        asio::post(server_.workers_, [self = shared_from_this(), line = std::move(line), started] {
            Reply reply = self->server_.service_.Handle(self->session_, line);
            asio::post(self->server_.io_, [self, reply = std::move(reply), started]() mutable {
                self->Finish(std::move(reply), started);
            });
        });
    }

    void Finish(Reply reply, SteadyClock::time_point started) {
        busy_ = false;
        lastActivity_ = SteadyClock::now();
        server_.log_.Request(reply.account, reply.action, reply.result, MillisecondsSince(started), reply.detail);
        if (closed_) return;
        if (session_.account && !signedIn_) {
            signedIn_ = true;
            server_.SignIn(*session_.account, this);
        }
        for (std::string& frame : reply.frames) Send(std::move(frame));
        for (const auto& [account, frame] : reply.notices) server_.Deliver(account, frame, this);
        if (reply.close) {
            CloseWhenSent();
            return;
        }
        ProcessNext();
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
            self->server_.log_.Request(self->session_.account.value_or(""), "", "idle-timeout", 0);
            self->Send(ErrorLine("idle-timeout", "the connection was idle too long and is closed"));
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
    Session session_;  // touched by the worker only while busy_
    std::array<char, 64 * 1024> chunk_{};
    std::string input_;
    std::deque<std::string> pending_;
    std::vector<std::string> sending_;
    std::size_t queuedBytes_ = 0;
    SteadyClock::time_point lastActivity_;
    bool busy_ = false;
    bool reading_ = false;
    bool writing_ = false;
    bool discarding_ = false;
    bool peerDone_ = false;
    bool closing_ = false;
    bool closed_ = false;
    bool signedIn_ = false;
};

Server::Server(Service& service, Log& log, ServerOptions options)
    : service_(service),
      log_(log),
      options_(std::move(options)),
      acceptor_(io_),
      acceptPause_(io_),
      workers_(options_.workers < 1 ? 1 : options_.workers) {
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
}

void Server::StopOnSignals() {
    signals_.emplace(io_, SIGINT, SIGTERM);
    signals_->async_wait([this](const asio::error_code& error, int) {
        if (!error) Stop();
    });
}

void Server::Run() {
    io_.run();
    // Requests already running finish (and commit) before the program goes on.
    workers_.join();
}

void Server::Stop() {
    asio::post(io_, [this] {
        asio::error_code ignored;
        acceptor_.close(ignored);
        acceptPause_.cancel();
        const std::set<Connection*> open = live_;
        for (Connection* connection : open) connection->Close();
        io_.stop();
    });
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
}

void Server::Deliver(const std::string& account, const std::string& frame, const Connection* except) {
    const auto [first, last] = byAccount_.equal_range(account);
    std::vector<Connection*> targets;
    for (auto it = first; it != last; ++it) {
        if (it->second != except) targets.push_back(it->second);
    }
    for (Connection* target : targets) target->Send(frame);
}

}  // namespace plexaro::server
