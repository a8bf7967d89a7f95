// Asio's socket headers must come before windows.h (which the header brings).
#include <asio.hpp>

#include "demohost/Connection.h"

#include <chrono>

namespace demohost {
namespace {

using asio::ip::tcp;
using std::chrono::milliseconds;

// Far above any frame the server sends (the whole organisation is one frame).
constexpr size_t kMaxLine = 64u * 1024 * 1024;
constexpr milliseconds kFirstRetry{500};
constexpr milliseconds kLongestRetry{5000};

std::string Reason(const std::error_code& ec) {
    if (ec == asio::error::connection_refused) return "连接被拒绝";
    if (ec == asio::error::eof) return "服务器关闭了连接";
    if (ec == asio::error::connection_reset || ec == asio::error::connection_aborted) return "连接被重置";
    if (ec == asio::error::timed_out) return "连接超时";
    if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again)
        return "找不到服务器";
    if (ec == asio::error::not_found) return "服务器发来的一行超过了上限";
    return ec.message();
}

}  // namespace

// Everything below runs on the connection's own thread, except the constructor.
struct Connection::Worker {
    explicit Worker(Connection& owner) : owner(owner) {}

    Connection& owner;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    tcp::resolver resolver{io};
    tcp::socket socket{io};
    asio::steady_timer retry{io};
    asio::streambuf input{kMaxLine};
    std::deque<std::string> output;
    std::string host;
    std::string port;
    bool wanted = false;
    bool connected = false;
    bool failureReported = false;
    milliseconds delay = kFirstRetry;
    // Bumped whenever the socket is given up: handlers of an older attempt then do nothing.
    unsigned attempt = 0;

    void Open(std::string toHost, std::string toPort) {
        Drop();
        host = std::move(toHost);
        port = std::move(toPort);
        wanted = true;
        failureReported = false;
        delay = kFirstRetry;
        Connect();
    }

    void Close() {
        Drop();
        wanted = false;
    }

    void Drop() {
        ++attempt;
        connected = false;
        output.clear();
        input.consume(input.size());
        std::error_code ignored;
        socket.close(ignored);
        resolver.cancel();
        retry.cancel();
    }

    void Connect() {
        const unsigned current = attempt;
        resolver.async_resolve(
            host, port, [this, current](std::error_code ec, tcp::resolver::results_type found) {
                if (current != attempt) return;
                if (ec) return Failed(ec);
                asio::async_connect(socket, found, [this, current](std::error_code ec, const tcp::endpoint&) {
                    if (current != attempt) return;
                    if (ec) return Failed(ec);
                    std::error_code ignored;
                    socket.set_option(tcp::no_delay(true), ignored);
                    connected = true;
                    failureReported = false;
                    delay = kFirstRetry;
                    owner.Push({Event::Kind::Connected, {}});
                    Read(current);
                });
            });
    }

    // A connection that could not be made: said once, then tried again quietly.
    void Failed(const std::error_code& ec) {
        Drop();
        if (!failureReported) owner.Push({Event::Kind::Unreachable, Reason(ec)});
        failureReported = true;
        Retry();
    }

    void Lost(const std::error_code& ec) {
        Drop();
        owner.Push({Event::Kind::Lost, Reason(ec)});
        Retry();
    }

    void Retry() {
        if (!wanted) return;
        const unsigned current = attempt;
        retry.expires_after(delay);
        delay = std::min(delay * 2, kLongestRetry);
        retry.async_wait([this, current](std::error_code ec) {
            if (ec || current != attempt || !wanted) return;
            Connect();
        });
    }

    void Read(unsigned current) {
        asio::async_read_until(socket, input, '\n', [this, current](std::error_code ec, size_t n) {
            if (current != attempt) return;
            if (ec) return Lost(ec);
            const auto begin = asio::buffers_begin(input.data());
            std::string line(begin, begin + static_cast<std::ptrdiff_t>(n - 1));
            input.consume(n);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            owner.Push({Event::Kind::Frame, std::move(line)});
            Read(current);
        });
    }

    void Send(std::string line) {
        if (!connected) return;
        output.push_back(std::move(line) + '\n');
        if (output.size() == 1) Write(attempt);
    }

    void Write(unsigned current) {
        asio::async_write(socket, asio::buffer(output.front()), [this, current](std::error_code ec, size_t) {
            if (current != attempt) return;
            if (ec) return Lost(ec);
            output.pop_front();
            if (!output.empty()) Write(current);
        });
    }
};

Connection::Connection(HWND window, UINT message)
    : m_window(window), m_message(message), m_worker(std::make_unique<Worker>(*this)) {
    m_thread = std::thread([this] { m_worker->io.run(); });
}

Connection::~Connection() {
    asio::post(m_worker->io, [worker = m_worker.get()] {
        worker->Close();
        worker->work.reset();
    });
    m_thread.join();
}

void Connection::Open(const std::string& host, const std::string& port) {
    asio::post(m_worker->io, [worker = m_worker.get(), host, port] { worker->Open(host, port); });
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
    return std::exchange(m_events, {});
}

void Connection::Push(Event event) {
    bool announce = false;
    {
        const std::lock_guard guard(m_lock);
        announce = m_events.empty();
        m_events.push_back(std::move(event));
    }
    if (announce) PostMessageW(m_window, m_message, 0, 0);
}

}  // namespace demohost
