// The database schema as a list of migrations; PRAGMA user_version holds how many ran.
#pragma once

#include "Sqlite.h"

namespace plexaro::server {

// The number of migrations this program knows (the schema version it makes).
int SchemaVersion();

// Brings the database up to version target (SchemaVersion() but in the tests of the migrations),
// the missing migrations in one transaction. Throws when the file was made by a newer program.
void Migrate(sqlite::Connection& db, int target = SchemaVersion());

}  // namespace plexaro::server
