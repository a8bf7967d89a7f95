// The program's command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Directory.h"
#include "Password.h"
#include "Server.h"

namespace plexaro::server {

// The password the README publishes for the demo accounts.
inline constexpr const char* kDefaultDemoPassword = "plexaro-demo";

struct Options {
    // A file name (SQLite, the embedded database) or a postgresql:// (postgres://) URI.
    std::string db;
    // --db-password-file: the PostgreSQL password, the file's first line (else libpq's own
    // PGPASSWORD or password file).
    std::optional<std::string> dbPasswordFile;
    ServerOptions server;
    HashCost cost = HashCost::Interactive;
    bool insecurePlaintext = false;
    bool seedDemo = false;
    // The demo accounts' password: the published default unless PLEXARO_DEMO_PASSWORD is set or
    // --demo-password-stdin reads one (never from the command line, which others can see).
    std::string demoPassword = kDefaultDemoPassword;
    bool demoPasswordFromInput = false;
    // --audit-days: how long the audit trail keeps a record.
    int auditDays = 365;
    DirectorySettings directory;  // --directory-*: the company's directory to sync from
    std::optional<std::string> logFile;  // --log FILE: lines are appended there, not to stderr
    // --metrics-listen ADDRESS:PORT: the monitoring listener (Monitor.h); none when unset.
    std::optional<std::string> metricsAddress;
    std::uint16_t metricsPort = 0;
    // --add-user: add this account (password from standard input) and exit.
    std::optional<std::string> addUser;
    std::string name;
    std::optional<long long> dept;
    bool super = false;
    // admin ...: the administration command these words name (AdminCommand.h), then exit.
    std::optional<std::vector<std::string>> admin;
    bool help = false;
    std::optional<std::string> config;  // --config FILE: the settings file read
    // "backup FILE", "restore FILE", "verify FILE|URI" (Backup.h): do that and exit.
    struct Archive {
        std::string command;
        std::string file;
    };
    std::optional<Archive> archive;
};

// One setting: a flag on the command line (--name) and, where inFile says so, the key of the
// same name in the settings file (--config FILE). --help and the README's list are made from
// the table of these.
struct Setting {
    std::string_view name;
    std::string_view argument;  // what the value is ("N", "FILE"); empty for a switch
    std::string_view help;      // lines after the first are printed indented below it
    bool inFile;                // false: the command line only (commands, the file itself)
};

// Every setting, in the order --help lists them.
const std::vector<Setting>& Settings();

// True when db names a PostgreSQL database rather than a SQLite file.
bool IsPostgres(const Options& options);

// The command line, over the settings file that --config names (read from disk here). Throws
// std::invalid_argument with a message for the user; for the file's faults it names the file and
// the line.
Options ParseOptions(const std::vector<std::string>& arguments);

// The --help text.
std::string Usage();

}  // namespace plexaro::server
