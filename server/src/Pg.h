// A thin RAII layer over libpq: a connection with its cache of prepared statements. Values only
// ever reach SQL as parameters of a prepared statement; plain text is run only for the program's
// own constants (transaction control, the schema).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_result;

namespace plexaro::server::pg {

class Error : public std::runtime_error {
public:
    Error(std::string sqlstate, bool connectionLost, const std::string& message, bool timedOut = false)
        : std::runtime_error(message),
          sqlstate_(std::move(sqlstate)),
          connectionLost_(connectionLost),
          timedOut_(timedOut) {}
    // The five-character SQLSTATE; empty when the server sent none (a lost connection).
    const std::string& SqlState() const { return sqlstate_; }
    // The connection is gone (the server stopped, the network failed); a new one may work.
    bool ConnectionLost() const { return connectionLost_; }
    // Another transaction's change made this one's reads stale, or two waited for each other:
    // the whole transaction may be tried again.
    bool Retryable() const { return sqlstate_ == "40001" || sqlstate_ == "40P01"; }
    bool UniqueViolation() const { return sqlstate_ == "23505"; }
    // The database did not answer before the connection's deadline: the connection was closed
    // (ConnectionLost is true too).
    bool TimedOut() const { return timedOut_; }
    // The server gave up waiting for a lock (lock_timeout) or on a statement (statement_timeout):
    // the transaction is rolled back, nothing of it stays.
    bool WaitedTooLong() const { return sqlstate_ == "55P03" || sqlstate_ == "57014"; }
    // The server ran short of memory, disk, connections or a configured limit such as its
    // predicate locks (class 53): the statement failed and its transaction with it.
    bool ShortOfResources() const { return sqlstate_.rfind("53", 0) == 0; }

private:
    std::string sqlstate_;
    bool connectionLost_;
    bool timedOut_;
};

// A parameter: text, or SQL NULL.
using Value = std::optional<std::string>;
Value Param(std::string_view text);
Value Param(std::int64_t number);
Value Param(const std::optional<std::int64_t>& number);
Value Param(bool flag);

// The rows of one statement, read as text.
class Result {
public:
    explicit Result(pg_result* result) : result_(result) {}
    ~Result();
    Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
    Result& operator=(Result&&) = delete;
    Result(const Result&) = delete;

    int Rows() const;
    // Rows affected by an INSERT, UPDATE or DELETE.
    std::int64_t Affected() const;
    bool IsNull(int row, int column) const;
    std::string Text(int row, int column) const;
    std::int64_t Integer(int row, int column) const;
    bool Flag(int row, int column) const;  // a boolean column

private:
    pg_result* result_;
};

using Clock = std::chrono::steady_clock;
// No deadline: wait as long as it takes.
inline constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

class Connection {
public:
    // Connects with a libpq connection string (URI or key=value); the password comes from the
    // environment or the password file, as libpq reads them.
    // password, when given, is used instead of those. A connection not made by deadline is
    // given up (Error, TimedOut).
    explicit Connection(const std::string& conninfo, const std::optional<std::string>& password = std::nullopt,
                        Clock::time_point deadline = kNoDeadline);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Every statement from now on waits for the database until deadline at most; past it the
    // connection is closed and the statement throws Error (TimedOut). A database that is
    // frozen or out of reach answers nothing at all, so the bound is kept here, not by the server.
    // stop, when given, is a deadline that may come nearer meanwhile (the server stops), kept
    // when it is later than since.
    void SetDeadline(Clock::time_point deadline, const std::atomic<Clock::time_point>* stop = nullptr,
                     Clock::time_point since = {}) {
        deadline_ = deadline;
        stop_ = stop;
        since_ = since;
    }
    // Runs SQL text without parameters (transaction control, the schema); several statements
    // separated by semicolons go in one round trip, and the last one's rows are returned.
    Result Execute(const char* sql);
    // Execute in two halves: sends sql, then waits for its answer.
    void Send(const char* sql);
    Result Receive() { return Finish("statement failed"); }
    // Runs sql (the program's own text, never built from input) as a prepared statement of this
    // connection, prepared on its first use.
    Result Query(const std::string& sql, const std::vector<Value>& params = {});
    // False once the connection to the server is lost.
    bool Usable() const;
    // The server process that serves this connection.
    int BackendPid() const;
    // A text of the caller's own kept with the connection (the store keeps when the database
    // server it reached was started).
    const std::string& Label() const { return label_; }
    void SetLabel(std::string label) { label_ = std::move(label); }
    // libpq's own handle, for what this layer does not cover (waiting for notifications).
    pg_conn* Native() const { return conn_; }

private:
    [[noreturn]] void Fail(pg_result* result, const std::string& what) const;
    [[noreturn]] void TimeOut(const std::string& what);
    // Waits until the socket is ready for events or the deadline passes (false).
    bool WaitFor(short events) const;
    // Sends what libpq holds, then reads every result of the statement(s) sent; the last one.
    Result Finish(const std::string& what);

    pg_conn* conn_ = nullptr;
    Clock::time_point deadline_ = kNoDeadline;
    const std::atomic<Clock::time_point>* stop_ = nullptr;
    Clock::time_point since_{};
    std::unordered_map<std::string, std::string> prepared_;  // statement names by SQL text
    std::string label_;
};

// A connection string fit for a log line or an error message: a URI without its password (and
// the password of key=value text left out); the text is not otherwise checked.
std::string WithoutPassword(const std::string& conninfo);
// True when libpq can read the connection string.
bool Readable(const std::string& conninfo);
// True when the connection string carries a password.
bool HasPassword(const std::string& conninfo);
// True when text is a PostgreSQL connection URI rather than a file name.
bool IsPostgresUri(std::string_view text);
// The same server, user and settings with another database, as a URI.
std::string WithDatabase(const std::string& conninfo, const std::string& database);

}  // namespace plexaro::server::pg
