// How many connections the machine lets one process hold: each is a file descriptor, and the
// process's open-file limit is often far below what a company needs (1,024 by default on many
// systems). The server raises its own soft limit as far as the hard limit allows and derives its
// connection limit from what it got.
#pragma once

#include <cstddef>
#include <string>

namespace plexaro::server {

// The connections one instance is meant to take (what a deployment plans for).
inline constexpr std::size_t kPlannedConnections = 10000;
// Never more than this by default, whatever the descriptors allow: an idle connection costs
// memory too, and an explicit --max-connections may go to this as well.
inline constexpr std::size_t kMostConnections = 100000;

struct FileLimit {
    unsigned long long soft = 0;  // after any raise
    unsigned long long hard = 0;
    unsigned long long before = 0;  // the soft limit as the process started
};

// Raises the soft open-file limit to the hard limit (where the system lets it) and returns the
// limits as they then are.
FileLimit RaiseOpenFileLimit();
// The limits as they are now.
FileLimit CurrentOpenFileLimit();

// Descriptors kept out of the connections' share: the database's connections (one per worker,
// and a few besides), the log, the listening socket, the event loops' own (three for each loop
// beyond the first), and a margin for what the libraries open (TLS files, the name service).
std::size_t ReservedDescriptors(unsigned workers, unsigned loops = 1);
// The default connection limit for an open-file limit of openFiles (from 1 to kMostConnections).
std::size_t ConnectionsAllowed(unsigned long long openFiles, unsigned workers, unsigned loops = 1);

// A sentence for the log when the limit falls short of kPlannedConnections ("" when it does
// not): what it is, why, and how to raise it.
std::string ShortfallNote(const FileLimit& limit, std::size_t connections);

}  // namespace plexaro::server
