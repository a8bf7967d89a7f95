// Backups of the database for an operator:
//   backup   copies a SQLite database that a server is using, consistently (SQLite's online
//            backup: the copy is the database as one moment saw it, however many writes go on),
//            into a new file that appears whole or not at all;
//   restore  fills an empty SQLite database from such a copy, refusing one made by a newer
//            program (its schema is unknown here); the server migrates an older one at its start;
//   verify   checks a copy: a SQLite file (its pages, its keys, its schema version), or a
//            PostgreSQL database restored from pg_dump (its schema version and tables).
// Each says what the copy holds: the schema version and the rows of the main tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plexaro::server {

struct BackupFacts {
    int version = 0;
    // (table, rows) for departments, users, groups, members, share settings, board messages.
    std::vector<std::pair<std::string, std::int64_t>> rows;
};

// "schema version 3; 296 departments, 2461 users, ...".
std::string Describe(const BackupFacts& facts);

// Each throws std::runtime_error with a message for the operator.
BackupFacts BackupSqlite(const std::string& database, const std::string& file);
BackupFacts RestoreSqlite(const std::string& file, const std::string& database);
// file: a SQLite file, or a postgresql:// URI (password: the given one, else libpq's own).
BackupFacts VerifyBackup(const std::string& file, const std::optional<std::string>& password);

}  // namespace plexaro::server
