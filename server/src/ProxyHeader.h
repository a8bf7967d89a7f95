// The header a TCP balancer sends first on each connection it passes on (the PROXY protocol,
// version 2, binary): who the client is. Taken only from the balancers the server is told of
// (ServerOptions::balancers), which must send it; refused from anyone else.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <asio/ip/address.hpp>

namespace plexaro::server {

// The fixed part: the 12-byte signature, version and command, family, length of the rest.
inline constexpr std::size_t kProxyHeaderStart = 16;
// The most the server takes for the rest (addresses and extensions).
inline constexpr std::size_t kProxyHeaderMostRest = 512;

// True when bytes begin with the header's whole signature.
bool StartsWithProxySignature(std::string_view bytes);

// From the fixed part: how many bytes follow it, or nullopt when it is no version 2 header.
std::optional<std::size_t> ProxyHeaderRest(std::string_view start);

struct ProxiedClient {
    bool local = false;          // the balancer's own connection (a health check): no client named
    asio::ip::address client;    // when not local
};

// The whole header (fixed part and rest): the client it names, or nullopt when it is malformed
// or names something else than TCP over IPv4 or IPv6.
std::optional<ProxiedClient> ParseProxyHeader(std::string_view header);

}  // namespace plexaro::server
