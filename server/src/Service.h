// What each request means: turns one incoming frame into the frames that answer it, reading and
// changing the store in one transaction and checking identity and permissions first.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Clock.h"
#include "Frame.h"
#include "Password.h"
#include "Store.h"

namespace plexaro::server {

// The identity of one connection. Handle is the only user, one request at a time.
struct Session {
    std::optional<std::string> account;  // set by a successful "Login"
    int failedLogins = 0;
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
};

class Service {
public:
    Service(Store& store, const PasswordHasher& hasher, Clock now);

    // One line as it came (without its line feed). Never throws.
    Reply Handle(Session& session, std::string_view line);

private:
    void Login(Session& session, const IncomingFrame& request, Reply& reply);

    Store& store_;
    const PasswordHasher& hasher_;
    Clock now_;
};

}  // namespace plexaro::server
