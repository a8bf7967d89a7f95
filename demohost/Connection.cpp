// Asio's socket headers must come before windows.h (which the header brings).
#include <asio.hpp>

#include "demohost/Connection.h"

#include <array>
#include <chrono>
#include <string_view>

#include "demohost/Text.h"
#include "demohost/tls/ServerCheck.h"
#include "demohost/tls/TlsSession.h"

namespace demohost {
namespace {

using asio::ip::tcp;
using std::chrono::milliseconds;

// Far above any frame the server sends (the whole organisation is one frame).
constexpr size_t kMaxLine = 64u * 1024 * 1024;
// The waits between attempts double up to the cap: 500, 1000, 2000, 4000, then 5000 ms each time.
constexpr milliseconds kFirstRetry{500};
constexpr milliseconds kLongestRetry{5000};
// Covers the time from starting TLS until the server's certificate has been accepted.
constexpr milliseconds kHandshakeBound{10000};

std::string Reason(const std::error_code& ec) {
    if (ec == asio::error::connection_refused) return "连接被拒绝";
    if (ec == asio::error::eof) return "服务器关闭了连接";
    if (ec == asio::error::connection_reset || ec == asio::error::connection_aborted) return "连接被重置";
    if (ec == asio::error::timed_out) return "连接超时";
    if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again)
        return "找不到服务器";
    // No lookup failed here: TakeText uses not_found as its code for an overlong line.
    if (ec == asio::error::not_found) return "服务器发来的一行超过了上限";
    return ec.message();
}

}  // namespace

// Everything below runs on the connection's own thread, except the constructor.
struct Connection::Worker {
    explicit Worker(Connection& owner) : owner(owner) {}

    Connection& owner;
    asio::io_context io;
    // Keeps io.run() from returning while no operation is pending; the destructor of Connection
    // releases it.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    tcp::resolver resolver{io};
    tcp::socket socket{io};
    asio::steady_timer retry{io};
    asio::steady_timer handshakeTimer{io};
    // The one read buffer. Received views point into it, so the next Read may start only when the
    // bytes have been consumed.
    std::array<char, 16 * 1024> chunk{};
    std::string pending;  // text received after the last LF
    size_t scanned = 0;   // how much of pending is known to hold no LF
    // The front element is the one being written. Appending to a deque leaves references to its
    // elements valid, so Queue can add while a write runs.
    std::deque<std::string> output;  // bytes for the wire, encrypted already on a TLS link
    ServerAddress server;
    std::unique_ptr<tls::TlsSession> session;  // on a TLS link, from the TCP connection on
    // Whether a link should exist at all; Retry does nothing once this is false.
    bool wanted = false;
    bool connected = false;  // the link is up (and the server trusted): lines may go out
    bool failureReported = false;
    milliseconds delay = kFirstRetry;
    // Bumped whenever the socket is given up: handlers of an older attempt then do nothing.
    unsigned attempt = 0;

    void Open(ServerAddress to) {
        // Ends any earlier link or attempt first, so the new address starts with a fresh attempt
        // number and the shortest delay.
        Drop(true);
        server = std::move(to);
        wanted = true;
        failureReported = false;
        delay = kFirstRetry;
        Connect();
    }

    void Close() {
        Drop(true);
        wanted = false;
    }

    // graceful: the host ends the session itself, and tells a TLS server so (close_notify)
    // when nothing else is on its way out.
    void Drop(bool graceful = false) {
        // Comes before anything is cancelled or closed. A handler already queued with a success
        // code cannot be cancelled any more, and only the changed number stops it.
        ++attempt;
        std::error_code ignored;
        // With output pending, a write is under way, and bytes written beside it could land in the
        // middle of a TLS record.
        if (graceful && session && connected && output.empty()) {
            const std::string bye = session->Shutdown();
            if (!bye.empty()) {
                // Non-blocking, so a full send buffer cannot stall this thread; the farewell is
                // then simply lost.
                socket.non_blocking(true, ignored);
                socket.write_some(asio::buffer(bye), ignored);
            }
        }
        connected = false;
        session.reset();
        output.clear();
        pending.clear();
        scanned = 0;
        socket.close(ignored);
        resolver.cancel();
        retry.cancel();
        handshakeTimer.cancel();
    }

