// Asio's socket headers must come before windows.h.
#include <asio/ip/address.hpp>

#include "demohost/ServerAddress.h"

#include <algorithm>
#include <cctype>

#include "demohost/Text.h"

namespace demohost {

std::wstring ServerAddress::Text() const { return Utf16(host) + L":" + Utf16(port); }

bool IsLoopback(const std::string& host) {
    std::string lower = host;
    // tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "localhost") return true;
    std::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (ec) return false;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
    return address.is_loopback();
}

std::wstring PlainTextRefusal(const ServerAddress& server, bool insecurePlaintext) {
    if (server.Tls() || insecurePlaintext || IsLoopback(server.host)) return {};
    return L"the server " + server.Text() +
           L" is not on this machine: the link to it needs TLS (--ca-file FILE, the CA that issued the "
           L"server's certificate); plain text, which carries the password in clear, only with "
           L"--insecure-plaintext";
}

}  // namespace demohost
