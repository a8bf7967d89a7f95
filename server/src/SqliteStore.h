// The embedded store: one SQLite file in WAL mode with foreign keys on, a pool of connections
// (one per concurrent transaction), every transaction committed with a full sync. Writers of this
// process take turns before they begin, so SQLite's own lock is only ever waited for when another
// process holds it, and then briefly.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ConnectionPool.h"
#include "Sqlite.h"
#include "Store.h"

namespace plexaro::server {

class SqliteStore final : public Store {
public:
    // Opens path, creating the file when it is missing, and migrates it. maxConnections bounds
    // the transactions that run at once.
    SqliteStore(std::string path, unsigned maxConnections);
    ~SqliteStore() override;

    void Transact(Mode mode, const std::function<void(StoreTx&)>& work) override;
    void GiveUpBy(std::chrono::steady_clock::time_point deadline) override;

private:
    // Transact without its count for the metrics.
    void RunTransaction(Mode mode, const std::function<void(StoreTx&)>& work);
    std::unique_ptr<sqlite::Connection> Open();

    std::string path_;
    ConnectionPool<sqlite::Connection> pool_;
    // A write transaction of this process runs (its writers take turns). A flag under a mutex
    // rather than a timed mutex, whose timed lock ThreadSanitizer does not follow.
    std::mutex turnMutex_;
    std::condition_variable turnFree_;
    bool writing_ = false;
    std::uint64_t outsideBusy_ = 0;  // how often a writer gave up on another process's lock
    // No writer waits for its turn past this (the server stops).
    std::chrono::steady_clock::time_point giveUpBy_ = std::chrono::steady_clock::time_point::max();
};

}  // namespace plexaro::server