    void Connect() {
        // Every handler of this attempt carries the number along and compares it before touching
        // the state.
        const unsigned current = attempt;
        resolver.async_resolve(
            server.host, server.port, [this, current](std::error_code ec, tcp::resolver::results_type found) {
                if (current != attempt) return;
                if (ec) return Failed(Reason(ec));
                asio::async_connect(socket, found, [this, current](std::error_code ec, const tcp::endpoint&) {
                    if (current != attempt) return;
                    if (ec) return Failed(Reason(ec));
                    std::error_code ignored;
                    socket.set_option(tcp::no_delay(true), ignored);
                    // A TLS link is not yet connected here: Established waits for the handshake
                    // and the certificate check, and until then Send discards lines.
                    if (server.Tls()) return StartTls(current);
                    Established("");
                    Read(current);
                });
            });
    }

    void Established(std::string how) {
        connected = true;
        failureReported = false;
        // A link that worked earns a fresh start: the next loss is retried after 500 ms again.
        delay = kFirstRetry;
        owner.Push({Event::Kind::Connected, std::move(how)});
    }

    void StartTls(unsigned current) {
        try {
            session = std::make_unique<tls::TlsSession>(Utf16(server.host));
            // The client speaks first, so its opening message is queued before reading starts.
            Queue(session->Start(), current);
        } catch (const tls::TlsError& e) {
            return Refuse(e.Reason());
        }
        // A server that takes the connection but never finishes the handshake is tried again.
        handshakeTimer.expires_after(kHandshakeBound);
        handshakeTimer.async_wait([this, current](std::error_code ec) {
            // The check of connected covers a timeout that was already queued when Handshake
            // cancelled the timer.
            if (ec || current != attempt || connected) return;
            Failed("服务器没有完成 TLS 握手");
        });
        Read(current);
    }

    void Handshake(std::string_view received, unsigned current) {
        try {
            std::string reply = session->Handshake(received);
            // Sent before asking whether the handshake is done, because the step that completes it
            // can still produce a message the server needs.
            if (!reply.empty()) Queue(std::move(reply), current);
            // Not finished yet: the next chunk comes back here through Read.
            if (!session->Established()) return Read(current);
            handshakeTimer.cancel();
            const std::wstring name = Utf16(server.host);
            const tls::CertContext certificate = session->ServerCertificate();
            const tls::ServerCheck check = tls::CheckServerCertificate(
                certificate.get(), certificate ? certificate->hCertStore : nullptr, *server.anchors, name);
            // Trust is decided before Established runs, so no line goes to a server whose
            // certificate was not accepted. The reason text is built before Refuse drops the
            // session.
            if (check.verdict != tls::Verdict::Trusted) return Refuse(tls::Describe(check, *server.anchors, name));
            Established(Utf8(session->Protocol()));
            // Records that came with the handshake's last message.
            if (!Receive({}, current)) return;
        } catch (const tls::TlsError& e) {
            return Refuse(e.Reason());
        }
        Read(current);
    }

    // A failure of the TLS link itself: not tried again, and said as it is.
    void Refuse(const std::wstring& reason) {
        Drop();
        // Drop alone leaves wanted set; clearing it records that no link is sought until the next
        // Open.
        wanted = false;
        owner.Push({Event::Kind::Untrusted, Utf8(reason)});
    }

    // A connection that could not be made: said once, then tried again quietly.
    void Failed(const std::string& reason) {
        // Must precede Retry: Drop changes the attempt number and cancels the retry timer, so in
        // the other order the new wait would be void.
        Drop();
        if (!failureReported) owner.Push({Event::Kind::Unreachable, reason});
        failureReported = true;
        Retry();
    }

    // Ends a link that was up. failureReported stays false, so if the next attempt fails as well,
    // that is reported once as Unreachable.
    void Lost(const std::string& reason) {
        Drop();
        owner.Push({Event::Kind::Lost, reason});
        Retry();
    }

    void Retry() {
        if (!wanted) return;
        const unsigned current = attempt;
        retry.expires_after(delay);
        // Doubled after use, so the current wait still has the old value.
        delay = std::min(delay * 2, kLongestRetry);
        retry.async_wait([this, current](std::error_code ec) {
            if (ec || current != attempt || !wanted) return;
            Connect();
        });
    }

    void Read(unsigned current) {
        socket.async_read_some(asio::buffer(chunk), [this, current](std::error_code ec, size_t n) {
            if (current != attempt) return;
            // The same socket error is a loss once the link is up, but a failed attempt before
            // that, which Failed reports only once in a row.
            if (ec) return connected ? Lost(Reason(ec)) : Failed(Reason(ec));
            const std::string_view received(chunk.data(), n);
            if (session && !session->Established()) return Handshake(received, current);
            // After a false result the link has been dropped and a retry may be waiting, so no new
            // read may start.
            if (Receive(received, current)) Read(current);
        });
    }

