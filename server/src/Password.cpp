#include "Password.h"

#include <cstdio>
#include <map>
#include <stdexcept>
#include <utility>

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
    MatchDecoyTo({});
}

void PasswordHasher::MatchDecoyTo(const std::vector<std::string>& storedHashes) {
    // "$argon2id$v=19$m=65536,t=2,p=1$...": memory in KiB, passes.
    std::map<std::pair<unsigned long long, unsigned long long>, std::size_t> costs;
    for (const std::string& hash : storedHashes) {
        unsigned long long kib = 0;
        unsigned long long passes = 0;
        unsigned parallelism = 0;
        if (std::sscanf(hash.c_str(), "$argon2id$v=19$m=%llu,t=%llu,p=%u$", &kib, &passes, &parallelism) == 3) {
            ++costs[{kib * 1024, passes}];
        }
    }
    unsigned long long memory = memory_;
    unsigned long long ops = ops_;
    std::size_t most = 0;
    for (const auto& [cost, count] : costs) {
        if (count > most) {
            most = count;
            memory = cost.first;
            ops = cost.second;
        }
    }
    if (ops < crypto_pwhash_OPSLIMIT_MIN || ops > crypto_pwhash_OPSLIMIT_MAX || memory < crypto_pwhash_MEMLIMIT_MIN ||
        memory > crypto_pwhash_MEMLIMIT_MAX) {
        ops = ops_;
        memory = memory_;
    }
    std::string secret(16, '\0');
    randombytes_buf(secret.data(), secret.size());
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, secret.data(), secret.size(), ops, static_cast<std::size_t>(memory),
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
        throw std::runtime_error("out of memory while hashing a password");
    }
    decoy_ = out;
}

bool PasswordHasher::NeedsRehash(std::string_view hash) const {
    const std::string stored(hash);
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
    const std::string stored(usable ? hash : std::string_view(decoy_));
    const bool match = crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
    return usable && match;
}

}  // namespace plexaro::server
