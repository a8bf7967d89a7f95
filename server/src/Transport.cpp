#include "Transport.h"

#include <stdexcept>

#include <cstdio>

#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace plexaro::server {
namespace {

// TLS 1.2: ECDHE key exchange with AES-GCM or ChaCha20-Poly1305 only. TLS 1.3's own suites are
// all AEAD and forward secret; OpenSSL's default list of them stays.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

void Require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

}  // namespace

TlsContext::TlsContext(const std::string& certificateFile, const std::string& keyFile)
    : context_(asio::ssl::context::tls_server) {
    SSL_CTX* native = context_.native_handle();
    Require(SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) == 1, "TLS 1.2 cannot be required");
    SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    Require(SSL_CTX_set_cipher_list(native, kTls12Ciphers) == 1, "the TLS cipher suites cannot be set");
    // A session is not resumed on another connection: every connection does a full handshake.
    // No session cache (TLS 1.2 session ids), no TLS 1.2 tickets, and no TLS 1.3 tickets.
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(native, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(native, 0);
    Require(SSL_CTX_use_certificate_chain_file(native, certificateFile.c_str()) == 1,
            "--tls-cert: no usable certificate (PEM) in " + certificateFile);
    EVP_PKEY* key = nullptr;
    if (FILE* file = std::fopen(keyFile.c_str(), "r")) {
        key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
        std::fclose(file);
    }
    Require(key != nullptr, "--tls-key: no usable private key (PEM) in " + keyFile);
    const bool matches = SSL_CTX_use_PrivateKey(native, key) == 1 && SSL_CTX_check_private_key(native) == 1;
    EVP_PKEY_free(key);
    Require(matches, "--tls-key does not belong to the certificate in --tls-cert");
}

// Exactly one of tls_ and plain_ is filled, and the other methods choose by tls_.
Transport::Transport(asio::ip::tcp::socket socket, TlsContext* tls) {
    if (tls) {
        tls_.emplace(std::move(socket), tls->Native());
    } else {
        plain_.emplace(std::move(socket));
    }
}

bool Transport::Begun() {
    return !tls_ || SSL_get_state(tls_->native_handle()) != TLS_ST_BEFORE;
}

void Transport::Close() {
    // The peer may have gone already, so errors here change nothing: the socket is closed either
    // way.
    asio::error_code ignored;
    Socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    Socket().close(ignored);
}

}  // namespace plexaro::server
