/*
 * The constructor's thread alternates the work with an interruptible wait, which the destructor
 * ends before joining.
 */
#include "Periodic.h"

namespace plexaro::server {

Periodic::Periodic(std::function<void()> work, std::chrono::milliseconds interval)
    : work_(std::move(work)), interval_(interval) {
    thread_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        do {
            lock.unlock();
            work_();
            lock.lock();
        } while (!stop_.wait_for(lock, interval_, [this] { return stopping_; }));
    });
}

Periodic::~Periodic() {
    {
        // Under the mutex, the flag cannot change between the wait's test and its sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
}

}  // namespace plexaro::server
