// How a change's notices reach the connections of every server instance on one database. The
// instance that made the change delivers them to its own connections; it publishes them on the
// bus once the change is committed, and every other instance on the bus delivers what arrives to
// its own connections signed in as the account.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Store.h"

namespace plexaro::server {


class NoticeBus {
public:
    // Called with what other members published, on the publisher's thread or one of the bus's
    // own; must not block (it hands the notices over, no more).
    using Sink = std::function<void(Notices)>;

    virtual ~NoticeBus() = default;
    // A member joins; it hears what other members publish from now on.
    virtual int Join(Sink sink) = 0;
    // After Leave returns, the member's sink is not called any more.
    virtual void Leave(int member) = 0;
    // What one committed change caused, for every member but from. Notices of one member arrive
    // at another in the order they were published. May block briefly (a database round trip);
    // never throws (a notice that cannot go out is logged by the bus and lost: a client that
    // missed one sees the change on its next reading).
    virtual void Publish(int from, const Notices& notices) = 0;
};

// The members are in one process (several servers of the tests on one database, or a server on
// its own, which has no one to tell).
class LocalNoticeBus : public NoticeBus {
public:
    int Join(Sink sink) override;
    void Leave(int member) override;
    void Publish(int from, const Notices& notices) override;

private:
    std::mutex mutex_;
    int next_ = 0;
    std::map<int, Sink> members_;
};

}  // namespace plexaro::server
