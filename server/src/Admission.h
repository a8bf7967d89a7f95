// Who gets in, decided as soon as a socket is accepted (before any TLS handshake): the server's
// counts of the sockets it holds, of the connections not signed in yet (overall and per address,
// in the order they came) and of the connections being told "busy". A newcomer over a cap takes
// the place of the oldest silent connection (not signed in, no request under way) of the address
// that holds the most of them, or of its own address when that is over its own cap; with none to
// let go it is refused, and past the refusals' own small budget (or the descriptors' ceiling)
// closed at once. Event-loop thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <utility>

#include <asio/ip/address.hpp>

namespace plexaro::server {

class Connection;

class Admission {
public:
    struct Caps {
        std::size_t connections = 0;         // admitted connections, signed in or not
        std::size_t unsignedTotal = 0;       // not signed in yet, overall
        std::size_t unsignedPerAddress = 0;  // not signed in yet, from one address
        std::size_t sockets = 0;             // every socket held, refused ones being told so included
        std::size_t refusals = 0;            // refused connections being told "busy" at once
    };
    enum class Verdict {
        Admit,   // serve it (after letting evict go, if set)
        Refuse,  // tell it "busy" and close it
        Drop,    // close it at once, without a word
    };
    struct Decision {
        Verdict verdict = Verdict::Drop;
        Connection* evict = nullptr;
    };
    using Place = std::list<Connection*>::iterator;

    explicit Admission(Caps caps) : caps_(caps) {}

    // For a socket just accepted from address, while live connections are admitted. silent
    // tells whether a connection may be let go for a newcomer.
    Decision Decide(const asio::ip::address& address, std::size_t live,
                    const std::function<bool(const Connection&)>& silent) const;

    // Every socket the server holds, from its accept to its close.
    void SocketOpened() { ++sockets_; }
    void SocketClosed() { --sockets_; }
    void RefusalBegun() { ++refusing_; }
    void RefusalEnded() { --refusing_; }
    // A connection not signed in came (it is the newest of its address) or went or signed in.
    Place AddUnsigned(const asio::ip::address& address, Connection* connection);
    void RemoveUnsigned(const asio::ip::address& address, Place place);

    std::size_t Sockets() const { return sockets_; }
    std::size_t Unsigned() const { return unsigned_; }
    const Caps& Limits() const { return caps_; }

private:
    struct FromAddress {
        std::list<Connection*> waiting;  // oldest first
    };
    Connection* OldestSilent(const FromAddress& from, const std::function<bool(const Connection&)>& silent) const;

    Caps caps_;
    std::size_t sockets_ = 0;
    std::size_t refusing_ = 0;
    std::size_t unsigned_ = 0;
    std::map<asio::ip::address, FromAddress> byAddress_;
    // (connections not signed in, address), for the address that holds the most.
    std::set<std::pair<std::size_t, asio::ip::address>> fullest_;
};

}  // namespace plexaro::server
