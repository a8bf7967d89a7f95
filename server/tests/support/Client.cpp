/*
 * A blocking client for the server's tests that sends and reads JSON frames, one per line, over
 * plain TCP or TLS. The constructor connects, but the TLS handshake waits until the first send or
 * read, or an explicit call. Sending goes down to SendRaw, and reading goes through ReadLine,
 * which collects bytes in buffer_ and leaves what follows a line for the next call. closed_
 * records that the connection has ended. On TLS the socket is non-blocking, and AwaitTls waits on
 * it up to a deadline.
 */
#include "Client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "Certificates.h"

namespace plexaro::server::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as waiting for ever.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Empties this thread's OpenSSL error queue into one text, "first; second", oldest first. Empty
// when nothing was queued.
std::string OpenSslErrors() {
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        if (!text.empty()) text += "; ";
        text += line;
    }
    return text;
}

}  // namespace

bool TestsOverTls() {
    const char* value = std::getenv("PLEXARO_SERVER_TEST_TLS");
    return value && std::string(value) == "1";
}

ClientOptions DefaultClientOptions() {
    ClientOptions options;
    if (TestsOverTls()) {
        options.tls.emplace();
        // The first call makes the whole set of test certificates.
        options.tls->authority = Certificates().authority;
    }
    return options;
}

Client::Client(std::uint16_t port) : Client(port, DefaultClientOptions()) {}

