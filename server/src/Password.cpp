/*
 * Hashes and verifies passwords with libsodium, and keeps a decoy hash to verify against when
 * there is no usable stored one, so that such a check does comparable work. The decoy follows the
 * cost most stored hashes have: MatchDecoyTo counts them, Replaced keeps the counts current, and
 * both call RenewDecoy. The counts and the decoy are shared between threads under the mutex.
 */
#include "Password.h"

#include <cstdio>
#include <stdexcept>

#include <sodium.h>

namespace plexaro::server {

bool ParseHashCost(std::string_view text, HashCost& cost) {
    if (text == "min") {
        cost = HashCost::Min;
    } else if (text == "interactive") {
        cost = HashCost::Interactive;
    } else if (text == "moderate") {
        cost = HashCost::Moderate;
    } else {
        return false;
    }
    return true;
}

PasswordHasher::PasswordHasher(HashCost cost) {
    // sodium_init returns 1 when the library is already initialised, which is no failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
    switch (cost) {
        case HashCost::Min:
            ops_ = crypto_pwhash_OPSLIMIT_MIN;
            memory_ = crypto_pwhash_MEMLIMIT_MIN;
            break;
        case HashCost::Interactive:
            ops_ = crypto_pwhash_OPSLIMIT_INTERACTIVE;
            memory_ = crypto_pwhash_MEMLIMIT_INTERACTIVE;
            break;
        case HashCost::Moderate:
            ops_ = crypto_pwhash_OPSLIMIT_MODERATE;
            memory_ = crypto_pwhash_MEMLIMIT_MODERATE;
            break;
    }
    // With no stored hashes the decoy takes this hasher's own cost. It has to exist from here on,
    // as Verify dereferences it unchecked.
    MatchDecoyTo({});
}

namespace {

// "$argon2id$v=19$m=65536,t=2,p=1$...": memory in KiB, passes. False for another form.
bool CostOf(std::string_view hash, std::pair<unsigned long long, unsigned long long>& cost) {
    const std::string text(hash.substr(0, 64));
    unsigned long long kib = 0;
    unsigned long long passes = 0;
    unsigned parallelism = 0;
    // "m=65536,t=2" gives 67108864 bytes and 2 passes. The limits tested next are libsodium's own,
    // so that RenewDecoy can hash at this cost.
    if (std::sscanf(text.c_str(), "$argon2id$v=19$m=%llu,t=%llu,p=%u$", &kib, &passes, &parallelism) != 3) return false;
    const unsigned long long memory = kib * 1024;
    if (passes < crypto_pwhash_OPSLIMIT_MIN || passes > crypto_pwhash_OPSLIMIT_MAX ||
        memory < crypto_pwhash_MEMLIMIT_MIN || memory > crypto_pwhash_MEMLIMIT_MAX) {
        return false;
    }
    cost = {memory, passes};
    return true;
}

}  // namespace

void PasswordHasher::MatchDecoyTo(const std::vector<std::string>& storedHashes) {
    std::lock_guard lock(mutex_);
    stored_.clear();
    for (const std::string& hash : storedHashes) {
        Cost cost;
        if (CostOf(hash, cost)) ++stored_[cost];
    }
    RenewDecoy();
}

void PasswordHasher::Replaced(std::string_view oldHash, std::string_view newHash) {
    std::lock_guard lock(mutex_);
    Cost cost;
    if (CostOf(oldHash, cost)) {
        // A cost whose count falls to zero is removed.
        if (auto it = stored_.find(cost); it != stored_.end() && --it->second == 0) stored_.erase(it);
    }
    if (CostOf(newHash, cost)) ++stored_[cost];
    RenewDecoy();
}

// The caller holds the mutex; this takes no lock itself.
void PasswordHasher::RenewDecoy() {
    Cost wanted{memory_, ops_};
    std::size_t most = 0;
    for (const auto& [cost, count] : stored_) {
        if (count > most) {
            most = count;
            wanted = cost;
        }
    }
    // Hashing is slow on purpose, so it is done only when the prevailing cost has changed.
    if (decoy_ && wanted == decoyCost_) return;
    std::string secret(16, '\0');
    randombytes_buf(secret.data(), secret.size());
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, secret.data(), secret.size(), wanted.second, static_cast<std::size_t>(wanted.first),
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
        throw std::runtime_error("out of memory while hashing a password");
    }
    // Reached only after hashing succeeded; on a failure the earlier decoy and its cost stay
    // together.
    decoy_ = std::make_shared<const std::string>(out);
    decoyCost_ = wanted;
}

std::string PasswordHasher::DecoyCost() const {
    std::lock_guard lock(mutex_);
    return "m=" + std::to_string(decoyCost_.first / 1024) + ",t=" + std::to_string(decoyCost_.second);
}

bool PasswordHasher::NeedsRehash(std::string_view hash) const {
    const std::string stored(hash);
    // Nonzero covers a hash of another cost, higher or lower, and one libsodium cannot read.
    return crypto_pwhash_str_needs_rehash(stored.c_str(), ops_, memory_) != 0;
}

std::string PasswordHasher::Hash(std::string_view password) const {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), ops_, memory_) != 0) {
        throw std::runtime_error("out of memory while hashing a password");
    }
    return out;
}

bool PasswordHasher::Verify(std::string_view hash, std::string_view password) const {
    const bool usable = !hash.empty() && hash.size() < crypto_pwhash_STRBYTES;
    std::shared_ptr<const std::string> decoy;
    if (!usable) {
        // Only the pointer is copied under the lock; the slow verification runs outside it, and
        // the copy keeps the decoy alive if RenewDecoy replaces it.
        std::lock_guard lock(mutex_);
        decoy = decoy_;
    }
    const std::string stored(usable ? hash : std::string_view(*decoy));
    const bool match = crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
    // A match with the decoy never counts, and match is computed beforehand so that the work is
    // done either way.
    return usable && match;
}

}  // namespace plexaro::server
