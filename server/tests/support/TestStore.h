// The store the server tests run on, chosen when the tests run: the same suite runs against
// every store the server has.
//
//   PLEXARO_TEST_PG unset  SQLite: a file in the test's own folder, as the server keeps it
//   PLEXARO_TEST_PG=...    PostgreSQL: a libpq connection string of a server where each test
//                          store creates a fresh database of its own and drops it at the end
//
// Tests that check what only SQLite has (its file, its journal, its migrations, another program
// on the file) skip themselves under another store (SkipUnlessSqlite).
#pragma once

#include <memory>
#include <string>

#include "Store.h"
#include "TempDir.h"

namespace plexaro::server::testing {

enum class TestStoreKind { Sqlite, Postgres };

// The kind PLEXARO_TEST_PG chooses.
TestStoreKind ChosenStoreKind();
bool TestsOnSqlite();

// A fresh store, migrated and empty, that lasts as long as this object.
class TestStore {
public:
    virtual ~TestStore() = default;
    virtual Store& Get() = 0;
    // Another store on the same database, as another server would open it.
    virtual std::unique_ptr<Store> OpenAnother(unsigned connections) const = 0;
    // The SQLite file; "" for another store.
    virtual std::string SqlitePath() const = 0;
    // What the server program's command line names the database by (a path or a connection URI).
    virtual std::string Location() const = 0;
};

// dir: the test's own folder (the SQLite file goes there); connections: the most transactions
// the store runs at once.
std::unique_ptr<TestStore> MakeTestStore(const TempDir& dir, unsigned connections);

}  // namespace plexaro::server::testing

// Skips the running test when the suite runs on another store than SQLite, saying why.
#define SkipUnlessSqlite(why)                                                                          \
    do {                                                                                               \
        if (!::plexaro::server::testing::TestsOnSqlite()) GTEST_SKIP() << "SQLite only: " << (why);    \
    } while (false)
