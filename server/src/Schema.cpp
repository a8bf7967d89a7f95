#include "Schema.h"

#include <iterator>
#include <string>

namespace plexaro::server {
namespace {

// Append new migrations at the end; never change one that has shipped.
const char* const kMigrations[] = {
    // 1: the organisation, groups, shared-file settings and boards.
    R"sql(
CREATE TABLE departments (
    id        INTEGER PRIMARY KEY,
    parent_id INTEGER REFERENCES departments(id),
    name      TEXT NOT NULL
);
CREATE INDEX departments_by_parent ON departments(parent_id, id);

CREATE TABLE users (
    account       TEXT PRIMARY KEY,
    name          TEXT NOT NULL,
    dept_id       INTEGER REFERENCES departments(id),
    is_super      INTEGER NOT NULL DEFAULT 0 CHECK (is_super IN (0, 1)),
    password_hash TEXT NOT NULL
) WITHOUT ROWID;
CREATE INDEX users_by_dept ON users(dept_id, account);

CREATE TABLE chat_groups (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    name        TEXT NOT NULL UNIQUE,
    notice      TEXT NOT NULL DEFAULT '',
    description TEXT NOT NULL DEFAULT '',
    created_at  TEXT NOT NULL
);

CREATE TABLE group_members (
    group_id INTEGER NOT NULL REFERENCES chat_groups(id) ON DELETE CASCADE,
    account  TEXT NOT NULL REFERENCES users(account),
    role     TEXT NOT NULL CHECK (role IN ('owner', 'admin', 'member')),
    PRIMARY KEY (group_id, account)
) WITHOUT ROWID;
CREATE UNIQUE INDEX one_owner_per_group ON group_members(group_id) WHERE role = 'owner';
CREATE INDEX group_members_by_account ON group_members(account);

CREATE TABLE share_settings (
    group_id   INTEGER PRIMARY KEY REFERENCES chat_groups(id) ON DELETE CASCADE,
    share_mb   INTEGER NOT NULL CHECK (share_mb >= 0),
    used_mb    INTEGER NOT NULL DEFAULT 0 CHECK (used_mb >= 0),
    file_mb    INTEGER NOT NULL CHECK (file_mb >= 0),
    limit_type TEXT NOT NULL DEFAULT ''
);

CREATE TABLE board_messages (
    id           INTEGER PRIMARY KEY AUTOINCREMENT,
    group_id     INTEGER NOT NULL REFERENCES chat_groups(id) ON DELETE CASCADE,
    title        TEXT NOT NULL,
    content      TEXT NOT NULL,
    memo         TEXT NOT NULL,
    publisher    TEXT NOT NULL REFERENCES users(account),
    published_at TEXT NOT NULL
);
CREATE INDEX board_by_group ON board_messages(group_id, published_at);
)sql",
    // 2: failed sign-ins per account name and per client address, shared by every server on
    // the database (names that are no account are counted the same way).
    R"sql(
CREATE TABLE login_failures (
    kind     TEXT NOT NULL CHECK (kind IN ('account', 'address')),
    key      TEXT NOT NULL,
    failures INTEGER NOT NULL CHECK (failures > 0),
    last_ms  INTEGER NOT NULL,
    PRIMARY KEY (kind, key)
) WITHOUT ROWID;
CREATE INDEX login_failures_by_time ON login_failures(last_ms);
)sql",
};

}  // namespace

int SchemaVersion() { return static_cast<int>(std::size(kMigrations)); }

void Migrate(sqlite::Connection& db) {
    db.Execute("BEGIN IMMEDIATE");
    try {
        int version = 0;
        {
            auto statement = db.Prepare("PRAGMA user_version");
            if (statement.Step()) version = static_cast<int>(statement.Integer(0));
        }
        if (version > SchemaVersion()) {
            throw std::runtime_error("the database has schema version " + std::to_string(version) +
                                     "; this program knows only up to " + std::to_string(SchemaVersion()));
        }
        for (; version < SchemaVersion(); ++version) {
            db.Execute(kMigrations[version]);
            // user_version takes no parameter; the value is our own number.
            db.Execute(("PRAGMA user_version = " + std::to_string(version + 1)).c_str());
        }
        db.Execute("COMMIT");
    } catch (...) {
        db.Execute("ROLLBACK");
        throw;
    }
}

}  // namespace plexaro::server
