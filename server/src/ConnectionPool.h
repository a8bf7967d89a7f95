// Database connections for the transactions that run at once: at most a bound of them open,
// idle ones kept for the next transaction, one that went bad given up and opened anew later.
// Waiting for one and opening one are bounded by the caller's deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Metrics.h"

namespace plexaro::server {

template <class Connection>
class ConnectionPool {
public:
    using Clock = std::chrono::steady_clock;
    // Opens a connection, giving up at the deadline it is given.
    using Opener = std::function<std::unique_ptr<Connection>(Clock::time_point)>;
    using Check = std::function<bool(const Connection&)>;

    // usable tells whether a connection given back may serve again (empty: always).
    ConnectionPool(unsigned maxConnections, Opener open, Check usable = {})
        : max_(maxConnections < 1 ? 1 : maxConnections), open_(std::move(open)), usable_(std::move(usable)) {}
    ~ConnectionPool() { Metrics::Get().Pool(-static_cast<int>(opened_), 0, 0); }

    // Takes a connection opened outside (the first, which the store migrates with) into the pool.
    void Adopt(std::unique_ptr<Connection> connection) {
        {
            std::lock_guard lock(mutex_);
            ++opened_;
        }
        Metrics::Get().Pool(1, 1, 0);
        Release(std::move(connection));
    }

    // An idle connection, or a new one while fewer than the bound are open; otherwise waits, until
    // deadline at most (then nullptr).
    std::unique_ptr<Connection> Acquire(Clock::time_point deadline = Clock::time_point::max()) {
        std::unique_lock lock(mutex_);
        const auto ready = [this] { return !idle_.empty() || opened_ < max_; };
        if (!ready()) {
            Metrics::Get().Pool(0, 0, 1);
            bool waited = true;
            if (deadline == Clock::time_point::max()) {
                available_.wait(lock, ready);
            } else {
                waited = available_.wait_until(lock, deadline, ready);
            }
            Metrics::Get().Pool(0, 0, -1);
            if (!waited) return nullptr;
        }
        if (!idle_.empty()) {
            auto connection = std::move(idle_.back());
            idle_.pop_back();
            Metrics::Get().Pool(0, 1, 0);
            return connection;
        }
        ++opened_;
        lock.unlock();
        try {
            auto connection = open_(deadline);
            Metrics::Get().Pool(1, 1, 0);  // taken back by Release, a null one too
            return connection;
        } catch (...) {
            lock.lock();
            --opened_;
            available_.notify_one();
            throw;
        }
    }

    void Release(std::unique_ptr<Connection> connection) {
        {
            std::lock_guard lock(mutex_);
            if (connection && (!usable_ || usable_(*connection))) {
                idle_.push_back(std::move(connection));
                Metrics::Get().Pool(0, -1, 0);
            } else {
                --opened_;  // lost: the next transaction opens a new one
                Metrics::Get().Pool(-1, -1, 0);
            }
        }
        available_.notify_one();
    }

    // Closes every idle connection: after one was found lost (the database restarted, or a
    // network path failed) the others idle beside it are most likely lost too.
    void DropIdle() {
        std::vector<std::unique_ptr<Connection>> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped.swap(idle_);
            opened_ -= static_cast<unsigned>(dropped.size());
        }
        Metrics::Get().Pool(-static_cast<int>(dropped.size()), 0, 0);
        available_.notify_all();
    }

private:
    const unsigned max_;
    const Opener open_;
    const Check usable_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<Connection>> idle_;
    unsigned opened_ = 0;
};

}  // namespace plexaro::server
