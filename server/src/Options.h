// The program's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Password.h"
#include "Server.h"

namespace plexaro::server {

struct Options {
    std::string db;
    ServerOptions server;
    HashCost cost = HashCost::Interactive;
    bool insecurePlaintext = false;
    bool seedDemo = false;
    std::string demoPassword = "plexaro-demo";
    // --add-user: add this account (password from standard input) and exit.
    std::optional<std::string> addUser;
    std::string name;
    std::optional<long long> dept;
    bool super = false;
    bool help = false;
};

// Throws std::invalid_argument with a message for the user.
Options ParseOptions(const std::vector<std::string>& arguments);

extern const char* const kUsage;

}  // namespace plexaro::server
