#include "AuditRetention.h"

namespace plexaro::server {

AuditRetention::AuditRetention(Store& store, Log& log, Clock now, std::chrono::days kept,
                               std::chrono::milliseconds interval)
    : store_(store), log_(log), now_(std::move(now)), kept_(kept), interval_(interval) {
    thread_ = std::thread([this] { Run(); });
}

AuditRetention::~AuditRetention() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
}

std::int64_t AuditRetention::ForgetOld() {
    const Timestamp before = now_() - std::chrono::duration_cast<std::chrono::seconds>(kept_);
    std::int64_t removed = 0;
    store_.Transact(Store::Mode::Write, [&](StoreTx& tx) { removed = tx.ForgetAuditBefore(before); });
    return removed;
}

void AuditRetention::Run() {
    std::unique_lock lock(mutex_);
    do {
        lock.unlock();
        try {
            if (const std::int64_t removed = ForgetOld(); removed > 0) {
                log_.Note("the audit trail let go of " + std::to_string(removed) + " records older than " +
                          std::to_string(kept_.count()) + " days");
            }
        } catch (const std::exception& failure) {
            // Tried again at the next round; the records stay until then.
            log_.Note(std::string("cannot shorten the audit trail: ") + failure.what());
        }
        lock.lock();
    } while (!stop_.wait_for(lock, interval_, [this] { return stopping_; }));
}

}  // namespace plexaro::server
