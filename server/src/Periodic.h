// Work done on a thread of its own at once and then every interval, until the object goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace plexaro::server {

class Periodic {
public:
    // work must not throw (what it cannot do it logs, and tries at the next round).
    Periodic(std::function<void()> work, std::chrono::milliseconds interval);
    ~Periodic();  // waits for a round under way, no more
    Periodic(const Periodic&) = delete;
    Periodic& operator=(const Periodic&) = delete;

private:
    std::function<void()> work_;
    const std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace plexaro::server
