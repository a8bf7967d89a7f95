// A thin RAII layer over SQLite: a connection with its cache of prepared statements. Values
// only ever reach SQL through bound parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace plexaro::server::sqlite {

class Error : public std::runtime_error {
public:
    Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int Code() const { return code_; }
    // Another connection held the lock longer than the busy time-out.
    bool Busy() const;
    // A UNIQUE or PRIMARY KEY constraint failed.
    bool Unique() const;

private:
    int code_;
};

class Connection;

// A prepared statement in use: bind, step, read columns. Resets itself when it goes out of scope,
// so the cached statement is ready for the next use.
class Statement {
public:
    Statement(Connection& connection, sqlite3_stmt* statement) : connection_(connection), statement_(statement) {}
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1.
    Statement& Bind(int index, std::string_view text);
    Statement& Bind(int index, std::int64_t number);
    Statement& BindNull(int index);
    Statement& Bind(int index, const std::optional<std::int64_t>& number);

    // Steps once: true when a row is there.
    bool Step();
    // Steps to the end (for statements without rows).
    void Run();

    std::int64_t Integer(int column) const;
    std::string Text(int column) const;
    bool IsNull(int column) const;

private:
    Connection& connection_;
    sqlite3_stmt* statement_;
};

class Connection {
public:
    // Opens (creating when missing) the database file.
    explicit Connection(const std::string& path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs SQL text without parameters (schema, pragmas, transaction control).
    void Execute(const char* sql);
    // A cached prepared statement for sql (a constant of the program, never built from input).
    Statement Prepare(const char* sql);
    std::int64_t LastInsertId() const;
    int Changes() const;
    // How long a statement waits for a lock another connection holds before it fails with
    // SQLITE_BUSY.
    void SetBusyTimeout(int milliseconds);

    [[noreturn]] void Fail(int code) const;

private:
    sqlite3* db_ = nullptr;
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

}  // namespace plexaro::server::sqlite
