// The process's figures for monitoring, written out in Prometheus' text format at /metrics
// (Monitor.h). The places that cause them call one of the counting functions; a count is cheap
// (a lock and a map entry) and never fails. Every label's values come from a closed set (the
// routes, the error codes this program gives, fixed causes), so a peer cannot grow the output.
//
//   Metrics::Get().Refused("capacity");
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Store.h"

namespace plexaro::server {

// What /metrics shows beside the counts: figures read when it is asked.
struct MetricsSnapshot {
    std::size_t connections = 0;
    std::size_t signedIn = 0;
    std::size_t queuedBytes = 0;
    std::uint64_t logLinesDropped = 0;
    bool ready = false;
};

class Metrics {
public:
    // The seconds the latency histograms count in (upper bounds; +Inf follows).
    static constexpr std::array<double, 14> kBuckets{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                     0.1,    0.25,  0.5,    1,     2.5,  5,     10};

    static Metrics& Get();

    // One request answered (the log's line): its "Content", its outcome ("ok" or the error
    // code) and how long it took.
    void Request(std::string_view content, std::string_view result, double milliseconds);
    // A connection turned away ("capacity", "not-signed-in", "not-signed-in-per-address": told
    // "busy"; "closed-at-once": without a word) or let go for a newcomer ("evicted-silent").
    void Refused(std::string_view cause);
    // A transaction ended (CountTransaction below).
    void Transaction(bool write, std::string_view outcome);
    // A transaction run again after a conflict.
    void Retry();
    // The database connections of the stores: open, in use, and transactions waiting for one.
    void Pool(int openDelta, int inUseDelta, int waitingDelta);
    // A notice from another instance arrived this long after it was sent.
    void NoticeLag(double milliseconds);
    // Password checks waiting or running (delta), and one refused because too many wait.
    void PasswordChecks(int delta);
    void PasswordCheckRefused();
    // A sign-in not checked because of earlier failures: "throttled" (a wait) or "locked".
    void SignInRefused(std::string_view cause);

    // The whole exposition.
    std::string Text(const MetricsSnapshot& now) const;

private:
    struct Histogram {
        std::array<std::uint64_t, kBuckets.size()> counts{};
        std::uint64_t count = 0;
        double sum = 0;
        void Observe(double seconds);
    };

    Metrics();

    std::set<std::string, std::less<>> routes_;  // the known "Content"s; others count as "other"
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::uint64_t> requests_;
    std::map<std::string, Histogram> latency_;
    std::map<std::string, std::uint64_t, std::less<>> refused_;
    std::map<std::pair<std::string, std::string>, std::uint64_t> transactions_;
    std::map<std::string, std::uint64_t, std::less<>> signInsRefused_;
    Histogram noticeLag_;
    std::uint64_t busy_ = 0;
    std::uint64_t retries_ = 0;
    std::uint64_t passwordChecksRefused_ = 0;
    std::atomic<long long> poolOpen_{0};
    std::atomic<long long> poolInUse_{0};
    std::atomic<long long> poolWaiting_{0};
    std::atomic<long long> passwordChecks_{0};
};

// Runs a store's transaction (with its own retries) and counts how it ended: "committed",
// "busy", "conflict" (a unique key taken), "rolled-back" (the work refused or failed).
template <class Run>
void CountTransaction(bool write, Run&& run) {
    try {
        run();
    } catch (const StoreBusy&) {
        Metrics::Get().Transaction(write, "busy");
        throw;
    } catch (const StoreConflict&) {
        Metrics::Get().Transaction(write, "conflict");
        throw;
    } catch (...) {
        Metrics::Get().Transaction(write, "rolled-back");
        throw;
    }
    Metrics::Get().Transaction(write, "committed");
}

}  // namespace plexaro::server
