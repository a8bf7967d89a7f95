/*
 * Decides whether a new connection gets in, and keeps count of those not signed in yet, per
 * address and in total. Decide changes nothing: it names a connection to evict and leaves the
 * removal to the caller. AddUnsigned and RemoveUnsigned keep fullest_ in step with byAddress_, one
 * {count, address} entry for each address with waiting connections.
 */
#include "Admission.h"

namespace plexaro::server {

// New connections are appended to waiting, so the first match is the oldest; null if none is
// silent.
Connection* Admission::OldestSilent(const FromAddress& from,
                                    const std::function<bool(const Connection&)>& silent) const {
    for (Connection* connection : from.waiting) {
        if (silent(*connection)) return connection;
    }
    return nullptr;
}

Admission::Decision Admission::Decide(const asio::ip::address& address, std::size_t live,
                                      const std::function<bool(const Connection&)>& silent) const {
    Decision decision;
    if (sockets_ >= caps_.sockets) return decision;
    const auto here = byAddress_.find(address);
    const bool overOwnCap = here != byAddress_.end() && here->second.waiting.size() >= caps_.unsignedPerAddress;
    const bool overCap = live >= caps_.connections || unsigned_ >= caps_.unsignedTotal;
    if (!overOwnCap && !overCap) {
        decision.verdict = Verdict::Admit;
        return decision;
    }
    if (overOwnCap) {
        // An address over its own cap makes room only among its own.
        decision.evict = OldestSilent(here->second, silent);
    } else {
        // Walks from the address with the most waiting connections downwards, so the most crowded
        // one gives way first.
        for (auto it = fullest_.rbegin(); it != fullest_.rend() && decision.evict == nullptr; ++it) {
            decision.evict = OldestSilent(byAddress_.at(it->second), silent);
        }
    }
    if (decision.evict != nullptr) {
        decision.verdict = Verdict::Admit;
    } else if (refusing_ < caps_.refusals) {
        decision.verdict = Verdict::Refuse;
    }
    return decision;
}

Admission::Place Admission::AddUnsigned(const asio::ip::address& address, Connection* connection) {
    FromAddress& from = byAddress_[address];
    // The count is part of the key, so the old entry must go before the list grows; otherwise a
    // stale one would remain.
    if (!from.waiting.empty()) fullest_.erase({from.waiting.size(), address});
    from.waiting.push_back(connection);
    fullest_.insert({from.waiting.size(), address});
    ++unsigned_;
    return std::prev(from.waiting.end());
}

// place must come from AddUnsigned for the same address and is used up here.
void Admission::RemoveUnsigned(const asio::ip::address& address, Place place) {
    const auto here = byAddress_.find(address);
    if (here == byAddress_.end()) return;
    FromAddress& from = here->second;
    fullest_.erase({from.waiting.size(), address});
    from.waiting.erase(place);
    --unsigned_;
    if (from.waiting.empty()) {
        byAddress_.erase(here);
    } else {
        fullest_.insert({from.waiting.size(), address});
    }
}

}  // namespace plexaro::server
