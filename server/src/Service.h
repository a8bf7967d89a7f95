// What each request means: turns one incoming frame into the frames that answer it, reading and
// changing the store in one transaction and checking identity and permissions first.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Clock.h"
#include "Frame.h"
#include "Password.h"
#include "Permissions.h"
#include "Store.h"
#include "Throttle.h"

namespace plexaro::server {

// The identity of one connection. Handle is the only user, one request at a time.
// A "Login" admitted to its password check: counted as under way until it ends (Login) or is
// given up (Service::Cancel).
struct PendingLogin {
    std::string account;
    std::optional<std::string> hash;  // the stored one; nullopt for a name that is no account
    std::string address;              // the client's address as counted (AddressKey)
    bool familiar = false;            // the account has signed in from there: not counted on the account
    std::int64_t at = 0;              // milliseconds since 1970 (UTC)
    std::optional<std::string> directoryDn;  // an account from the directory: its DN there
};

struct Session {
    std::optional<std::string> account;  // set by a successful "Login"
    int failedLogins = 0;
    std::string peer;  // the client's IP address
    std::optional<PendingLogin> login;  // between Handle and SignIn
    int loginLooks = 0;  // times the current "Login" waited for attempts under way
};

struct Reply {
    // For the requesting connection, in order; the closing frame (answer, "Done" or "Error") last.
    std::vector<std::string> frames;
    // (account, frame) for every other connection signed in as that account.
    std::vector<std::pair<std::string, std::string>> notices;
    std::string account;       // for the log: who asked ("" before a login)
    std::string action;        // the request's "Content"
    std::string result = "ok";  // "ok" or the error code
    std::string detail;        // for the log only
    bool close = false;        // close the connection once the frames are sent
    // A "Login" admitted by the failure counts: nothing is answered yet; SignIn answers it
    // (where slow work may run), checkDelay later (the address's failures delay it), or Cancel
    // gives it up.
    bool passwordCheck = false;
    std::chrono::milliseconds checkDelay{0};
    // Not answered yet: the line is to be handled again this much later (a "Login" that waits for
    // attempts under way).
    std::chrono::milliseconds again{0};
};

// What the directory said to a bind as a person.
enum class DirectoryBind { Ok, Refused, Unavailable };

struct ServiceOptions {
    ThrottlePolicy throttle;
    // Accounts from the directory sign in by a bind as their DN there (none: by their local
    // password, as every other account). Called on a password-checking thread; bounded.
    std::function<DirectoryBind(const std::string& dn, const std::string& password)> directoryBind;
    // Milliseconds since 1970 (UTC) for the sign-in counts; the system clock when empty.
    std::function<std::int64_t()> nowMs;
};

// What the route table says of one request: its "Content", the permission table's action (none:
// open to every signed-in user) and the entry that names its group ("": none).
struct RouteFacts {
    std::string_view content;
    std::optional<Action> action;
    std::string_view groupKey;
};
std::vector<RouteFacts> Routes();

// Notices of changes made outside a request (the administration commands): the "members"
// notice of a removal, a user's role record, and the frame that closes every connection of an
// account that was disabled (a connection that gets it sends it and closes).
std::string MembersNotice(GroupId group, const std::string& account);
std::string RoleRecordNotice(StoreTx& tx, const User& user);
const std::string& DisabledNotice();

class Service {
public:
    // Matches hasher's decoy to the cost of the stored hashes.
    Service(Store& store, PasswordHasher& hasher, Clock now, ServiceOptions options = {});

    // One line as it came (without its line feed). Never throws.
    Reply Handle(Session& session, std::string_view line);
    // The answer to a request that needs neither the store nor a password check ("Ping"), or
    // nullopt for any other line. Quick enough for the event loop; never throws.
    std::optional<Reply> Immediate(const Session& session, std::string_view line) const;
    // A line that Handle answered with passwordCheck: checks the password (slow by design).
    // Never throws.
    Reply SignIn(Session& session, std::string_view line);
    // A "Login" that Handle admitted is given up unchecked (no room to check it, the peer gone,
    // the server stopping): what its admission counted is given back. Nothing when none is under
    // way. Never throws.
    void Cancel(Session& session);
    // The server stops: requests stop waiting for the database by deadline (see Store::GiveUpBy).
    void GiveUpBy(std::chrono::steady_clock::time_point deadline) { store_.GiveUpBy(deadline); }

private:
    // The failure counts' verdict on a "Login" (a refusal when they hold it back).
    void Admit(Session& session, IncomingFrame& request, Reply& reply);
    void Login(Session& session, IncomingFrame& request, Reply& reply);
    // Ends an admitted login's count as under way; a failure is counted, a success clears what
    // its client caused. Returns the account when it signed in.
    std::optional<User> Finish(const Session& session, const PendingLogin& pending, bool succeeded,
                               const std::optional<std::string>& rehashed);

    Store& store_;
    PasswordHasher& hasher_;
    Clock now_;
    ServiceOptions options_;
    // When failures past the throttle's memory were last removed (milliseconds since 1970): at
    // most once a minute, in a transaction of its own, so that the sign-ins' own transactions
    // touch only their two records.
    std::atomic<std::int64_t> lastForgetMs_{0};
};

}  // namespace plexaro::server
