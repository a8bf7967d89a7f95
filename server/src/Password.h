// Salted slow password hashes (libsodium crypto_pwhash, Argon2id). Slow by design: call these
// on worker threads, never on the event loop.
#pragma once

#include <string>
#include <string_view>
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
    // Call it before the hasher is shared between threads.
    void MatchDecoyTo(const std::vector<std::string>& storedHashes);

private:
    unsigned long long ops_;
    std::size_t memory_;
    std::string decoy_;  // verified against when there is no hash
};

}  // namespace plexaro::server
