/*
 * Removes audit records past the configured age, one write transaction per round, and logs the
 * count or the failure.
 */
#include "AuditRetention.h"

namespace plexaro::server {

AuditRetention::AuditRetention(Store& store, Log& log, Clock now, std::chrono::days kept,
                               std::chrono::milliseconds interval)
    : store_(store), log_(log), now_(std::move(now)), kept_(kept), periodic_([this] { Round(); }, interval) {}

std::int64_t AuditRetention::ForgetOld() {
    // The cutoff is worked out anew at each call: with 30 days kept, it lies 30 days before the
    // current time.
    const Timestamp before = now_() - std::chrono::duration_cast<std::chrono::seconds>(kept_);
    std::int64_t removed = 0;
    store_.Transact(Store::Mode::Write, [&](StoreTx& tx) { removed = tx.ForgetAuditBefore(before); });
    return removed;
}

// Exceptions end here rather than leaving the periodic callback; a round that removes nothing logs
// nothing.
void AuditRetention::Round() {
    try {
        if (const std::int64_t removed = ForgetOld(); removed > 0) {
            log_.Note("the audit trail let go of " + std::to_string(removed) + " records older than " +
                      std::to_string(kept_.count()) + " days");
        }
    } catch (const std::exception& failure) {
        // Tried again at the next round; the records stay until then.
        log_.Note(std::string("cannot shorten the audit trail: ") + failure.what());
    }
}

}  // namespace plexaro::server
