/*
 * Gives the tests a PostgreSQL server and throwaway databases on it. TestPostgres settles the
 * connection string once per program, from the environment or by starting a private cluster, and
 * TestDatabase uses that string to create, close off, reopen and drop a database of its own. These
 * statements run in short sessions on the database the string names, since PostgreSQL does not let
 * a session drop the database it is connected to.
 */
#include "Postgres.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>

#include "Pg.h"

namespace plexaro::server::testing {
namespace {

// For a POSIX shell, whose single-quoted text has no escapes: each quote closes the string, adds
// an escaped quote and opens it again, so it's becomes 'it'\''s'. Empty text becomes '', still one
// argument.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted.push_back(c);
        }
    }
    return quoted + "'";
}

// A cluster in a folder of its own under /tmp. A watchdog process, which holds the reading end
// of a pipe whose writing end only this program has, stops the cluster and removes the folder
// when that pipe closes: when the program ends, however it ends.
class PrivateCluster {
public:
    PrivateCluster() {
        std::string pattern = (std::filesystem::temp_directory_path() / "plexaro-pg-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        // The cluster's own folder inside is closed to others; this one only lets its user in.
        chmod(dir_.c_str(), 0755);
        const std::string script = PLEXARO_PG_PRIVATE;
        // Started before the cluster, so that a failed or interrupted start still leaves a process
        // to remove the folder once this program ends.
        StartWatchdog(script);
        const std::string command = Quoted(script) + " start " + Quoted(dir_ + "/pg");
        FILE* output = popen(command.c_str(), "r");
        if (!output) throw std::runtime_error("cannot run " + script);
        std::string text;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, output)) text += buffer;
        const int status = pclose(output);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (status != 0 || text.empty()) throw std::runtime_error("scripts/pg-private did not start a cluster");
        // Only the last line is taken as the connection string; without a line feed that is the
        // whole text.
        uri_ = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    }

    ~PrivateCluster() {
        // Closing comes first: the watchdog acts when the pipe ends, so waiting for it with the
        // pipe open would never return. The wait then lets the clean-up finish.
        if (watchdogInput_ >= 0) close(watchdogInput_);
        if (watchdog_ > 0) {
            int status = 0;
            waitpid(watchdog_, &status, 0);
        }
    }

    const std::string& Uri() const { return uri_; }

private:
    void StartWatchdog(const std::string& script) {
        int ends[2];
        // Close-on-exec keeps the writing end out of programs started later; a server that
        // inherited it would hold the pipe open after this program ended.
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const std::string program = "read -r _; \"$0\" stop \"$1/pg\"; rm -rf \"$1\"";
        watchdog_ = fork();
        if (watchdog_ < 0) throw std::runtime_error("fork failed");
        if (watchdog_ == 0) {
            // Its own session: a signal to the test's process group leaves it to clean up.
            setsid();
            dup2(ends[0], STDIN_FILENO);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execl("/bin/bash", "bash", "-c", program.c_str(), script.c_str(), dir_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ends[0]);
        watchdogInput_ = ends[1];
    }

    std::string dir_;
    std::string uri_;
    pid_t watchdog_ = -1;
    int watchdogInput_ = -1;
};

// For statements that return no rows; a SELECT would count as a failure. The message is copied
// before PQclear frees the result that holds it.
void Run(PGconn* conn, const std::string& sql) {
    PGresult* result = PQexec(conn, sql.c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    const std::string message = PQresultErrorMessage(result);
    PQclear(result);
    if (!ok) throw std::runtime_error("test database: " + message);
}

struct Session {
    PGconn* conn;
    explicit Session(const std::string& conninfo) : conn(PQconnectdb(conninfo.c_str())) {
        if (PQstatus(conn) != CONNECTION_OK) {
            const std::string message = PQerrorMessage(conn);
            // The destructor does not run when the constructor throws, so the connection is freed
            // here, after its message was copied.
            PQfinish(conn);
            throw std::runtime_error("test database: cannot connect: " + message);
        }
    }
    ~Session() { PQfinish(conn); }
    std::string Identifier(const std::string& name) const {
        char* quoted = PQescapeIdentifier(conn, name.c_str(), name.size());
        std::string text = quoted;
        PQfreemem(quoted);
        return text;
    }
};

}  // namespace

const std::string& TestPostgres() {
    // The initializer runs once, even with several threads calling; if starting the cluster
    // throws, the next call tries again. An empty variable counts as unset.
    static const std::string uri = [] {
        const char* named = std::getenv("PLEXARO_TEST_PG");
        if (named && *named) return std::string(named);
        static PrivateCluster cluster;
        return cluster.Uri();
    }();
    return uri;
}

TestDatabase::TestDatabase(const std::string& options) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    name_ = "plexaro_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" +
            std::to_string(random() % 1000000);
    Session session(TestPostgres());
    // template0: nothing another test left in template1 comes along.
    Run(session.conn, "CREATE DATABASE " + session.Identifier(name_) + " TEMPLATE template0 ENCODING 'UTF8' " + options);
    uri_ = pg::WithDatabase(TestPostgres(), name_);
}

void TestDatabase::EndSessions(bool refuseNew) const {
    Session session(TestPostgres());
    // New sessions are refused before the present ones are ended; otherwise a client could
    // reconnect in between.
    if (refuseNew) Run(session.conn, "ALTER DATABASE " + session.Identifier(name_) + " ALLOW_CONNECTIONS false");
    pg::Connection admin(TestPostgres());
    // Waits up to 10000 ms for each session to go. The name is compared as a value here, hence a
    // parameter and not a quoted identifier.
    admin.Query("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = $1",
                {pg::Param(name_)});
}

void TestDatabase::Reopen() const {
    Session session(TestPostgres());
    Run(session.conn, "ALTER DATABASE " + session.Identifier(name_) + " ALLOW_CONNECTIONS true");
}

TestDatabase::~TestDatabase() {
    try {
        Session session(TestPostgres());
        Run(session.conn, "DROP DATABASE IF EXISTS " + session.Identifier(name_) + " WITH (FORCE)");
    } catch (const std::exception&) {
        // The server went away (a test that stops it); the cluster goes with its folder.
    }
}

}  // namespace plexaro::server::testing
