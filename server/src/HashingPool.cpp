/*
 * Admits password checks by a counter of those waiting or running, and hands the admitted ones to
 * the pool at once or through a timer.
 */
#include "HashingPool.h"

#include <memory>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "Metrics.h"

namespace plexaro::server {

HashingPool::HashingPool(unsigned threads, std::size_t maxWaiting)
    : pool_(threads < 1 ? 1 : threads), limit_((threads < 1 ? 1 : threads) + maxWaiting) {}

bool HashingPool::TryPost(std::function<void()> job, std::chrono::milliseconds delay) {
    // The place is taken before it is compared, so two threads cannot both get the last one; with
    // 2 threads and 10 waiting, the 13th job gives its place back.
    if (taken_.fetch_add(1) >= limit_) {
        taken_.fetch_sub(1);
        Metrics::Get().PasswordCheckRefused();
        return false;
    }
    Metrics::Get().PasswordChecks(1);
    auto run = [this, job = std::move(job)] {
        job();
        taken_.fetch_sub(1);
        Metrics::Get().PasswordChecks(-1);
    };
    if (delay <= std::chrono::milliseconds::zero()) {
        asio::post(pool_, std::move(run));
        return true;
    }
    // The timer keeps the pool's work outstanding, so Join waits for it and the job still runs.
    auto timer = std::make_shared<asio::steady_timer>(pool_.get_executor(), delay);
    // The handler holds the timer, which would otherwise be destroyed, and its wait cancelled, on
    // return.
    timer->async_wait([timer, run = std::move(run)](const asio::error_code&) mutable { run(); });
    return true;
}

void HashingPool::Join() { pool_.join(); }

}  // namespace plexaro::server
