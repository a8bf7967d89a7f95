// plexaro-server: the group server the module talks to through its host (docs/protocol.md).
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <thread>

#include "Clock.h"
#include "Options.h"
#include "Seed.h"
#include "Server.h"
#include "SqliteStore.h"

using namespace plexaro::server;

namespace {

// One line from standard input, without echo when it is a terminal.
std::string ReadPassword() {
    const bool terminal = isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal) {
        std::cerr << "password: " << std::flush;
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string password;
    std::getline(std::cin, password);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::cerr << "\n";
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

int AddUser(const Options& options, Store& store, const PasswordHasher& hasher) {
    const std::string password = ReadPassword();
    if (password.empty()) {
        std::cerr << "plexaro-server: no password on standard input\n";
        return 2;
    }
    const std::string hash = hasher.Hash(password);
    std::string problem;
    store.Transact(Store::Mode::Write, [&](StoreTx& tx) {
        if (tx.FindUser(*options.addUser)) {
            problem = "the account " + *options.addUser + " exists already";
            return;
        }
        if (options.dept && !tx.HasDepartment(*options.dept)) {
            problem = "there is no department " + std::to_string(*options.dept);
            return;
        }
        tx.AddUser(NewUser{User{*options.addUser, options.name, options.super}, options.dept, hash});
    });
    if (!problem.empty()) {
        std::cerr << "plexaro-server: " << problem << "\n";
        return 1;
    }
    std::cerr << "plexaro-server: added " << *options.addUser << (options.super ? " (superuser)" : "") << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& problem) {
        std::cerr << "plexaro-server: " << problem.what() << "\n" << kUsage;
        return 2;
    }
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }
    try {
        const PasswordHasher hasher(options.cost);
        SqliteStore store(options.db, options.server.workers);
        if (options.addUser) return AddUser(options, store, hasher);
        Log log(&std::cerr);
        if (options.seedDemo) {
            log.Note(SeedDemo(store, hasher, options.demoPassword) ? "seeded the demo organisation"
                                                                   : "the database has users already; not seeded");
        }
        Service service(store, hasher, LocalTimeNow);
        Server server(service, log, options.server);
        server.StopOnSignals();
        log.Note("listening on " + options.server.address + ":" + std::to_string(server.Port()) +
                 (options.server.tlsCertificate.empty() ? " (plain TCP)" : " (TLS)"));
        server.Run();
        log.Note("stopped");
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "plexaro-server: " << failure.what() << "\n";
        return 1;
    }
}
