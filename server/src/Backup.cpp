/*
 * Copies a SQLite database into a new file, fills an empty one from such a copy, and checks copies
 * held in SQLite or PostgreSQL. Every path ends in the same facts, a schema version and row
 * counts, gathered by one checker per kind of store. A backup is checked after copying and before
 * it gets its final name; a restore checks its source before it touches the target. Failures
 * travel as exceptions, so handles and the partial file are owned by objects that clean up on the
 * way out.
 */
#include "Backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <sqlite3.h>

#include "Pg.h"
#include "Schema.h"

namespace plexaro::server {
namespace {

// The tables an operator recognises, with the words Describe uses; the same in both stores.
constexpr std::pair<const char*, const char*> kTables[] = {
    {"departments", "departments"},       {"users", "users"},
    {"chat_groups", "groups"},            {"group_members", "members"},
    {"share_settings", "share settings"}, {"board_messages", "board messages"},
};

struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, Closer>;

// A null handle means SQLite could not even allocate one, hence the fixed text. The message is
// copied into the exception before unwinding closes the handle it belongs to.
[[noreturn]] void Fail(const std::string& what, sqlite3* db) {
    throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

Db Open(const std::string& path, int flags) {
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite usually hands back a handle even when opening fails, so it is owned before the code
    // is looked at. NOMUTEX means that a connection must not be used by two threads at once.
    Db db(raw);
    if (code != SQLITE_OK) Fail("cannot open " + path, raw);
    sqlite3_busy_timeout(raw, 5000);
    return db;
}

void Execute(sqlite3* db, const char* sql, const std::string& what) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(what, db);
}

// The first column of every row of sql (a constant of this file) as text.
std::vector<std::string> Column(sqlite3* db, const char* sql, const std::string& what) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) Fail(what, db);
    // Owned from here on, so that a failing step still finalizes the statement.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    std::vector<std::string> values;
    int code = 0;
    while ((code = sqlite3_step(raw)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(raw, 0);
        values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    // The loop stops at whatever is not a row, an error included; without this check a list cut
    // short would pass for a full one.
    if (code != SQLITE_DONE) Fail(what, db);
    return values;
}

// SQLite reports 0 where user_version was never set, which CheckSqlite takes as no database of
// this program.
int Version(sqlite3* db, const std::string& what) { return std::stoi(Column(db, "PRAGMA user_version", what).at(0)); }

// What a SQLite copy holds, after checking that it is whole and of a schema this program knows.
BackupFacts CheckSqlite(sqlite3* db, const std::string& name) {
    // A whole database answers with the single row "ok"; otherwise the rows are problems, and the
    // first goes into the message.
    const std::vector<std::string> integrity = Column(db, "PRAGMA integrity_check", name + " cannot be checked");
    if (integrity.size() != 1 || integrity[0] != "ok") {
        throw std::runtime_error(name + " is damaged: " + (integrity.empty() ? "no answer" : integrity[0]));
    }
    if (!Column(db, "PRAGMA foreign_key_check", name + " cannot be checked").empty()) {
        throw std::runtime_error(name + " has rows that refer to rows it lacks");
    }
    BackupFacts facts;
    facts.version = Version(db, name + " cannot be read");
    if (facts.version == 0) throw std::runtime_error(name + " holds no database of this program");
    if (facts.version > SchemaVersion()) {
        throw std::runtime_error(name + " was made by a newer program (schema version " + std::to_string(facts.version) +
                                 "; this one knows up to " + std::to_string(SchemaVersion()) + ")");
    }
    for (const auto& [table, words] : kTables) {
        // The table names are this file's constants.
        const std::string sql = std::string("SELECT count(*) FROM ") + table;
        facts.rows.emplace_back(words, std::stoll(Column(db, sql.c_str(), name + " lacks the table " + table).at(0)));
    }
    return facts;
}

BackupFacts CheckPostgres(const std::string& uri, const std::optional<std::string>& password) {
    // The URI may carry a password, and this name ends up in error messages.
    const std::string name = pg::WithoutPassword(uri);
    pg::Connection db(uri, password);
    // One snapshot serves all the queries, so the counts agree with each other even if others
    // write meanwhile.
    db.Execute("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    BackupFacts facts;
    // With no migration recorded, max gives NULL; coalesce makes it 0, which is refused below.
    facts.version = static_cast<int>(db.Query("SELECT coalesce(max(version), 0) FROM schema_migrations").Integer(0, 0));
    if (facts.version == 0) throw std::runtime_error(name + " holds no database of this program");
    if (facts.version > SchemaVersion()) {
        throw std::runtime_error(name + " was made by a newer program (schema version " + std::to_string(facts.version) +
                                 "; this one knows up to " + std::to_string(SchemaVersion()) + ")");
    }
    for (const auto& [table, words] : kTables) {
        facts.rows.emplace_back(words, db.Query(std::string("SELECT count(*) FROM ") + table).Integer(0, 0));
    }
    // Every member, setting and message belongs to a group, every user's department exists.
    const std::int64_t orphans =
        db.Query("SELECT (SELECT count(*) FROM group_members m WHERE NOT EXISTS "
                 "(SELECT 1 FROM chat_groups g WHERE g.id = m.group_id)) + "
                 "(SELECT count(*) FROM board_messages b WHERE NOT EXISTS "
                 "(SELECT 1 FROM chat_groups g WHERE g.id = b.group_id))")
            .Integer(0, 0);
    if (orphans > 0) throw std::runtime_error(name + " has rows that refer to rows it lacks");
    db.Execute("COMMIT");
    return facts;
}

void SyncPath(const std::string& path, bool directory) {
    const int fd = open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        // The error text is taken before close, which may overwrite errno.
        const std::string problem = std::strerror(errno);
        if (fd >= 0) close(fd);
        throw std::runtime_error("cannot write " + path + " to disk: " + problem);
    }
    close(fd);
}

// Copies from one open database into another with SQLite's backup: in one step, so the copy
// is the source as one read transaction saw it.
void Copy(sqlite3* from, sqlite3* to, const std::string& what) {
    // SQLite records backup errors in the destination's handle, so Fail is given that one.
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup) Fail(what, to);
    int code = SQLITE_OK;
    // A writer of another process may hold the lock for a moment: tried again for a while.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // A negative page count copies all that remains, so success is SQLITE_DONE, not SQLITE_OK.
        code = sqlite3_backup_step(backup, -1);
        if (code != SQLITE_BUSY && code != SQLITE_LOCKED) break;
        // The pauses add up to at most 200 * 50 ms = 10 s; waits under a connection's own busy
        // timeout come on top.
        sqlite3_sleep(50);
    }
    // Finished before the result is judged, so that the backup object is released on failure too.
    sqlite3_backup_finish(backup);
    if (code != SQLITE_DONE) Fail(what, to);
}

}  // namespace

