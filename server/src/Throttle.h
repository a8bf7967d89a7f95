// How failed sign-ins slow the next ones down, without one client holding back another behind
// the same address (an office's NAT, a VPN, the balancer). Three counts judge an attempt:
//
// - the client's: the account at this address. A few failures free, then a wait that doubles
//   with every failure, and past a limit a lock: the typist waits, nobody else does. (Its
//   attempts under way do not count: from where the account signed in before, the owner may
//   sign in on many connections at once.)
// - the account's: attempts from addresses that never signed in to it (strangers). The same
//   waits and lock, for every stranger alike: this is the account's budget against guessers
//   spread over many addresses. An address the account signed in from gets past it.
// - the address's: failures from it, whatever the account. They never refuse an attempt; they
//   delay, a little, attempts for accounts that never signed in from there.
//
// Attempts of strangers still being checked count on the account as failures until they end
// (their count is given back when they succeed or are given up), so that attempts at once see
// each other: one that only they hold back waits for them. The counts live in the store, so
// every server on one database goes by the same ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "Store.h"

namespace plexaro::server {

struct ThrottlePolicy {
    int freeFailures = 3;  // failures before the first wait
    std::chrono::milliseconds firstWait{1000};  // then doubled with each failure
    std::chrono::milliseconds longestWait{std::chrono::minutes(5)};
    int lockFailures = 10;  // this many in a row lock the client, or the account to strangers
    std::chrono::milliseconds lockTime{std::chrono::minutes(15)};
    // Failures this long past are forgotten.
    std::chrono::milliseconds memory{std::chrono::hours(24)};
    // The longest an address's failures delay an attempt (the wait they would give, at most this).
    std::chrono::milliseconds longestAddressDelay{250};
    // An address an account signed in from stays known to it this long after the last time.
    std::chrono::milliseconds familiarFor{std::chrono::hours(24 * 90)};
    // An attempt held back only by attempts under way looks again this often, this many times
    // at most (then it is answered "busy").
    std::chrono::milliseconds underWayPoll{20};
    int underWayLooks = 500;
};

// When (milliseconds since 1970, UTC) the next attempt after these failures may be checked (0:
// at any time), the attempts being checked counted as failures of nowMs.
std::int64_t NextAttempt(const LoginFailures& failures, std::int64_t nowMs, const ThrottlePolicy& policy);

// What the store holds about one attempt: its account, at its client's address.
struct SignInCounts {
    LoginFailures client;   // the account from this address
    LoginFailures account;  // the account from addresses that never signed in to it
    LoginFailures address;  // this address, whatever the account
    bool familiar = false;  // the account has signed in from this address
};

struct SignInVerdict {
    bool checked = false;       // false: turned away unchecked (answered as a wrong password)
    bool underWay = false;      // not checked yet: held back only by attempts under way
    std::int64_t delayMs = 0;   // checked this much later
};

// True while failures hold what they count locked (not merely waiting) at nowMs.
bool Locked(const LoginFailures& failures, std::int64_t nowMs, const ThrottlePolicy& policy);

SignInVerdict Judge(const SignInCounts& counts, std::int64_t nowMs, const ThrottlePolicy& policy);

// The key an address is counted under: an IPv4 address as it is (also when written as an
// IPv4-mapped IPv6 one), an IPv6 address by its /64 ("2001:db8:1:2::/64"), since one
// subscriber usually holds a whole /64. Text that is no address is kept as it is.
std::string AddressKey(std::string_view address);
// The key of a client's count: the address's key, a space, the account.
std::string ClientKey(std::string_view addressKey, std::string_view account);

}  // namespace plexaro::server
