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

private:
    std::unique_ptr<sqlite::Connection> Open();
    std::unique_ptr<sqlite::Connection> Acquire();
    void Release(std::unique_ptr<sqlite::Connection> connection);

    std::string path_;
    unsigned maxConnections_;
    // One writer at a time, waited for up to a deadline. (std::timed_mutex would do, but its
    // timed wait is a call ThreadSanitizer does not see, so that build took every unlock for a
    // fault and missed the ordering the turn gives.)
    class WriterTurn {
    public:
        template <typename Clock, typename Duration>
        bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
            std::unique_lock lock(mutex_);
            if (!free_.wait_until(lock, deadline, [this] { return !held_; })) return false;
            held_ = true;
            return true;
        }
        void unlock() {
            {
                std::lock_guard lock(mutex_);
                held_ = false;
            }
            free_.notify_one();
        }

    private:
        std::mutex mutex_;
        std::condition_variable free_;
        bool held_ = false;
    };

    WriterTurn writers_;  // held for the whole of a write transaction
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<sqlite::Connection>> idle_;
    unsigned open_ = 0;
};

}  // namespace plexaro::server