Client::Client(std::uint16_t port, ClientOptions options) : options_(std::move(options)) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) throw std::runtime_error("socket failed");
    if (!options_.sourceAddress.empty()) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (inet_pton(AF_INET, options_.sourceAddress.c_str(), &source.sin_addr) != 1 ||
            ::bind(socket_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            ::close(socket_);
            throw std::runtime_error("cannot connect from " + options_.sourceAddress);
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
    // Sends small frames at once instead of holding them back until earlier data is acknowledged.
    const int on = 1;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A plain connection ends its setup here and keeps a blocking socket.
    if (!options_.tls) return;
    context_ = SSL_CTX_new(TLS_client_method());
    if (!context_) throw std::runtime_error("SSL_CTX_new failed");
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    // A server that closes without TLS's closing message has still closed.
    SSL_CTX_set_options(context_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    if (options_.tls->maxVersion) SSL_CTX_set_max_proto_version(context_, options_.tls->maxVersion);
    // This list governs TLS 1.2 and below; the suites of TLS 1.3 are not affected. To test a
    // cipher from it, maxVersion must hold the connection to TLS 1.2.
    if (!options_.tls->ciphers.empty() && SSL_CTX_set_cipher_list(context_, options_.tls->ciphers.c_str()) != 1) {
        throw std::runtime_error("the client's cipher list is unusable");
    }
    if (SSL_CTX_load_verify_locations(context_, options_.tls->authority.c_str(), nullptr) != 1) {
        throw std::runtime_error("cannot read the CA file " + options_.tls->authority);
    }
    tls_ = SSL_new(context_);
    // SSL_write may then report part of the data as written, which the send loops add to sent
    // before they go on.
    SSL_set_mode(tls_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    X509_VERIFY_PARAM* verify = SSL_get0_param(tls_);
    in_addr ip{};
    if (inet_pton(AF_INET, options_.tls->hostName.c_str(), &ip) == 1) {
        X509_VERIFY_PARAM_set1_ip_asc(verify, options_.tls->hostName.c_str());
    } else {
        SSL_set_tlsext_host_name(tls_, options_.tls->hostName.c_str());
        X509_VERIFY_PARAM_set_hostflags(verify, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(verify, options_.tls->hostName.c_str(), 0);
    }
    ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
    // The socket has just become non-blocking, so SSL calls return WANT_READ or WANT_WRITE instead
    // of hanging past a deadline. SSL_free does not close a descriptor set this way; the
    // destructor does.
    SSL_set_fd(tls_, socket_);
}

Client::~Client() {
    if (tls_) SSL_free(tls_);
    if (context_) SSL_CTX_free(context_);
    if (socket_ >= 0) ::close(socket_);
}

// Waits until the socket is ready for what the SSL call asked for. True also when the connection
// broke, which the repeated call then finds out; false when time ran out or poll failed. After a
// signal the time left is worked out anew.
bool Client::AwaitTls(int error, Clock::time_point deadline) {
    for (;;) {
        pollfd wait{socket_, static_cast<short>(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
        const int ready = ::poll(&wait, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

// Does nothing on plain TCP or once done, so senders and readers call it without checking first.
// Throws when the handshake fails or runs out of time.
void Client::Handshake(std::chrono::milliseconds timeout) {
    if (!tls_ || handshaken_) return;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // SSL_get_error also looks at this thread's error queue, so an old entry there would make
        // a mere wait look like a failure. The same holds before each SSL_write and SSL_read.
        ERR_clear_error();
        const int result = SSL_connect(tls_);
        if (result == 1) break;
        const int error = SSL_get_error(tls_, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (!AwaitTls(error, deadline)) throw std::runtime_error("the TLS handshake did not end in time");
            continue;
        }
        const long verify = SSL_get_verify_result(tls_);
        // A certificate that was refused gives the clearest reason, so it comes before the queued
        // errors. If neither says anything, the server ended the connection.
        std::string reason = verify != X509_V_OK ? X509_verify_cert_error_string(verify) : OpenSslErrors();
        closed_ = true;
        throw std::runtime_error("the TLS handshake failed: " + (reason.empty() ? "the server closed" : reason));
    }
    handshaken_ = true;
}

std::string Client::Protocol() const { return tls_ && handshaken_ ? SSL_get_version(tls_) : ""; }

std::string Client::Cipher() const { return tls_ && handshaken_ ? SSL_get_cipher_name(tls_) : ""; }

// The newline is what ends a frame.
void Client::Send(const Json& frame) { SendRaw(FrameText(frame) + "\n"); }

void Client::SendRaw(const std::string& bytes) {
    if (tls_) {
        Handshake();
        // One minute for the whole text, not for each write.
        const auto deadline = Clock::now() + 60s;
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ERR_clear_error();
            // The length is an int, so a piece is capped at 1 MiB: 3 MiB take at least three
            // calls.
            const int n = SSL_write(tls_, bytes.data() + sent, static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 1 << 20)));
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            const int error = SSL_get_error(tls_, n);
            // A write may have to wait for reading too, as TLS has messages of its own, so both
            // answers lead to a wait.
            if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) || !AwaitTls(error, deadline)) {
                throw std::runtime_error("send failed: " + OpenSslErrors());
            }
        }
        return;
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Blocks without a deadline while the server does not read. MSG_NOSIGNAL turns a vanished
        // peer into an error instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("send failed: ") + std::strerror(errno));
        }
        sent += static_cast<std::size_t>(n);
    }
}

// Sends within the timeout and returns false instead of throwing, for a timeout and a broken
// connection alike. After false, part of the bytes may have been sent already.
bool Client::TrySend(const std::string& bytes, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::size_t sent = 0;
    if (tls_) {
        try {
            Handshake(timeout);
        } catch (const std::runtime_error&) {
            return false;
        }
        while (sent < bytes.size()) {
            ERR_clear_error();
            const int n = SSL_write(tls_, bytes.data() + sent, static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 1 << 20)));
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            const int error = SSL_get_error(tls_, n);
            if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) || !AwaitTls(error, deadline)) return false;
        }
        return true;
    }
    while (sent < bytes.size()) {
        // MSG_DONTWAIT makes this one call non-blocking on a socket that otherwise blocks, so a
        // full send buffer shows as EAGAIN and the deadline can be kept.
        const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        // AwaitTls serves as a plain wait here: WANT_WRITE only makes it poll for room to send.
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !AwaitTls(SSL_ERROR_WANT_WRITE, deadline)) return false;
    }
    return true;
}

