#include "Pg.h"

#include <poll.h>

#include <libpq-fe.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <memory>

namespace plexaro::server::pg {
namespace {

// Owns the array that PQconninfoParse allocates. The pointer Parse returns is the same array, so
// it is valid no longer than the holder passed in. PQconninfoFree accepts null, which covers a
// failed parse.
struct Options {
    PQconninfoOption* options = nullptr;
    ~Options() { PQconninfoFree(options); }
};

// The options a connection string sets; nullptr when libpq cannot read it.
PQconninfoOption* Parse(const std::string& conninfo, Options& holder) {
    char* error = nullptr;
    holder.options = PQconninfoParse(conninfo.c_str(), &error);
    // On failure libpq allocates a message the caller must free; it is null after a success, which
    // PQfreemem accepts.
    PQfreemem(error);
    return holder.options;
}

// Percent-encodes byte by byte, leaving letters, digits and "-._~/" as they are: "a b" becomes
// "a%20b", and the two UTF-8 bytes C3 A9 become "%C3%A9".
std::string Encoded(std::string_view text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // A plain char may be negative; shifted, it would give an index before the start of kHex.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
    }
    return out;
}

// The options as a URI: the database as its path, every other option as a query parameter.
std::string AsUri(const PQconninfoOption* options, const std::string* database, bool withPassword) {
    std::string path;
    std::string query;
    for (const PQconninfoOption* option = options; option->keyword; ++option) {
        const std::string_view keyword = option->keyword;
        if (keyword == "dbname") {
            // With a database given, the string's own dbname is dropped here and the new name
            // becomes the path after the loop.
            if (!database && option->val) path = Encoded(option->val);
            continue;
        }
        // PQconninfoParse fills in no defaults, so a null value means the string did not set the
        // option; leaving it out lets libpq choose when connecting.
        if (!option->val) continue;
        if (keyword == "password" && !withPassword) continue;
        query += query.empty() ? "?" : "&";
        query += std::string(keyword) + "=" + Encoded(option->val);
    }
    if (database) path = Encoded(*database);
    return "postgresql:///" + path + query;
}

}  // namespace

Value Param(std::string_view text) {
    // libpq passes a parameter as a C string: the database would keep only what comes before.
    if (text.find('\0') != std::string_view::npos) throw std::runtime_error("database: a text holds U+0000");
    return std::string(text);
}
Value Param(std::int64_t number) { return std::to_string(number); }
Value Param(const std::optional<std::int64_t>& number) {
    if (!number) return std::nullopt;
    return std::to_string(*number);
}
Value Param(bool flag) { return std::string(flag ? "t" : "f"); }

// A moved-from Result holds null, which PQclear ignores.
Result::~Result() { PQclear(result_); }

int Result::Rows() const { return PQntuples(result_); }

std::int64_t Result::Affected() const {
    const char* count = PQcmdTuples(result_);
    // PQcmdTuples gives an empty string for commands that have no row count, such as BEGIN; that
    // counts as 0.
    return count && *count ? std::strtoll(count, nullptr, 10) : 0;
}

bool Result::IsNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }

// SQL NULL reads as an empty string here, as 0 from Integer and as false from Flag; where the
// difference matters, ask IsNull first.
std::string Result::Text(int row, int column) const {
    return std::string(PQgetvalue(result_, row, column), static_cast<std::size_t>(PQgetlength(result_, row, column)));
}

std::int64_t Result::Integer(int row, int column) const {
    return std::strtoll(PQgetvalue(result_, row, column), nullptr, 10);
}

bool Result::Flag(int row, int column) const { return PQgetvalue(result_, row, column)[0] == 't'; }

