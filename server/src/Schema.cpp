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
    checking INTEGER NOT NULL DEFAULT 0 CHECK (checking >= 0),
    PRIMARY KEY (kind, key)
) WITHOUT ROWID;
CREATE INDEX login_failures_by_time ON login_failures(last_ms);
)sql",
    // 3: texts bounded (in characters), times as UTC seconds, board ids within 32 bits, an index
    // of the board's texts for substring search, and one of each group's managers. SQLite changes
    // a table's columns only by copying it: each table is copied into a new one and renamed back
    // (foreign keys are off meanwhile and checked before the commit). Texts over their new limit
    // are cut to it (a name, which must stay unique, gets its id appended); times stored as
    // local-time text are read as the server's local time.
    R"sql(
CREATE TABLE chat_groups_new (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    name        TEXT NOT NULL UNIQUE CHECK (length(name) BETWEEN 1 AND 64),
    notice      TEXT NOT NULL DEFAULT '' CHECK (length(notice) <= 8192),
    description TEXT NOT NULL DEFAULT '' CHECK (length(description) <= 8192),
    created_at  INTEGER NOT NULL CHECK (typeof(created_at) = 'integer')
);
INSERT INTO chat_groups_new (id, name, notice, description, created_at)
SELECT id, CASE WHEN length(name) BETWEEN 1 AND 64 THEN name ELSE substr(name, 1, 40) || '…' || id END,
       substr(notice, 1, 8192), substr(description, 1, 8192),
       coalesce(CAST(strftime('%s', created_at, 'utc') AS INTEGER), 0)
FROM chat_groups;
-- Ids of removed rows stay used.
DELETE FROM sqlite_sequence WHERE name = 'chat_groups_new';
INSERT INTO sqlite_sequence (name, seq) SELECT 'chat_groups_new', seq FROM sqlite_sequence WHERE name = 'chat_groups';

CREATE TABLE share_settings_new (
    group_id   INTEGER PRIMARY KEY REFERENCES chat_groups(id) ON DELETE CASCADE,
    share_mb   INTEGER NOT NULL CHECK (share_mb BETWEEN 0 AND 999999999),
    used_mb    INTEGER NOT NULL DEFAULT 0 CHECK (used_mb >= 0),
    file_mb    INTEGER NOT NULL CHECK (file_mb BETWEEN 0 AND 999999999),
    limit_type TEXT NOT NULL DEFAULT '' CHECK (length(limit_type) <= 256)
);
INSERT INTO share_settings_new (group_id, share_mb, used_mb, file_mb, limit_type)
SELECT group_id, min(share_mb, 999999999), used_mb, min(file_mb, 999999999), substr(limit_type, 1, 256)
FROM share_settings;

CREATE TABLE board_messages_new (
    id           INTEGER PRIMARY KEY AUTOINCREMENT CHECK (id BETWEEN 1 AND 2147483647),
    group_id     INTEGER NOT NULL REFERENCES chat_groups(id) ON DELETE CASCADE,
    title        TEXT NOT NULL CHECK (length(title) BETWEEN 1 AND 128),
    content      TEXT NOT NULL CHECK (length(content) <= 65536),
    memo         TEXT NOT NULL CHECK (length(memo) <= 1024),
    publisher    TEXT NOT NULL REFERENCES users(account),
    published_at INTEGER NOT NULL CHECK (typeof(published_at) = 'integer')
);
INSERT INTO board_messages_new (id, group_id, title, content, memo, publisher, published_at)
SELECT id, group_id, CASE WHEN title = '' THEN '-' ELSE substr(title, 1, 128) END, substr(content, 1, 65536),
       substr(memo, 1, 1024), publisher, coalesce(CAST(strftime('%s', published_at, 'utc') AS INTEGER), 0)
FROM board_messages;
-- Ids of removed rows stay used.
DELETE FROM sqlite_sequence WHERE name = 'board_messages_new';
INSERT INTO sqlite_sequence (name, seq) SELECT 'board_messages_new', seq FROM sqlite_sequence WHERE name = 'board_messages';

DROP TABLE board_messages;
DROP TABLE share_settings;
DROP TABLE chat_groups;
ALTER TABLE chat_groups_new RENAME TO chat_groups;
ALTER TABLE share_settings_new RENAME TO share_settings;
ALTER TABLE board_messages_new RENAME TO board_messages;

-- Newest first within a group, as the board is read and paged.
CREATE INDEX board_by_time ON board_messages(group_id, published_at, id);
CREATE INDEX group_managers ON group_members(group_id, account) WHERE role <> 'member';

-- Trigrams find a substring of three characters or more without reading every message (Chinese
-- text has no spaces to split words at); case-sensitive, as the search is.
CREATE VIRTUAL TABLE board_text USING fts5(
    title, content, content = 'board_messages', content_rowid = 'id', tokenize = 'trigram case_sensitive 1');
INSERT INTO board_text (board_text) VALUES ('rebuild');
CREATE TRIGGER board_text_insert AFTER INSERT ON board_messages BEGIN
    INSERT INTO board_text (rowid, title, content) VALUES (new.id, new.title, new.content);
END;
CREATE TRIGGER board_text_delete AFTER DELETE ON board_messages BEGIN
    INSERT INTO board_text (board_text, rowid, title, content) VALUES ('delete', old.id, old.title, old.content);
