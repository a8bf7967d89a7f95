// A client of a company's directory over LDAP (OpenLDAP's libldap): a connection that is
// encrypted and verified unless it stays on this machine, simple binds, paged searches, and the
// escaping of values put in a search filter.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

typedef struct ldap LDAP;

namespace plexaro::server::ldap {

// The directory could not be reached or did not answer in time.
class Unavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Anything else the directory or the library refused; the text says what.
class Error : public std::runtime_error {
public:
    Error(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

struct Settings {
    // ldaps://HOST[:PORT], ldap://HOST[:PORT] (StartTLS unless the host is loopback and
    // plainOnLoopback says so) or ldapi://PATH (a Unix socket of this machine).
    std::string uri;
    std::string caFile;  // the CA the directory's certificate must chain to (PEM); "" none
    bool startTls = true;  // for ldap://: StartTLS (without it only loopback is spoken to)
    std::chrono::milliseconds timeout{std::chrono::seconds(10)};  // every operation's bound
};

// One entry of a search: its DN and each attribute's values (bytes as they came: objectGUID is
// binary).
struct Entry {
    std::string dn;
    std::map<std::string, std::vector<std::string>> attributes;
    // The first value of name, or "" (attribute names compare without case).
    std::string First(std::string_view name) const;
};

enum class Scope { Base, OneLevel, Subtree };

enum class BindResult { Ok, Refused };

class Connection {
public:
    // Connects (and starts TLS) at once; throws std::invalid_argument for settings that would
    // speak in clear off this machine, Unavailable or Error otherwise.
    explicit Connection(const Settings& settings);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A simple bind as dn. Refused: wrong credentials, a disabled or locked account (all alike).
    // An empty password is refused before it goes out (it would be an anonymous bind).
    BindResult Bind(const std::string& dn, const std::string& password);

    // Reads every entry below base matching filter, pageSize at a time (the paged-results
    // control: large directories refuse searches that are not paged), handing each to row.
    void Search(const std::string& base, Scope scope, const std::string& filter,
                const std::vector<std::string>& attributes, int pageSize, const std::function<void(const Entry&)>& row);

private:
    [[noreturn]] void Fail(const std::string& doing, int code) const;

    Settings settings_;
    LDAP* ld_ = nullptr;
};

// A value for a search filter with every character that has a meaning there (*, (, ), \, NUL)
// and every other control character and non-UTF-8 byte written as \XX.
std::string EscapeFilterValue(std::string_view value);

// True when the URI names this machine: ldapi://, or a loopback host (127.0.0.0/8, ::1,
// localhost).
bool IsLocal(const std::string& uri);

}  // namespace plexaro::server::ldap
