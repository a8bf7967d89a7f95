#include "Password.h"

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
    std::string decoy(8, '\0');
    randombytes_buf(decoy.data(), decoy.size());
    decoy_ = Hash(decoy);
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
