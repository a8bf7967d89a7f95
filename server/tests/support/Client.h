// A protocol client as a host would be one: a TCP connection (plain or TLS) that sends frames
// and reads them, every read bounded by a time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Frame.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace plexaro::server::testing {

using namespace std::chrono_literals;

struct TlsClientSettings {
    std::string authority;               // the CA certificate the server's must chain to (PEM file)
    std::string hostName = "localhost";  // the name the server's certificate must carry
    int maxVersion = 0;                  // e.g. TLS1_1_VERSION; 0: the library's newest
    std::string ciphers;                 // TLS 1.2 cipher list offered; "": the library's default
};

struct ClientOptions {
    std::optional<TlsClientSettings> tls;  // none: plain TCP
    std::string sourceAddress;             // a loopback address to connect from ("": any)
};

// True when the suite runs over TLS (PLEXARO_SERVER_TEST_TLS=1): World and Program then serve
// with the test certificates, and Client speaks TLS unless told otherwise.
bool TestsOverTls();
// TLS with the test authority when TestsOverTls, else plain.
ClientOptions DefaultClientOptions();

class Client {
public:
    // Connects to 127.0.0.1:port; throws std::runtime_error when it cannot.
    explicit Client(std::uint16_t port);
    Client(std::uint16_t port, ClientOptions options);

    // The TLS handshake, which otherwise runs on first use (a plain connection has none).
    // Throws std::runtime_error with the reason when it fails (the certificate is refused, the
    // server closed) or does not end within timeout.
    void Handshake(std::chrono::milliseconds timeout = 10s);
    // After the handshake: the protocol and cipher suite agreed (e.g. "TLSv1.3",
    // "TLS_AES_256_GCM_SHA384"); "" for a plain connection.
    std::string Protocol() const;
    std::string Cipher() const;
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void Send(const Json& frame);
    // Bytes as they are (a line feed is not added).
    void SendRaw(const std::string& bytes);
    // As SendRaw, but gives up when the bytes cannot all go out within timeout (the server does
    // not read them) or the connection fails; true when all went out.
    bool TrySend(const std::string& bytes, std::chrono::milliseconds timeout);

    // The next line, or nullopt when none came within timeout or the server closed.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = 10s);
    // The next frame, parsed; throws std::runtime_error on time-out or close.
    Json Read(std::chrono::milliseconds timeout = 10s);
    // Lines up to and including the closing frame of a request named content ("Done", "Error"
    // or its answer; board rows and notices come before it).
    std::vector<std::string> ReadReply(const std::string& content, std::chrono::milliseconds timeout = 10s);
    // Send, then ReadReply.
    std::vector<std::string> Request(const Json& frame, std::chrono::milliseconds timeout = 10s);
    // Signs in; throws std::runtime_error when the answer is not a LoginResult.
    void Login(const std::string& account, const std::string& password);
    // True when the server closes the connection within timeout (lines before that are dropped).
    bool WaitClosed(std::chrono::milliseconds timeout = 10s);
    // Resets the connection at once (no orderly close), as a host that crashes or loses its
    // network does.
    void Abort();
    // Caps what the system buffers for this end, as for a peer that stops reading.
    void LimitReceiveBuffer(int bytes);

private:
    // Waits for the socket to be ready for what OpenSSL asked (error: its SSL_get_error code);
    // false at the deadline.
    bool AwaitTls(int error, std::chrono::steady_clock::time_point deadline);

    ClientOptions options_;
    SSL_CTX* context_ = nullptr;
    SSL* tls_ = nullptr;
    bool handshaken_ = false;
    int socket_ = -1;
    std::string buffer_;
    std::size_t scanned_ = 0;  // buffer_ holds no line feed before this
    bool closed_ = false;
};

// True when line is the closing frame of a request whose "Content" was content.
bool IsClosing(const std::string& content, const Json& frame);

}  // namespace plexaro::server::testing
