/*
 * Turns the process's open-file limit into a number of connections. The limit is raised and read
 * back, ReservedDescriptors is taken off its soft value, and the rest is capped at
 * kMostConnections. ShortfallNote then words what is left when it falls short of the plan.
 */
#include "FileLimit.h"

#include <sys/resource.h>

#include <algorithm>

namespace plexaro::server {

namespace {

// An unlimited value becomes 400,000, an ordinary number that can be subtracted from and printed.
unsigned long long Finite(rlim_t value) {
    return value == RLIM_INFINITY ? static_cast<unsigned long long>(kMostConnections) * 4 : value;
}

}  // namespace

FileLimit CurrentOpenFileLimit() {
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    return FileLimit{Finite(now.rlim_cur), Finite(now.rlim_max), Finite(now.rlim_cur)};
}

FileLimit RaiseOpenFileLimit() {
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    const unsigned long long before = Finite(now.rlim_cur);
    if (now.rlim_cur != now.rlim_max) {
        rlimit raised = now;
        raised.rlim_cur = now.rlim_max;
        // Some systems refuse an unlimited soft limit for descriptors: then as far as the kernel's
        // per-process ceiling is known to go.
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0 && now.rlim_max == RLIM_INFINITY) {
            raised.rlim_cur = static_cast<rlim_t>(kMostConnections) * 4;
            setrlimit(RLIMIT_NOFILE, &raised);
        }
    }
    // Read back from the system, since either setrlimit may have failed; before is then put right,
    // as the fresh reading holds the new soft limit there.
    FileLimit limit = CurrentOpenFileLimit();
    limit.before = before;
    return limit;
}

std::size_t ReservedDescriptors(unsigned workers, unsigned loops) {
    // With 8 workers and 4 loops: 64 + 16 + 9 = 89. Zero loops count as one, so the unsigned
    // subtraction cannot wrap.
    return 64 + 2 * static_cast<std::size_t>(workers) + 3 * static_cast<std::size_t>(loops > 1 ? loops - 1 : 0);
}

std::size_t ConnectionsAllowed(unsigned long long openFiles, unsigned workers, unsigned loops) {
    const unsigned long long reserved = ReservedDescriptors(workers, loops);
    // Keeps the subtraction below from wrapping; 1,024 files with 89 reserved leave 935.
    if (openFiles <= reserved) return 1;
    return static_cast<std::size_t>(std::min<unsigned long long>(openFiles - reserved, kMostConnections));
}

std::string ShortfallNote(const FileLimit& limit, std::size_t connections) {
    if (connections >= kPlannedConnections) return "";
    return "the open-file limit is " + std::to_string(limit.soft) + " (hard limit " + std::to_string(limit.hard) +
           "), so at most " + std::to_string(connections) + " connections are taken instead of " +
           std::to_string(kPlannedConnections) +
           ": raise the hard limit (ulimit -Hn, LimitNOFILE= of a systemd unit, nofile in limits.conf)";
}

}  // namespace plexaro::server
