// The words of `plexaro-server --db DATABASE admin ...` (kAdminUsage): reads and prints, and
// hands each change to Admin.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "Admin.h"
#include "Password.h"

namespace plexaro::server {

struct AdminIo {
    std::function<std::string()> readPassword;  // one line of standard input
    std::function<std::string()> readAll;       // the rest of standard input ("-" as the import's file)
    std::ostream& out;
    std::ostream& err;
    bool terminal = false;  // err is a terminal: a long import shows its progress there
    // Reads the whole of the company's directory (empty: none is set up); throws ldap::Unavailable
    // or ldap::Error.
    std::function<DirectorySnapshot()> readDirectory = {};
};

// Returns the exit status: 0 done, 1 refused (err says why; nothing was changed), 2 the words
// are not a command (err says which, then the usage).
int RunAdmin(const std::vector<std::string>& words, Store& store, Admin& admin, const PasswordHasher& hasher,
             AdminIo& io);

extern const char* const kAdminUsage;

}  // namespace plexaro::server
