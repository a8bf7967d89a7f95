/*
 * Runs SQL through SQLite and turns its result codes into exceptions. A Connection owns the
 * database handle and a cache of compiled statements; Prepare lends one out as a Statement, which
 * binds, steps and reads it, and whose destructor clears it for the next Prepare. Bad codes on an
 * open connection end in Fail, which throws the Error that Busy and Unique classify. A cached
 * statement is a single cursor, so two Statements for the same SQL must not be alive at once.
 */
#include "Sqlite.h"

#include <sqlite3.h>

namespace plexaro::server::sqlite {

Statement::~Statement() {
    // The reset returns the error of a failed step again; Step has already thrown it, so the
    // result is dropped.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

Statement& Statement::Bind(int index, std::string_view text) {
    // As on PostgreSQL, which cannot keep it: no text of the store holds U+0000.
    if (text.find('\0') != std::string_view::npos) throw std::runtime_error("database: a text holds U+0000");
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go before the
    // statement runs.
    const int rc = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) connection_.Fail(rc);
    return *this;
}

Statement& Statement::Bind(int index, std::int64_t number) {
    const int rc = sqlite3_bind_int64(statement_, index, number);
    if (rc != SQLITE_OK) connection_.Fail(rc);
    return *this;
}

Statement& Statement::BindNull(int index) {
    const int rc = sqlite3_bind_null(statement_, index);
    if (rc != SQLITE_OK) connection_.Fail(rc);
    return *this;
}

Statement& Statement::Bind(int index, const std::optional<std::int64_t>& number) {
    return number ? Bind(index, *number) : BindNull(index);
}

bool Statement::Step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    connection_.Fail(rc);
}

void Statement::Run() {
    while (Step()) {
    }
}

std::int64_t Statement::Integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::string Statement::Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    // SQL NULL reads as an empty string; IsNull tells the two apart.
    if (!text) return {};
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

Connection::Connection(const std::string& path) {
    const int rc = sqlite3_open_v2(path.c_str(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        // A failed open can still leave a handle, and a constructor that throws gets no destructor
        // call.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw Error(rc, "cannot open the database " + path + ": " + message);
    }
    sqlite3_extended_result_codes(db_, 1);
}

Connection::~Connection() {
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close_v2(db_);
}

void Connection::Execute(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Fail(rc);
}

Statement Connection::Prepare(const char* sql) {
    // The key is the pointer, not the text, so sql must stay valid at its address while the
    // connection lives.
    auto found = statements_.find(sql);
    if (found == statements_.end()) {
        sqlite3_stmt* statement = nullptr;
        const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        if (rc != SQLITE_OK) Fail(rc);
        found = statements_.emplace(sql, statement).first;
    }
    return Statement(*this, found->second);
}

std::int64_t Connection::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }

int Connection::Changes() const { return sqlite3_changes(db_); }

void Connection::SetBusyTimeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

// The low byte is the primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 5, SQLITE_BUSY.
bool Error::Busy() const { return (code_ & 0xFF) == SQLITE_BUSY || (code_ & 0xFF) == SQLITE_LOCKED; }

bool Error::Unique() const { return code_ == SQLITE_CONSTRAINT_UNIQUE || code_ == SQLITE_CONSTRAINT_PRIMARYKEY; }

void Connection::Fail(int code) const { throw Error(code, std::string("database: ") + sqlite3_errmsg(db_)); }

}  // namespace plexaro::server::sqlite
