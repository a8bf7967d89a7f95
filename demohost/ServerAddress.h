// Where the group server is and how the host reaches it: with TLS when it was given a CA file
// (the server's certificate must come from that CA and be issued for the host name), in plain
// text otherwise, which carries the password in clear and is therefore allowed only to a server
// on this machine (a loopback address or "localhost") or when asked for by name
// (--insecure-plaintext).
#pragma once

#include <memory>
#include <string>

#include "demohost/tls/TrustAnchors.h"

namespace demohost {

struct ServerAddress {
    std::string host = "127.0.0.1";
    std::string port = "7471";
    // The CA file's certificates when the link is TLS; empty for plain text.
    std::shared_ptr<const tls::TrustAnchors> anchors;

    bool Tls() const { return anchors != nullptr; }
    std::wstring Text() const;
};

// Whether host names this machine: "localhost", an address in 127.0.0.0/8, or ::1 (also as
// an IPv4-mapped address).
bool IsLoopback(const std::string& host);

// Why a plain-text link to server may not be used (empty when it may): it is TLS, or on this
// machine, or insecurePlaintext was given.
std::wstring PlainTextRefusal(const ServerAddress& server, bool insecurePlaintext);

}  // namespace demohost
