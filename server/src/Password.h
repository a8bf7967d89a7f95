// Salted slow password hashes (libsodium crypto_pwhash, Argon2id). Slow by design: call these
// on worker threads, never on the event loop.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plexaro::server {

enum class HashCost { Min, Interactive, Moderate };

// "min", "interactive", "moderate"; false for anything else.
bool ParseHashCost(std::string_view text, HashCost& cost);

class PasswordHasher {
public:
    explicit PasswordHasher(HashCost cost);
    // A new hash of password with a fresh salt, in libsodium's text form.
    std::string Hash(std::string_view password) const;
    // True when password matches hash (made at any cost). An empty hash matches nothing, but the
    // work is still done against the decoy, so an unknown account takes as long as a real one.
    bool Verify(std::string_view hash, std::string_view password) const;
    // True when hash was made at another cost than the current one (or in another form).
    bool NeedsRehash(std::string_view hash) const;
    // Makes the decoy at the cost most of the stored hashes have (the current cost when there
    // are none), so that an unknown account costs what a known one does after a change of cost.
    void MatchDecoyTo(const std::vector<std::string>& storedHashes);
    // A stored hash was replaced by another: when that changes the cost most stored hashes
    // have, the decoy is made again at the new one (one hash's work, on the calling thread).
    void Replaced(std::string_view oldHash, std::string_view newHash);
    // The decoy's cost as "m=KIB,t=PASSES".
    std::string DecoyCost() const;

private:
    using Cost = std::pair<unsigned long long, unsigned long long>;  // memory in bytes, passes
    // Under mutex_: makes the decoy at the most common stored cost when it is not at it already.
    void RenewDecoy();

    unsigned long long ops_;
    std::size_t memory_;
    mutable std::mutex mutex_;
    std::map<Cost, std::size_t> stored_;  // how many stored hashes have each cost
    Cost decoyCost_{0, 0};
    std::shared_ptr<const std::string> decoy_;  // verified against when there is no hash
};

}  // namespace plexaro::server
