/*
 * Answers three HTTP paths from a listener thread and runs the database read behind readiness on a
 * thread of its own, so a database that hangs holds up an HTTP request for a bounded time only. A
 * readiness request takes a numbered ticket, wakes the checker and waits until the answered count
 * reaches that number. One mutex guards the store and server pointers, the two counters and the
 * last result, and one condition variable links the waiting requests and the checker.
 */
#include "Monitor.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

#include "Metrics.h"

namespace plexaro::server {
namespace {

// How long /readyz waits for the database's answer.
constexpr auto kCheckBound = std::chrono::seconds(2);

}  // namespace

Monitor::Monitor(const std::string& address, std::uint16_t port, const Log& log)
    : log_(log), http_(std::make_unique<httplib::Server>()) {
    // A scraper and a balancer or two: two threads, small requests, every wait bounded.
    http_->new_task_queue = [] { return new httplib::ThreadPool(2); };
    http_->set_read_timeout(5, 0);
    http_->set_write_timeout(5, 0);
    http_->set_keep_alive_timeout(5);
    http_->set_keep_alive_max_count(100);
    http_->set_payload_max_length(4096);
    http_->Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
        MetricsSnapshot now;
        now.logLinesDropped = log_.Dropped();
        {
            // Held while server_ is in use, so SetServer(nullptr) returns only after these calls
            // are over; with no server the figures stay 0.
            std::lock_guard lock(mutex_);
            if (server_) {
                const ServerLoad load = server_->Load();
                now.connections = load.connections;
                now.signedIn = load.signedIn;
                now.queuedBytes = load.queuedBytes;
                // Uses the last stored check and starts none, so a scrape costs no database read.
                now.ready = server_->Ready() && store_ && lastCheck_.empty();
            }
        }
        response.set_content(Metrics::Get().Text(now), "text/plain; version=0.0.4; charset=utf-8");
    });
    http_->Get("/healthz", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("alive\n", "text/plain; charset=utf-8");
    });
    http_->Get("/readyz", [this](const httplib::Request&, httplib::Response& response) {
        const Verdict verdict = Readiness();
        response.status = verdict.ready ? 200 : 503;
        response.set_content(verdict.reason + "\n", "text/plain; charset=utf-8");
    });
    const int bound = port == 0 ? http_->bind_to_any_port(address) : (http_->bind_to_port(address, port) ? port : -1);
    if (bound <= 0) {
        throw std::runtime_error("cannot listen for monitoring on " + address + ":" + std::to_string(port));
    }
    port_ = static_cast<std::uint16_t>(bound);
    checker_ = std::thread([this] { RunChecker(); });
    listener_ = std::thread([this] { http_->listen_after_bind(); });
    // stop() does nothing before the listener runs: wait for it (it runs at once).
    while (!http_->is_running()) std::this_thread::yield();
}

Monitor::~Monitor() {
    http_->stop();
    // Handlers finish while the checker still runs, so one waiting for a check can get its answer.
    listener_.join();
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    checker_.join();
}

void Monitor::SetStore(Store* store) {
    std::unique_lock lock(mutex_);
    // A check under way uses the store: it ends first.
    changed_.wait(lock, [&] { return !checking_; });
    store_ = store;
    // Tickets asked of the old store are settled, say asked_ 5 and answered_ 3 becoming 5, so the
    // checker does not run them on the new one.
    answered_ = asked_;
    lastCheck_.clear();
}

void Monitor::SetServer(Server* server) {
    std::lock_guard lock(mutex_);
    server_ = server;
}

Monitor::Verdict Monitor::Readiness() {
    {
        std::lock_guard lock(mutex_);
        if (!store_) return {false, "opening the database"};
        if (!server_) return {false, "starting"};
        if (!server_->Ready()) return {false, "stopping"};
    }
    // Called with the mutex released, as CheckDatabase locks it again. An empty text means the
    // database answered, no value means time ran out.
    if (const auto problem = CheckDatabase()) {
        return problem->empty() ? Verdict{true, "ready"} : Verdict{false, "database: " + *problem};
    }
    return {false, "database: no answer within " + std::to_string(kCheckBound.count()) + " s"};
}

std::optional<std::string> Monitor::CheckDatabase() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = ++asked_;
    changed_.notify_all();
    if (!changed_.wait_for(lock, kCheckBound, [&] { return answered_ >= ticket || !store_ || ending_; })) {
        return std::nullopt;
    }
    if (!store_ || ending_) return std::string("closed");
    return lastCheck_;
}

void Monitor::RunChecker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return ending_ || (store_ && answered_ < asked_); });
        if (ending_) return;
        // Noted before the read: with tickets 5 and 6 asked, one read answers both, but a ticket 7
        // taken meanwhile needs another, so no answer is older than its question.
        const std::uint64_t upTo = asked_;
        Store* store = store_;
        // Makes SetStore wait, which keeps the store valid while the mutex is released.
        checking_ = true;
        lock.unlock();
        std::string problem;
        try {
            store->Transact(Store::Mode::Read, [](StoreTx& tx) { tx.HasUsers(); });
        } catch (const std::exception& failure) {
            problem = failure.what();
            // An empty text would read as success.
            if (problem.empty()) problem = "failed";
        }
        lock.lock();
        checking_ = false;
        lastCheck_ = problem;
        answered_ = upTo;
        changed_.notify_all();
    }
}

}  // namespace plexaro::server
