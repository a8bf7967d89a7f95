// The PostgreSQL database's schema as a list of migrations, numbered as the SQLite file's are
// (version n holds what version n holds there); the table schema_migrations has a row per step
// applied.
#pragma once

#include "Pg.h"

namespace plexaro::server {

// Brings the database up to version target (SchemaVersion() but in the tests of the migrations)
// in one transaction. Servers that start at once take turns on an advisory lock of the
// database, so each step is applied exactly once. Throws when a newer program made the database.
void MigratePg(pg::Connection& db, int target);

// The key of the advisory lock the migrations hold (for the tests that hold it themselves).
inline constexpr long long kMigrationLock = 0x706c6578'61726f31;  // "plexaro1"

}  // namespace plexaro::server