// Returns the next line without its newline, or nullopt when time ran out or the connection ended.
// Whatever arrived after the line stays in buffer_.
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
        // With "abc" held, the next search starts at 3; when "d\n" arrives it finds the newline at
        // 4 and returns "abcd".
        scanned_ = buffer_.size();
        // Tested after the search, so lines that came before the close are still handed out one by
        // one.
        if (closed_) return std::nullopt;
        if (tls_) {
            if (!handshaken_) {
                try {
                    Handshake(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
                } catch (const std::runtime_error&) {
                    closed_ = true;
                    return std::nullopt;
                }
            }
            char chunk[65536];
            ERR_clear_error();
            // Read first and wait after: OpenSSL may already hold decrypted bytes that poll on the
            // socket would not show.
            const int n = SSL_read(tls_, chunk, sizeof chunk);
            if (n > 0) {
                buffer_.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            const int error = SSL_get_error(tls_, n);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                if (!AwaitTls(error, deadline)) return std::nullopt;
                continue;
            }
            // One more pass finds no new line and returns nullopt.
            closed_ = true;
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Must come before poll, which would wait for ever on a negative time.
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

// Tells whether a frame is the last one of the reply to the request named by content. Ends are
// known by kind alone, so a new kind of closing frame has to be added here, or ReadReply waits
// until its timeout.
bool IsClosing(const std::string& content, const Json& frame) {
    const std::string kind = frame.value("Content", "");
    if (kind == "Done" || kind == "Error" || kind == "LoginResult" || kind == "Pong" || kind == "MyGroups" ||
        kind == "Organization" || kind == "User") {
        return true;
    }
    // An info result with action 2003 is followed by more lines; one with another action, or none,
    // ends the reply.
    if (kind == "GetInfoResult") return frame.value("Action", "") != "2003";
    // Closes only the reply to a request of the same name; in other replies it is one line among
    // several.
    return kind == "GetUserRole" && content == "GetUserRole";
}

std::vector<std::string> Client::ReadReply(const std::string& content, std::chrono::milliseconds timeout) {
    std::vector<std::string> lines;
    for (;;) {
        // The timeout starts again for each line, so a long reply may take longer in all.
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
    // The request's own Content goes along because IsClosing depends on it.
    return ReadReply(frame.value("Content", ""), timeout);
}

void Client::Login(const std::string& account, const std::string& password) {
    Json login = Json::object();
    login["Content"] = "Login";
    login["Account"] = account;
    login["Password"] = password;
    const auto reply = Request(login);
    // An Error frame ends a reply too, so a refused login arrives here as a normal reply and is
    // told apart by its last line.
    if (Json::parse(reply.back()).value("Content", "") != "LoginResult") {
        throw std::runtime_error("login of " + account + " failed: " + reply.back());
    }
}

// Lingering for 0 seconds makes close drop unsent data and reset the connection instead of ending
// it in order.
void Client::Abort() {
    if (socket_ < 0) return;
    const linger reset{1, 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(socket_);
    // Keeps the destructor from closing the same number again, which could by then belong to
    // another socket.
    socket_ = -1;
    closed_ = true;
}

// A small buffer fills soon when the test stops reading, which holds up the server's writes. Linux
// keeps twice the value asked for.
void Client::LimitReceiveBuffer(int bytes) {
    if (::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
        throw std::runtime_error(std::string("setsockopt failed: ") + std::strerror(errno));
    }
}

// Reads and throws away what still comes until the server closes, and returns false if that takes
// longer than timeout. Frames not read before are lost.
bool Client::WaitClosed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        ReadLine(left);
        buffer_.clear();
        // Must go back to 0 with the buffer, or the next search would start past its end and miss
        // a newline.
        scanned_ = 0;
    }
    return true;
}

}  // namespace plexaro::server::testing
