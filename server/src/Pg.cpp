/*
 * Wraps libpq's C calls so that results free themselves and failures become pg::Error. A statement
 * goes from Query, which prepares its text once per connection, through Check, which either hands
 * the raw result to a Result or lets Fail free it and throw. Values travel as text in both
 * directions, so the Param overloads and the Result readers have to agree on the text forms. The
 * connection string helpers at the end parse with libpq and, where something has to change, write
 * the options out again as a URI.
 */
#include "Pg.h"

#include <libpq-fe.h>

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

// Pass a string_view or a string here: a bare char pointer converts to bool more readily than to
// string_view and would pick the bool overload.
Value Param(std::string_view text) { return std::string(text); }
Value Param(std::int64_t number) { return std::to_string(number); }
Value Param(const std::optional<std::int64_t>& number) {
    if (!number) return std::nullopt;
    return std::to_string(*number);
}
// PostgreSQL's own short boolean forms, the same that Flag reads back.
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

pg_conn* Connect(const std::string& conninfo, const std::optional<std::string>& password) {
    // Bounds of our own where the connection string sets none (its own come later and win): a
    // database host that does not answer fails the attempt after a while instead of holding a
    // worker for minutes, and a connection whose peer vanished is noticed within about a minute.
    std::vector<const char*> keywords{"connect_timeout", "keepalives_idle", "keepalives_interval", "keepalives_count",
                                      "dbname"};
    std::vector<const char*> values{"10", "30", "10", "3", conninfo.c_str()};
    if (password) {
        // libpq lets the last of several equal keywords win, so this one, placed after dbname,
        // overrides a password in the connection string.
        keywords.push_back("password");
        values.push_back(password->c_str());
    }
    // libpq finds the end of both lists by the null keyword.
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    // The final 1 makes libpq expand the dbname value as a whole connection string.
    return PQconnectdbParams(keywords.data(), values.data(), 1);
}

}  // namespace

Connection::Connection(const std::string& conninfo, const std::optional<std::string>& password)
    : conn_(Connect(conninfo, password)) {
    if (!conn_) throw Error("", true, "database: out of memory");
    if (PQstatus(conn_) != CONNECTION_OK) {
        // libpq's message names the server and the reason, never the password.
        std::string message = PQerrorMessage(conn_);
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        // The destructor does not run for a constructor that throws, so the handle is released
        // here, after its message was copied.
        PQfinish(conn_);
        conn_ = nullptr;
        throw Error("", true, "database: cannot connect: " + message);
    }
    // Our own messages are enough; the server's notices would go to standard error.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
}

Connection::~Connection() { PQfinish(conn_); }

// Tells what libpq has noticed so far: a connection dropped while idle still counts as usable
// until something is sent or read on it.
bool Connection::Usable() const { return PQstatus(conn_) == CONNECTION_OK; }

// Takes over result. The SQLSTATE and the message point into it or the connection, so they are
// copied before PQclear.
void Connection::Fail(pg_result* result, const std::string& what) const {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    std::string message = result ? PQresultErrorMessage(result) : PQerrorMessage(conn_);
    if (message.empty()) message = PQerrorMessage(conn_);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    const bool lost = PQstatus(conn_) != CONNECTION_OK;
    std::string sqlstate = state ? state : "";
    PQclear(result);
    throw Error(std::move(sqlstate), lost, "database: " + what + ": " + message);
}

// Takes over result in both outcomes. A null result, which libpq returns when it could not send or
// ran out of memory, is handled as a fatal error.
Result Connection::Check(pg_result* result, const std::string& what) const {
    const auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(result, what);
    return Result(result);
}

void Connection::Execute(const char* sql) { Check(PQexec(conn_, sql), "statement failed"); }

Result Connection::Query(const std::string& sql, const std::vector<Value>& params) {
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
        // Names count up with the cache, "s1", "s2" and so on. An entry is added after the prepare
        // succeeded and none is removed, so a failed prepare leaves its name free for the next
        // try.
        const std::string name = "s" + std::to_string(prepared_.size() + 1);
        Check(PQprepare(conn_, name.c_str(), sql.c_str(), 0, nullptr), "cannot prepare a statement");
        found = prepared_.emplace(sql, name).first;
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    // The pointers borrow from params, which outlives the blocking call below; a null pointer is
    // SQL NULL.
    for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
    return Check(PQexecPrepared(conn_, found->second.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                nullptr, 0),
                 "statement failed");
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
