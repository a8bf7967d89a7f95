// The store on a PostgreSQL database, for a company's server instances that share one: a pool of
// libpq connections (one per concurrent transaction, replaced when the database was away), every
// statement prepared, every transaction committed as the server is set up to commit (durably by
// default), every wait bounded (below). Write transactions are SERIALIZABLE: two instances' conflicting changes end as one
// of their two orders would, the loser's whole work run again after a short wait; reads see one
// consistent snapshot.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ConnectionPool.h"
#include "Pg.h"
#include "Store.h"

namespace plexaro::server {

// The board's statement for a query (the planner's choice of index depends on which filters it
// holds); for the tests that look at its plan.
struct PgStatement {
    std::string sql;
    std::vector<pg::Value> params;
};
PgStatement BoardStatement(GroupId group, const BoardQuery& query, const std::optional<BoardKey>& after,
                           std::size_t limit);

class PgStore final : public Store {
public:
    // Connects with conninfo (a libpq URI or key=value text; the password from the environment or
    // the password file, or password when given) and migrates the database. maxConnections bounds
    // the transactions that run at once.
    PgStore(std::string conninfo, unsigned maxConnections, std::optional<std::string> password = std::nullopt);
    ~PgStore() override;

    // Bounded: a call waits for a connection, for the database's answers and for its retries
    // 10 seconds in all at most, and a lock another session holds 2 seconds at most (StoreBusy,
    // nothing changed); a connection lost while committing is looked into on a fresh one.
    void Transact(Mode mode, const std::function<void(StoreTx&)>& work) override;
    void GiveUpBy(std::chrono::steady_clock::time_point deadline) override;

    // The NOTIFY payloads that carry a change's notices to the other instances (PgNoticeBus),
    // sent inside the change's transaction (StoreTx::Announce). Set before the store is used;
    // without it Announce sends nothing.
    using Announcer = std::function<std::vector<std::string>(const std::vector<std::pair<std::string, std::string>>&)>;
    void AnnounceWith(Announcer announcer) { announcer_ = std::move(announcer); }

    // How many serialization failures were answered by running a transaction again.
    std::uint64_t Retries() const;

    // For the tests of a connection lost while committing: called with the connection of a
    // write transaction once its COMMIT is sent, before its answer is read.
    void WhileCommitting(std::function<void(pg::Connection&)> hook);

private:
    // Transact without its count for the metrics.
    void RunTransaction(Mode mode, const std::function<void(StoreTx&)>& work);
    // What became of the transaction id when its commit went unanswered (returns when it
    // committed; StoreBusy when it did not; StoreUnknownOutcome when that cannot be known).
    // backend: the database's process that was committing; server: when the database server
    // that gave the id was started.
    void Resolve(const std::string& transaction, int backend, const std::string& server);

    std::string conninfo_;
    std::optional<std::string> password_;
    ConnectionPool<pg::Connection> pool_;
    mutable std::mutex mutex_;  // for retries_ and whileCommitting_
    std::uint64_t retries_ = 0;
    std::function<void(pg::Connection&)> whileCommitting_;
    Announcer announcer_;
    std::atomic<std::chrono::steady_clock::time_point> giveUpBy_{std::chrono::steady_clock::time_point::max()};
};

}  // namespace plexaro::server
