// PostgreSQL for the tests: the server PLEXARO_TEST_PG names (a libpq connection string to a
// database the tests may create databases from), or else a private cluster that this test
// program starts with scripts/pg-private on first use and that ends with the program (also when
// the program is killed). A server already on the machine is never used unless named.
#pragma once

#include <string>

namespace plexaro::server::testing {

// The connection string of the tests' server; starts the private cluster when there is none.
const std::string& TestPostgres();

// A fresh, empty database on the tests' server with a name of its own, dropped (its sessions
// ended) at the end.
class TestDatabase {
public:
    // options: more of CREATE DATABASE (the test's own text), e.g. another collation.
    explicit TestDatabase(const std::string& options = "");
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // A URI to this database (what --db takes).
    const std::string& Uri() const { return uri_; }
    const std::string& Name() const { return name_; }

    // Ends every session on the database, waiting until they are gone; with refuseNew the
    // database lets no new one in until Reopen (as while it is down).
    void EndSessions(bool refuseNew) const;
    void Reopen() const;

private:
    std::string name_;
    std::string uri_;
};

}  // namespace plexaro::server::testing
