/*
 * Picks the database the suite runs on from an environment variable and hides the choice behind
 * TestStore. MakeTestStore builds either a SQLite file in the test's folder or a new PostgreSQL
 * database, with an open store on it. Each wrapper also keeps the database's location, from which
 * OpenAnother opens further stores that the caller owns.
 */
#include "TestStore.h"

#include <cstdlib>
#include <stdexcept>

#include "PgStore.h"
#include "Postgres.h"
#include "SqliteStore.h"

namespace plexaro::server::testing {
namespace {

class SqliteTestStore final : public TestStore {
public:
    // The store opens path_, not the parameter, which has been moved from; path_ must stay
    // declared before store_ for this.
    SqliteTestStore(std::string path, unsigned connections)
        : path_(std::move(path)), store_(std::make_unique<SqliteStore>(path_, connections)) {}

    Store& Get() override { return *store_; }
    std::unique_ptr<Store> OpenAnother(unsigned connections) const override {
        return std::make_unique<SqliteStore>(path_, connections);
    }
    std::string SqlitePath() const override { return path_; }
    std::string Location() const override { return path_; }

private:
    std::string path_;
    std::unique_ptr<SqliteStore> store_;
};

// A database of its own on the tests' PostgreSQL server, dropped after the store has gone.
class PostgresTestStore final : public TestStore {
public:
    explicit PostgresTestStore(unsigned connections) : store_(std::make_unique<PgStore>(db_.Uri(), connections)) {}

    Store& Get() override { return *store_; }
    std::unique_ptr<Store> OpenAnother(unsigned connections) const override {
        return std::make_unique<PgStore>(db_.Uri(), connections);
    }
    std::string SqlitePath() const override { return ""; }
    std::string Location() const override { return db_.Uri(); }

private:
    // Must stay above store_: members are built in this order, so Uri() is ready for the store,
    // and destroyed in reverse.
    TestDatabase db_;
    std::unique_ptr<PgStore> store_;
};

}  // namespace

TestStoreKind ChosenStoreKind() {
    const char* pg = std::getenv("PLEXARO_TEST_PG");
    // A variable that is set but empty counts as unset and chooses SQLite.
    return pg && *pg ? TestStoreKind::Postgres : TestStoreKind::Sqlite;
}

bool TestsOnSqlite() { return ChosenStoreKind() == TestStoreKind::Sqlite; }

std::unique_ptr<TestStore> MakeTestStore(const TempDir& dir, unsigned connections) {
    switch (ChosenStoreKind()) {
        case TestStoreKind::Sqlite:
            return std::make_unique<SqliteTestStore>(dir.File("groups.db"), connections);
        case TestStoreKind::Postgres:
            return std::make_unique<PostgresTestStore>(connections);
    }
    throw std::runtime_error("PLEXARO_TEST_PG is set, but this build has no PostgreSQL store");
}

}  // namespace plexaro::server::testing