namespace {

// libpq's message without its line end.
std::string Trimmed(std::string message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message;
}

// Milliseconds for poll until deadline (-1: none); 0 once it has passed.
int PollTimeout(Clock::time_point deadline) {
    if (deadline == kNoDeadline) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
}

// A stop deadline that may come nearer is looked at this often while waiting.
constexpr int kStopCheckMs = 100;

// Waits for events on socket until deadline (or stop's, when later than since); false when it
// passed first.
bool Ready(int socket, short events, Clock::time_point deadline,
           const std::atomic<Clock::time_point>* stop = nullptr, Clock::time_point since = {}) {
    for (;;) {
        Clock::time_point until = deadline;
        if (stop) {
            const Clock::time_point stopAt = stop->load();
            if (stopAt > since) until = std::min(until, stopAt);
        }
        int timeout = PollTimeout(until);
        if (stop && (timeout < 0 || timeout > kStopCheckMs)) timeout = kStopCheckMs;
        if (timeout == 0) return false;
        pollfd ready{socket, events, 0};
        const int result = poll(&ready, 1, timeout);
        if (result > 0) return true;
        if (result == 0 && PollTimeout(until) == 0) return false;
        if (result < 0 && errno != EINTR) return true;  // libpq finds the socket's fault itself
    }
}

pg_conn* Connect(const std::string& conninfo, const std::optional<std::string>& password,
                 Clock::time_point deadline) {
    // Bounds of our own where the connection string sets none (its own come later and win): a
    // database host that does not answer fails the attempt after a while instead of holding a
    // worker for minutes, a connection whose peer vanished is noticed within about a minute, and
    // data the peer does not acknowledge for 10 seconds ends the connection.
    std::vector<const char*> keywords{"connect_timeout", "keepalives_idle", "keepalives_interval", "keepalives_count",
                                      "tcp_user_timeout", "dbname"};
    std::vector<const char*> values{"10", "30", "10", "3", "10000", conninfo.c_str()};
    if (password) {
        keywords.push_back("password");
        values.push_back(password->c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    if (deadline == kNoDeadline) return PQconnectdbParams(keywords.data(), values.data(), 1);
    pg_conn* conn = PQconnectStartParams(keywords.data(), values.data(), 1);
    if (!conn || PQstatus(conn) == CONNECTION_BAD) return conn;
    for (PostgresPollingStatusType state = PGRES_POLLING_WRITING;;) {
        if (state == PGRES_POLLING_OK || state == PGRES_POLLING_FAILED) return conn;
        if (!Ready(PQsocket(conn), state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) {
            PQfinish(conn);
            throw Error("", true, "database: cannot connect: no answer in time", true);
        }
        state = PQconnectPoll(conn);
    }
}

}  // namespace

Connection::Connection(const std::string& conninfo, const std::optional<std::string>& password,
                       Clock::time_point deadline)
    : conn_(Connect(conninfo, password, deadline)) {
    if (!conn_) throw Error("", true, "database: out of memory");
    if (PQstatus(conn_) != CONNECTION_OK) {
        // libpq's message names the server and the reason, never the password.
        const std::string message = Trimmed(PQerrorMessage(conn_));
        PQfinish(conn_);
        conn_ = nullptr;
        throw Error("", true, "database: cannot connect: " + message);
    }
    // Our own messages are enough; the server's notices would go to standard error.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    // Sent without blocking, so that a database that stopped reading cannot hold a sender
    // past its deadline either.
    PQsetnonblocking(conn_, 1);
}

Connection::~Connection() { PQfinish(conn_); }

bool Connection::Usable() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

int Connection::BackendPid() const { return conn_ ? PQbackendPID(conn_) : 0; }

void Connection::Fail(pg_result* result, const std::string& what) const {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    std::string message = result ? PQresultErrorMessage(result) : "";
    if (message.empty() && conn_) message = PQerrorMessage(conn_);
    message = Trimmed(std::move(message));
    const bool lost = !Usable();
    std::string sqlstate = state ? state : "";
    PQclear(result);
    throw Error(std::move(sqlstate), lost, "database: " + what + ": " + message);
}

void Connection::TimeOut(const std::string& what) {
    // What was sent may still run when the database wakes; closing the connection makes the
    // server roll back whatever it had not committed.
    PQfinish(conn_);
    conn_ = nullptr;
    prepared_.clear();
    throw Error("", true, "database: " + what + ": no answer in time", true);
}

bool Connection::WaitFor(short events) const { return Ready(PQsocket(conn_), events, deadline_, stop_, since_); }

Result Connection::Finish(const std::string& what) {
    for (;;) {
        const int flushed = PQflush(conn_);
        if (flushed == 0) break;
        if (flushed < 0) Fail(nullptr, what);
        if (!WaitFor(POLLIN | POLLOUT)) TimeOut(what);
        if (PQconsumeInput(conn_) == 0) Fail(nullptr, what);
    }
    pg_result* last = nullptr;
    pg_result* failed = nullptr;
    for (;;) {
        while (PQisBusy(conn_)) {
            if (!WaitFor(POLLIN)) {
                PQclear(last);
                PQclear(failed);
                TimeOut(what);
            }
            if (PQconsumeInput(conn_) == 0) {
                PQclear(last);
                Fail(failed, what);
            }
        }
        pg_result* result = PQgetResult(conn_);
        if (!result) break;
        const auto status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            if (failed) {
                PQclear(result);
            } else {
                failed = result;
            }
            continue;
        }
        PQclear(last);
        last = result;
    }
    if (failed || !last) {
        PQclear(last);
        Fail(failed, what);
    }
    return Result(last);
}

void Connection::Send(const char* sql) {
    if (!Usable() || PQsendQuery(conn_, sql) == 0) Fail(nullptr, "statement failed");
}

Result Connection::Execute(const char* sql) {
    Send(sql);
    return Finish("statement failed");
}

Result Connection::Query(const std::string& sql, const std::vector<Value>& params) {
    if (!Usable()) Fail(nullptr, "statement failed");
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
        const std::string name = "s" + std::to_string(prepared_.size() + 1);
        if (PQsendPrepare(conn_, name.c_str(), sql.c_str(), 0, nullptr) == 0) Fail(nullptr, "cannot prepare a statement");
        Finish("cannot prepare a statement");
        found = prepared_.emplace(sql, name).first;
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
    if (PQsendQueryPrepared(conn_, found->second.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                            nullptr, 0) == 0) {
        Fail(nullptr, "statement failed");
    }
    return Finish("statement failed");
}

bool IsPostgresUri(std::string_view text) {
    // substr stops at the end of a short text, so it needs no length check.
    return text.substr(0, 13) == "postgresql://" || text.substr(0, 11) == "postgres://";
}

bool Readable(const std::string& conninfo) {
    Options holder;
    return Parse(conninfo, holder) != nullptr;
}

bool HasPassword(const std::string& conninfo) {
    Options holder;
    const PQconninfoOption* options = Parse(conninfo, holder);
    if (!options) return false;
    for (const PQconninfoOption* option = options; option->keyword; ++option) {
        // An empty password counts as none.
        if (std::string_view(option->keyword) == "password" && option->val && *option->val) return true;
    }
    return false;
}

std::string WithoutPassword(const std::string& conninfo) {
    Options holder;
    const PQconninfoOption* options = Parse(conninfo, holder);
    // The text itself is not echoed, since an unreadable string may still contain a password.
    if (!options) return "(a connection string the database library cannot read)";
    if (!HasPassword(conninfo)) return conninfo;
    return AsUri(options, nullptr, false);
}

// The result keeps the password, being meant for connecting; use WithoutPassword on it before it
// is shown.
std::string WithDatabase(const std::string& conninfo, const std::string& database) {
    Options holder;
    const PQconninfoOption* options = Parse(conninfo, holder);
    if (!options) throw std::invalid_argument("the database library cannot read the connection string");
    return AsUri(options, &database, true);
}

}  // namespace plexaro::server::pg
