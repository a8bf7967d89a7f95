// The demo organisation: departments in three levels, a few thousand users, groups with members,
// notices, settings and board messages. The demo accounts (DemoAccounts) sign in with the given
// password; the other generated users cannot sign in.
#pragma once

#include <string>
#include <vector>

#include "Password.h"
#include "Store.h"

namespace plexaro::server {

struct DemoAccount {
    const char* account;
    const char* name;
    const char* role;  // what the account shows off
};

const std::vector<DemoAccount>& DemoAccounts();

// Fills an empty store (no users yet); returns false and changes nothing otherwise.
bool SeedDemo(Store& store, const PasswordHasher& hasher, const std::string& password);

}  // namespace plexaro::server
