// One connection's byte stream: plain TCP, or TLS over TCP (OpenSSL through Asio). The
// connection reads and writes through it the same way either way.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <asio.hpp>
#include <asio/ssl.hpp>

namespace plexaro::server {

// The server's TLS settings: its certificate chain and key (PEM files), TLS 1.2 or later with
// forward-secret AEAD cipher suites only. Throws std::runtime_error naming what is wrong.
class TlsContext {
public:
    TlsContext(const std::string& certificateFile, const std::string& keyFile);
    asio::ssl::context& Native() { return context_; }

private:
    asio::ssl::context context_;
};

class Transport {
public:
    // tls null: plain TCP.
    Transport(asio::ip::tcp::socket socket, TlsContext* tls);

    bool Secure() const { return tls_.has_value(); }
    asio::ip::tcp::socket& Socket() { return tls_ ? tls_->next_layer() : *plain_; }

    // Whether the peer has begun its TLS handshake (its hello has come); always for plain TCP.
    bool Begun();

    // Completes at once for plain TCP.
    template <typename Handler>
    void AsyncHandshake(Handler&& handler) {
        if (tls_) {
            tls_->async_handshake(asio::ssl::stream_base::server, std::forward<Handler>(handler));
        } else {
            asio::post(plain_->get_executor(), [handler = std::forward<Handler>(handler)]() mutable {
                handler(asio::error_code());
            });
        }
    }

    template <typename Buffers, typename Handler>
    void AsyncReadSome(const Buffers& buffers, Handler&& handler) {
        if (tls_) {
            tls_->async_read_some(buffers, std::forward<Handler>(handler));
        } else {
            plain_->async_read_some(buffers, std::forward<Handler>(handler));
        }
    }

    // Writes all of buffers (or fails).
    template <typename Buffers, typename Handler>
    void AsyncWrite(const Buffers& buffers, Handler&& handler) {
        if (tls_) {
            asio::async_write(*tls_, buffers, std::forward<Handler>(handler));
        } else {
            asio::async_write(*plain_, buffers, std::forward<Handler>(handler));
        }
    }

    // Ends the TCP connection at once (both directions); pending operations complete with an error.
    void Close();

private:
    std::optional<asio::ssl::stream<asio::ip::tcp::socket>> tls_;
    std::optional<asio::ip::tcp::socket> plain_;
};

}  // namespace plexaro::server
