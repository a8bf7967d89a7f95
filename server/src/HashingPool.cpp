#include "HashingPool.h"

#include <asio/post.hpp>

#include "Metrics.h"

namespace plexaro::server {

HashingPool::HashingPool(unsigned threads, std::size_t maxWaiting)
    : pool_(threads < 1 ? 1 : threads), limit_((threads < 1 ? 1 : threads) + maxWaiting) {}

bool HashingPool::TryPost(std::function<void()> job) {
    if (taken_.fetch_add(1) >= limit_) {
        taken_.fetch_sub(1);
        Metrics::Get().PasswordCheckRefused();
        return false;
    }
    Metrics::Get().PasswordChecks(1);
    asio::post(pool_, [this, job = std::move(job)] {
        job();
        taken_.fetch_sub(1);
        Metrics::Get().PasswordChecks(-1);
    });
    return true;
}

void HashingPool::Join() { pool_.join(); }

}  // namespace plexaro::server
