#include "Throttle.h"

#include <algorithm>

namespace plexaro::server {

std::int64_t NextAttempt(const LoginFailures& failures, const ThrottlePolicy& policy) {
    if (failures.failures < policy.freeFailures) return failures.lastMs;
    if (failures.failures >= policy.lockFailures) return failures.lastMs + policy.lockTime.count();
    std::int64_t wait = policy.firstWait.count();
    for (int i = policy.freeFailures; i < failures.failures && wait < policy.longestWait.count(); ++i) wait *= 2;
    return failures.lastMs + std::min<std::int64_t>(wait, policy.longestWait.count());
}

bool Locked(const LoginFailures& failures, std::int64_t nowMs, const ThrottlePolicy& policy) {
    return failures.failures >= policy.lockFailures && nowMs < failures.lastMs + policy.lockTime.count();
}

bool Admitted(const LoginFailures& byAccount, const LoginFailures& byAddress, std::int64_t nowMs,
              const ThrottlePolicy& policy) {
    if (nowMs < NextAttempt(byAddress, policy)) return false;
    return byAddress.failures == 0 || nowMs >= NextAttempt(byAccount, policy);
}

}  // namespace plexaro::server