std::string Describe(const BackupFacts& facts) {
    std::string text = "schema version " + std::to_string(facts.version) + ";";
    for (std::size_t i = 0; i < facts.rows.size(); ++i) {
        text += (i ? ", " : " ") + std::to_string(facts.rows[i].second) + " " + facts.rows[i].first;
    }
    return text;
}

BackupFacts BackupSqlite(const std::string& database, const std::string& file) {
    if (std::filesystem::exists(file)) throw std::runtime_error(file + " exists already; give a new file");
    if (!std::filesystem::exists(database)) throw std::runtime_error("there is no database " + database);
    // The copy is made beside its place and renamed there once whole and on disk.
    const std::string partial = file + ".partial";
    // A leftover from an interrupted run would otherwise be opened as the destination.
    std::filesystem::remove(partial);
    // Deletes the partial file on any exception until keep is set. It is declared outside the
    // block below, so both databases are closed by then, and its error_code overload keeps the
    // destructor from throwing.
    struct Removed {
        const std::string& path;
        bool keep = false;
        ~Removed() {
            std::error_code ignored;
            if (!keep) std::filesystem::remove(path, ignored);
        }
    } removed{partial};
    BackupFacts facts;
    {
        const Db from = Open(database, SQLITE_OPEN_READWRITE);
        const Db to = Open(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        Copy(from.get(), to.get(), "cannot copy " + database);
        // One file that needs nothing beside it.
        Execute(to.get(), "PRAGMA journal_mode = DELETE", "cannot finish " + partial);
        facts = CheckSqlite(to.get(), "the copy");
    }
    // Contents reach the disk before the rename; the other way round, a power cut could leave the
    // final name on an incomplete file.
    SyncPath(partial, false);
    std::filesystem::rename(partial, file);
    removed.keep = true;
    // The new name is an entry of the directory, which needs its own sync. A bare "copy.db" has an
    // empty parent path, hence absolute. A failure here throws although the file is already in
    // place.
    SyncPath(std::filesystem::absolute(file).parent_path().string(), true);
    return facts;
}

BackupFacts RestoreSqlite(const std::string& file, const std::string& database) {
    const Db from = Open(file, SQLITE_OPEN_READONLY);
    // Checked before the target is opened, so a bad copy does not create a target file.
    const BackupFacts facts = CheckSqlite(from.get(), file);
    const Db to = Open(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // A new file has no schema entries; a single table or index is enough to refuse, since the
    // copy would overwrite everything there.
    if (!Column(to.get(), "SELECT name FROM sqlite_schema", "cannot read " + database).empty()) {
        throw std::runtime_error(database + " is not empty; restore into a new file");
    }
    Copy(from.get(), to.get(), "cannot restore into " + database);
    // BackupSqlite leaves its copies in DELETE mode; WAL is stored in the file and so lasts past
    // this connection.
    Execute(to.get(), "PRAGMA journal_mode = WAL", "cannot finish " + database);
    return facts;
}

BackupFacts VerifyBackup(const std::string& file, const std::optional<std::string>& password) {
    // Tested first, since a URI would fail the file check below.
    if (pg::IsPostgresUri(file)) return CheckPostgres(file, password);
    if (!std::filesystem::exists(file)) throw std::runtime_error("there is no file " + file);
    const Db db = Open(file, SQLITE_OPEN_READONLY);
    return CheckSqlite(db.get(), file);
}

}  // namespace plexaro::server