    // Bytes from the server, decrypted on a TLS link, to lines. False when the link was given up.
    bool Receive(std::string_view received, unsigned current) {
        if (!session) return TakeText(received);
        tls::TlsSession::Received in;
        try {
            in = session->Decrypt(received);
        } catch (const tls::TlsError& e) {
            Lost(Utf8(e.Reason()));
            return false;
        }
        if (!in.reply.empty()) Queue(std::move(in.reply), current);
        // The text is delivered before the close is handled, so lines that arrive together with
        // the server's goodbye are not lost.
        if (!TakeText(in.plain)) return false;
        if (in.closed) {
            Lost(Reason(asio::error::eof));
            return false;
        }
        return true;
    }

    bool TakeText(std::string_view text) {
        pending.append(text);
        size_t start = 0;
        // Only the first search starts at scanned, which spares rescanning a long partial line
        // with every chunk. Example: pending "ab" with scanned 2 receives "c\r\nde"; the LF is
        // found at 4, "abc" is pushed, and "de" stays with scanned 2. An empty line is pushed as
        // an empty frame.
        for (size_t lf = pending.find('\n', scanned); lf != std::string::npos; lf = pending.find('\n', start)) {
            std::string line = pending.substr(start, lf - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            owner.Push({Event::Kind::Frame, std::move(line)});
            start = lf + 1;
        }
        pending.erase(0, start);
        scanned = pending.size();
        // Complete lines are gone by now, so this measures only the unfinished one and bounds the
        // memory a server can make it take.
        if (pending.size() > kMaxLine) {
            Lost(Reason(asio::error::not_found));
            return false;
        }
        return true;
    }

    void Send(std::string line) {
        // Lines sent while the link is down are dropped, not kept for the next connection.
        if (!connected) return;
        line += '\n';
        if (session) {
            try {
                // TLS records must leave in the order they were encrypted; encrypting on this
                // thread and queueing straight away ensures that.
                line = session->Encrypt(line);
            } catch (const tls::TlsError& e) {
                return Lost(Utf8(e.Reason()));
            }
        }
        Queue(std::move(line), attempt);
    }

    void Queue(std::string bytes, unsigned current) {
        output.push_back(std::move(bytes));
        // A size of 1 means nothing was being written. Otherwise the running write's handler picks
        // this up, so two writes never overlap on the socket.
        if (output.size() == 1) Write(current);
    }

    void Write(unsigned current) {
        asio::async_write(socket, asio::buffer(output.front()), [this, current](std::error_code ec, size_t) {
            if (current != attempt) return;
            if (ec) return connected ? Lost(Reason(ec)) : Failed(Reason(ec));
            // Removed only now, because the write used the string's memory until it completed.
            output.pop_front();
            if (!output.empty()) Write(current);
        });
    }
};

Connection::Connection(HWND window, UINT message)
    : m_window(window), m_message(message), m_worker(std::make_unique<Worker>(*this)) {
    // Started last, when the worker and the other members its thread uses exist.
    m_thread = std::thread([this] { m_worker->io.run(); });
}

Connection::~Connection() {
    // Runs after everything posted earlier. Close cancels the pending operations and the released
    // guard lets run() return once their handlers have finished, so the join ends and the worker
    // is destroyed with no thread in it.
    asio::post(m_worker->io, [worker = m_worker.get()] {
        worker->Close();
        worker->work.reset();
    });
    m_thread.join();
}

void Connection::Open(const ServerAddress& server) {
    // The address is copied into the task, as the caller's reference may be gone when it runs.
    asio::post(m_worker->io, [worker = m_worker.get(), server] { worker->Open(server); });
}

void Connection::Close() {
    asio::post(m_worker->io, [worker = m_worker.get()] { worker->Close(); });
}

void Connection::Send(std::string line) {
    asio::post(m_worker->io, [worker = m_worker.get(), line = std::move(line)]() mutable {
        worker->Send(std::move(line));
    });
}

std::deque<Connection::Event> Connection::Take() {
    const std::lock_guard guard(m_lock);
    // Empties the queue in one step, which also arms the next announcement in Push.
    return std::exchange(m_events, {});
}

void Connection::Push(Event event) {
    bool announce = false;
    {
        const std::lock_guard guard(m_lock);
        // Only the step from empty to non-empty posts a message: three events pushed before a Take
        // cause one. The receiver must therefore handle everything Take returns.
        announce = m_events.empty();
        m_events.push_back(std::move(event));
    }
    // Posted outside the lock, so the lock is held only for the queue itself.
    if (announce) PostMessageW(m_window, m_message, 0, 0);
}

}  // namespace demohost
