#include "Client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace plexaro::server::testing {

Client::Client(std::uint16_t port) { Connect(port, nullptr); }

Client::Client(std::uint16_t port, const std::string& from) { Connect(port, from.c_str()); }

void Client::Connect(std::uint16_t port, const char* from) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) throw std::runtime_error("socket failed");
    if (from) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
            ::bind(socket_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            ::close(socket_);
            throw std::runtime_error(std::string("cannot connect from ") + from);
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket_);
        throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
    }
    const int on = 1;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Client::~Client() {
    if (socket_ >= 0) ::close(socket_);
}

void Client::Send(const Json& frame) { SendRaw(FrameText(frame) + "\n"); }

void Client::SendRaw(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("send failed: ") + std::strerror(errno));
        }
        sent += static_cast<std::size_t>(n);
    }
}

bool Client::TrySend(const std::string& bytes, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd wait{socket_, POLLOUT, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    }
    return true;
}

std::optional<std::string> Client::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Only what came since the last look is searched: long answers arrive in many pieces.
        const auto end = buffer_.find('\n', scanned_);
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            scanned_ = 0;
            return line;
        }
        scanned_ = buffer_.size();
        if (closed_) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd wait{socket_, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[65536];
        const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            closed_ = true;
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

Json Client::Read(std::chrono::milliseconds timeout) {
    const auto line = ReadLine(timeout);
    if (!line) throw std::runtime_error(closed_ ? "the server closed the connection" : "no frame came in time");
    return Json::parse(*line);
}

bool IsClosing(const std::string& content, const Json& frame) {
    const std::string kind = frame.value("Content", "");
    if (kind == "Done" || kind == "Error" || kind == "LoginResult" || kind == "Pong" || kind == "MyGroups" ||
        kind == "Organization" || kind == "User") {
        return true;
    }
    if (kind == "GetInfoResult") return frame.value("Action", "") != "2003";
    return kind == "GetUserRole" && content == "GetUserRole";
}

std::vector<std::string> Client::ReadReply(const std::string& content, std::chrono::milliseconds timeout) {
    std::vector<std::string> lines;
    for (;;) {
        const auto line = ReadLine(timeout);
        if (!line) {
            throw std::runtime_error("the reply to " + content + " did not end in time (" +
                                     std::to_string(lines.size()) + " lines so far)");
        }
        lines.push_back(*line);
        if (IsClosing(content, Json::parse(*line))) return lines;
    }
}

std::vector<std::string> Client::Request(const Json& frame, std::chrono::milliseconds timeout) {
    Send(frame);
    return ReadReply(frame.value("Content", ""), timeout);
}

void Client::Login(const std::string& account, const std::string& password) {
    Json login = Json::object();
    login["Content"] = "Login";
    login["Account"] = account;
    login["Password"] = password;
    const auto reply = Request(login);
    if (Json::parse(reply.back()).value("Content", "") != "LoginResult") {
        throw std::runtime_error("login of " + account + " failed: " + reply.back());
    }
}

void Client::LimitReceiveBuffer(int bytes) {
    if (::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
        throw std::runtime_error(std::string("setsockopt failed: ") + std::strerror(errno));
    }
}

bool Client::WaitClosed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        ReadLine(left);
        buffer_.clear();
        scanned_ = 0;
    }
    return true;
}

}  // namespace plexaro::server::testing
