// Keeps the audit trail to its configured time: records older than that are removed when the
// server starts and every hour after, each time in a transaction of its own.
#pragma once

#include <chrono>

#include "Clock.h"
#include "Log.h"
#include "Periodic.h"
#include "Store.h"

namespace plexaro::server {

class AuditRetention {
public:
    AuditRetention(Store& store, Log& log, Clock now, std::chrono::days kept,
                   std::chrono::milliseconds interval = std::chrono::hours(1));
    AuditRetention(const AuditRetention&) = delete;
    AuditRetention& operator=(const AuditRetention&) = delete;

    // Removes what is older than the time kept now; returns how many records.
    std::int64_t ForgetOld();

private:
    void Round();

    Store& store_;
    Log& log_;
    Clock now_;
    const std::chrono::days kept_;
    Periodic periodic_;  // last: it starts at once and, going first, waits for a removal under way
};

}  // namespace plexaro::server