END;
CREATE TRIGGER board_text_update AFTER UPDATE OF title, content ON board_messages BEGIN
    INSERT INTO board_text (board_text, rowid, title, content) VALUES ('delete', old.id, old.title, old.content);
    INSERT INTO board_text (rowid, title, content) VALUES (new.id, new.title, new.content);
END;
)sql",
    // 4: accounts an administrator disabled, when each member joined its group (the longest-
    // standing administrator takes over a group whose owner is disabled), and the notices of
    // changes made outside the server (the administration commands), which a server on the file
    // picks up.
    R"sql(
ALTER TABLE users ADD COLUMN disabled INTEGER NOT NULL DEFAULT 0 CHECK (disabled IN (0, 1));
ALTER TABLE group_members ADD COLUMN since INTEGER NOT NULL DEFAULT 0;
CREATE INDEX group_members_by_since ON group_members(group_id, since);
CREATE TABLE notice_queue (
    id      INTEGER PRIMARY KEY AUTOINCREMENT,
    at      INTEGER NOT NULL,
    account TEXT NOT NULL,
    frame   TEXT NOT NULL
);
CREATE INDEX notice_queue_by_time ON notice_queue(at);
)sql",
    // 5: the audit trail: administrative changes, and the changes, refusals and locks of sign-in
    // an administrator asks about. No reference to the group: the record outlives it.
    R"sql(
CREATE TABLE audit (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    at       INTEGER NOT NULL,
    actor    TEXT NOT NULL,
    origin   TEXT NOT NULL,
    action   TEXT NOT NULL,
    group_id INTEGER,
    subject  TEXT NOT NULL,
    detail   TEXT NOT NULL
);
CREATE INDEX audit_by_time ON audit(at, id);
CREATE INDEX audit_by_actor ON audit(actor, at);
CREATE INDEX audit_by_group ON audit(group_id, at) WHERE group_id IS NOT NULL;
)sql",
    // 6: nothing here (the PostgreSQL store's ids came from one counter row until this version;
    // this file's ids come from its tables' own sequences, as they always did).
    R"sql(
SELECT 1;
)sql",
    // 7: people and departments that come from the company's directory: the directory's stable
    // id for each (a renamed or moved entry keeps it) and its DN (a person signs in by a bind
    // as it).
    R"sql(
ALTER TABLE users ADD COLUMN directory_id TEXT;
ALTER TABLE users ADD COLUMN directory_dn TEXT;
CREATE UNIQUE INDEX users_by_directory_id ON users(directory_id) WHERE directory_id IS NOT NULL;
ALTER TABLE departments ADD COLUMN directory_id TEXT;
ALTER TABLE departments ADD COLUMN directory_dn TEXT;
CREATE UNIQUE INDEX departments_by_directory_id ON departments(directory_id) WHERE directory_id IS NOT NULL;
)sql",
    // 8: sign-in counts of three kinds (see the server's Throttle.h): an account's from addresses
    // that never signed in to it, an address's, and an account's at one address; attempts under
    // way kept apart from failures; and when each account last signed in from each address.
    R"sql(
CREATE TABLE signin_counts (
    kind     TEXT NOT NULL CHECK (kind IN ('account', 'address', 'client')),
    key      TEXT NOT NULL,
    failures INTEGER NOT NULL CHECK (failures >= 0),
    checking INTEGER NOT NULL CHECK (checking >= 0),
    shared   INTEGER NOT NULL CHECK (shared >= 0),
    last_ms  INTEGER NOT NULL,
    PRIMARY KEY (kind, key)
) WITHOUT ROWID;
CREATE INDEX signin_counts_by_time ON signin_counts(last_ms);
-- Attempts that were under way are over.
INSERT INTO signin_counts (kind, key, failures, checking, shared, last_ms)
SELECT kind, key, failures - checking, 0, 0, last_ms FROM login_failures WHERE failures > checking;
DROP TABLE login_failures;

CREATE TABLE signin_addresses (
    account TEXT NOT NULL,
    address TEXT NOT NULL,
    last_ms INTEGER NOT NULL,
    PRIMARY KEY (account, address)
) WITHOUT ROWID;
CREATE INDEX signin_addresses_by_time ON signin_addresses(last_ms);
)sql",
};

}  // namespace

int SchemaVersion() { return static_cast<int>(std::size(kMigrations)); }

void Migrate(sqlite::Connection& db, int target) {
    // A migration that copies a table would otherwise cascade the old table's deletion; the
    // references are checked before the commit instead. (The setting has no effect inside a
    // transaction, hence here.)
    db.Execute("PRAGMA foreign_keys = OFF");
    struct Restore {
        sqlite::Connection& db;
        ~Restore() {
            try {
                db.Execute("PRAGMA foreign_keys = ON");
            } catch (const sqlite::Error&) {
                // The connection is unusable anyway; its next statement reports why.
            }
        }
    } restore{db};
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
        for (; version < target; ++version) {
            db.Execute(kMigrations[version]);
            // user_version takes no parameter; the value is our own number.
            db.Execute(("PRAGMA user_version = " + std::to_string(version + 1)).c_str());
        }
        if (db.Prepare("PRAGMA foreign_key_check").Step()) {
            throw std::runtime_error("the database holds references to rows that are not there");
        }
        db.Execute("COMMIT");
    } catch (...) {
        db.Execute("ROLLBACK");
        throw;
    }
}

}  // namespace plexaro::server
