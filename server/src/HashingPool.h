// Password checks run here, apart from the request workers: a few threads of their own and a
// bounded number of checks waiting, so that sign-ins (wanted or guessed) cannot take the
// threads every other request needs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

#include <asio/thread_pool.hpp>

namespace plexaro::server {

class HashingPool {
public:
    HashingPool(unsigned threads, std::size_t maxWaiting);
    // Runs job on one of the pool's threads, delay from now; false (and job dropped) when
    // maxWaiting jobs are waiting already (a delayed one waits from now). Safe from any thread.
    bool TryPost(std::function<void()> job, std::chrono::milliseconds delay = {});
    // Waits for the jobs taken to end (delayed ones included).
    void Join();

private:
    asio::thread_pool pool_;
    std::size_t limit_;
    std::atomic<std::size_t> taken_{0};  // waiting or running
};

}  // namespace plexaro::server
