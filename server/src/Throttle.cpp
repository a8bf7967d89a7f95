/*
 * Turns counts of failed sign-ins into a verdict on one attempt, and builds the keys that tell
 * addresses and clients apart. Judge puts the client's, the account's and the address's counts
 * through NextAttempt in that order; the first two can turn the attempt away, the last only delays
 * it. No state is kept here: counts, time and policy come in as arguments.
 */
#include "Throttle.h"

#include <arpa/inet.h>

#include <algorithm>

namespace plexaro::server {

std::int64_t NextAttempt(const LoginFailures& failures, std::int64_t nowMs, const ThrottlePolicy& policy) {
    const int count = failures.failures + failures.checking;
    // Attempts under way may each turn out a failure of now.
    const std::int64_t last = failures.checking > 0 ? std::max(failures.lastMs, nowMs) : failures.lastMs;
    // No wait at all (not "from the last one": another thread's or server's clock may be a
    // little ahead of this one's).
    if (count < policy.freeFailures) return 0;
    if (count >= policy.lockFailures) return last + policy.lockTime.count();
    std::int64_t wait = policy.firstWait.count();
    // With the default policy 3 failures wait 1 s, 5 wait 4 s and 9 wait 64 s.
    for (int i = policy.freeFailures; i < count && wait < policy.longestWait.count(); ++i) wait *= 2;
    return last + std::min<std::int64_t>(wait, policy.longestWait.count());
}

SignInVerdict Judge(const SignInCounts& counts, std::int64_t nowMs, const ThrottlePolicy& policy) {
    const auto failed = [](const LoginFailures& failures) { return LoginFailures{failures.failures, failures.lastMs}; };
    if (nowMs < NextAttempt(failed(counts.client), nowMs, policy)) return {};
    if (counts.familiar) return SignInVerdict{true, false, 0};
    if (nowMs < NextAttempt(counts.account, nowMs, policy)) {
        // Asked again without the attempts under way: if the account is free then, they alone hold
        // this one back.
        return SignInVerdict{false, nowMs >= NextAttempt(failed(counts.account), nowMs, policy), 0};
    }
    const std::int64_t wait = NextAttempt(failed(counts.address), nowMs, policy);
    // A time already past, or 0, gives no delay.
    return SignInVerdict{true, false, std::clamp<std::int64_t>(wait - nowMs, 0, policy.longestAddressDelay.count())};
}

std::string AddressKey(std::string_view address) {
    // inet_pton needs a terminating null, which a string_view does not promise.
    const std::string text(address);
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        char v4[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &v6.s6_addr[12], v4, sizeof v4);
        return v4;
    }
    // Clearing the low 64 bits gives every host of one /64 the same text.
    std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), 0);
    char prefix[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &v6, prefix, sizeof prefix);
    return std::string(prefix) + "/64";
}

std::string ClientKey(std::string_view addressKey, std::string_view account) {
    std::string key(addressKey);
    key += ' ';
    key += account;
    return key;
}

// Attempts under way are left out, so they alone never make a lock.
bool Locked(const LoginFailures& failures, std::int64_t nowMs, const ThrottlePolicy& policy) {
    return failures.failures >= policy.lockFailures && nowMs < failures.lastMs + policy.lockTime.count();
}

}  // namespace plexaro::server
