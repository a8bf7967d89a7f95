/*
 * Recognises and decodes the binary PROXY protocol version 2 header that a balancer puts before a
 * connection's own bytes. Signature check, length and parse are separate steps, so a caller can
 * take the fixed start, learn how many bytes follow, then pass both together to the parser.
 * Nothing here keeps state or reads a socket.
 */
#include "ProxyHeader.h"

#include <cstring>

namespace plexaro::server {
namespace {

constexpr char kSignature[12] = {'\r', '\n', '\r', '\n', '\0', '\r', '\n', 'Q', 'U', 'I', 'T', '\n'};
constexpr unsigned char kVersion2 = 0x20;
constexpr unsigned char kLocal = 0x00, kProxy = 0x01;
constexpr unsigned char kTcp4 = 0x11, kTcp6 = 0x21;

// Plain char may be signed: without the cast a length byte of 0x80 would sign-extend and spoil the
// sum.
unsigned char At(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

}  // namespace

bool StartsWithProxySignature(std::string_view bytes) {
    return bytes.size() >= sizeof kSignature && std::memcmp(bytes.data(), kSignature, sizeof kSignature) == 0;
}

std::optional<std::size_t> ProxyHeaderRest(std::string_view start) {
    if (start.size() < kProxyHeaderStart || std::memcmp(start.data(), kSignature, sizeof kSignature) != 0) {
        return std::nullopt;
    }
    if ((At(start, 12) & 0xF0) != kVersion2) return std::nullopt;
    // Big-endian: bytes 0x01 0x02 give 258.
    const std::size_t rest = (static_cast<std::size_t>(At(start, 14)) << 8) | At(start, 15);
    if (rest > kProxyHeaderMostRest) return std::nullopt;
    return rest;
}

std::optional<ProxiedClient> ParseProxyHeader(std::string_view header) {
    const std::optional<std::size_t> rest = ProxyHeaderRest(header);
    // The header must end exactly where its length says; a byte short or over is refused.
    if (!rest || header.size() != kProxyHeaderStart + *rest) return std::nullopt;
    const unsigned char command = At(header, 12) & 0x0F;
    // A local command carries no client, so its family and addresses go unread.
    if (command == kLocal) return ProxiedClient{true, {}};
    if (command != kProxy) return std::nullopt;
    const std::string_view addresses = header.substr(kProxyHeaderStart);
    const unsigned char family = At(header, 13);
    // Two 4-byte addresses and two 2-byte ports, source first; anything after them is ignored.
    if (family == kTcp4 && addresses.size() >= 12) {
        asio::ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), addresses.data(), bytes.size());
        return ProxiedClient{false, asio::ip::address_v4(bytes)};
    }
    if (family == kTcp6 && addresses.size() >= 36) {
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), addresses.data(), bytes.size());
        const asio::ip::address_v6 client(bytes);
        // An IPv4 client seen through an IPv6 balancer counts as the IPv4 address it is.
        if (client.is_v4_mapped()) return ProxiedClient{false, asio::ip::make_address_v4(asio::ip::v4_mapped, client)};
        return ProxiedClient{false, client};
    }
    // Other families, and address blocks too short for theirs, end here.
    return std::nullopt;
}

}  // namespace plexaro::server
