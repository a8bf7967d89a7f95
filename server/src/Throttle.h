// How failed sign-ins slow the next ones down: per account name and per client address, a few
// failures free, then a wait that doubles with every failure, and past a limit a lock. The
// counts live in the store, so every server on one database goes by the same ones.
#pragma once

#include <chrono>
#include <cstdint>

#include "Store.h"

namespace plexaro::server {

struct ThrottlePolicy {
    int freeFailures = 3;  // failures before the first wait
    std::chrono::milliseconds firstWait{1000};  // then doubled with each failure
    std::chrono::milliseconds longestWait{std::chrono::minutes(5)};
    int lockFailures = 10;  // this many in a row lock the name or address for lockTime
    std::chrono::milliseconds lockTime{std::chrono::minutes(15)};
    // Failures this long past are forgotten.
    std::chrono::milliseconds memory{std::chrono::hours(24)};
};

// When (milliseconds since 1970, UTC) the next attempt after failures may be checked.
std::int64_t NextAttempt(const LoginFailures& failures, const ThrottlePolicy& policy);

// True while failures hold their name or address locked (not merely waiting) at nowMs.
bool Locked(const LoginFailures& failures, std::int64_t nowMs, const ThrottlePolicy& policy);

// Whether an attempt at nowMs is checked at all. An address's own failures always count; an
// account's (attempts still being checked included) only for attempts from an address that
// has failures of its own, so that the account's owner, signing in from a clean address, gets
// past a lock that guessers caused, and may sign in on several connections at once.
bool Admitted(const LoginFailures& byAccount, const LoginFailures& byAddress, std::int64_t nowMs,
              const ThrottlePolicy& policy);

}  // namespace plexaro::server
