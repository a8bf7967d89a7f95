/*
 * Counts what happens in the process in a single shared object and renders it all as Prometheus
 * text on request. Counters and histograms sit in maps and plain numbers under one mutex, while
 * the gauges that go up and down are atomics changed by deltas. Request maps unknown contents to
 * fixed names, and results of an unexpected form to "other", before they become map keys. Text
 * combines these figures with a snapshot passed in by the caller and holds the mutex while it
 * reads the guarded ones.
 */
#include "Metrics.h"

#include <cstdio>

#include "Service.h"

namespace plexaro::server {
namespace {

// Error codes are words of this program; anything else (there is nothing else today) is
// shown as "other" rather than trusted into a label.
std::string_view Code(std::string_view result) {
    // Lets through lower-case letters, digits and hyphens only, so the result needs no escaping
    // inside a quoted label: "busy" stays, "Not found" turns into "other" at its first letter.
    for (const char c : result) {
        if (!((c >= 'a' && c <= 'z') || c == '-' || (c >= '0' && c <= '9'))) return "other";
    }
    return result.empty() || result.size() > 40 ? std::string_view("other") : result;
}

std::string Number(double value) {
    char text[32];
    // Seventeen significant digits bring a double back exactly: 0.5 prints as 0.5, 0.1 as
    // 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

void Head(std::string& out, const char* name, const char* type, const char* help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void Sample(std::string& out, const std::string& name, const std::string& labels, double value) {
    // Labels arrive ready made, as name="value" pairs without braces, and are written unescaped,
    // so their values must hold no quote, backslash or line feed.
    out.append(name);
    if (!labels.empty()) out.append("{").append(labels).append("}");
    out.append(" ").append(Number(value)).append("\n");
}

}  // namespace

void Metrics::Histogram::Observe(double seconds) {
    for (std::size_t i = 0; i < kBuckets.size(); ++i) {
        // Buckets are cumulative, as Prometheus expects: 0.03 s raises the eight from 0.05 to 10,
        // while 12 s raises none and shows only in count and sum.
        if (seconds <= kBuckets[i]) ++counts[i];
    }
    ++count;
    sum += seconds;
}

Metrics& Metrics::Get() {
    static Metrics metrics;
    return metrics;
}

Metrics::Metrics() {
    // The set is filled here and not changed afterwards, which is why Request may look in it
    // before taking the lock.
    for (const RouteFacts& route : Routes()) routes_.emplace(route.content);
    routes_.emplace("Login");
    routes_.emplace("Ping");
}

void Metrics::Request(std::string_view content, std::string_view result, double milliseconds) {
    const std::string route(routes_.count(content) ? content : (content.empty() ? "none" : "other"));
    std::lock_guard lock(mutex_);
    ++requests_[{route, std::string(Code(result))}];
    latency_[route].Observe(milliseconds / 1000);
    if (result == "busy") ++busy_;
}

void Metrics::Refused(std::string_view cause) {
    std::lock_guard lock(mutex_);
    ++refused_[std::string(cause)];
}

void Metrics::Transaction(bool write, std::string_view outcome) {
    std::lock_guard lock(mutex_);
    ++transactions_[{write ? "write" : "read", std::string(outcome)}];
}

void Metrics::Retry() {
    std::lock_guard lock(mutex_);
    ++retries_;
}

void Metrics::Pool(int openDelta, int inUseDelta, int waitingDelta) {
    poolOpen_ += openDelta;
    poolInUse_ += inUseDelta;
    poolWaiting_ += waitingDelta;
}

void Metrics::NoticeLag(double milliseconds) {
    std::lock_guard lock(mutex_);
    // A negative lag counts as 0, which lands in every bucket and keeps the sum from going down.
    noticeLag_.Observe(milliseconds < 0 ? 0 : milliseconds / 1000);
}

void Metrics::PasswordChecks(int delta) { passwordChecks_ += delta; }

void Metrics::PasswordCheckRefused() {
    std::lock_guard lock(mutex_);
    ++passwordChecksRefused_;
}

void Metrics::SignInRefused(std::string_view cause) {
    std::lock_guard lock(mutex_);
    ++signInsRefused_[std::string(cause)];
}

std::string Metrics::Text(const MetricsSnapshot& now) const {
    std::string out;
    // The le label joins the others after a comma: labels of route="Ping" give
    // route="Ping",le="0.5". The histograms passed in are guarded by the mutex, so it must be held
    // by the time this is called.
    const auto histogram = [&](const std::string& name, const std::string& labels, const Histogram& h) {
        const std::string comma = labels.empty() ? "" : labels + ",";
        for (std::size_t i = 0; i < kBuckets.size(); ++i) {
            Sample(out, name + "_bucket", comma + "le=\"" + Number(kBuckets[i]) + "\"", static_cast<double>(h.counts[i]));
        }
        Sample(out, name + "_bucket", comma + "le=\"+Inf\"", static_cast<double>(h.count));
        Sample(out, name + "_sum", labels, h.sum);
        Sample(out, name + "_count", labels, static_cast<double>(h.count));
    };
    Head(out, "plexaro_ready", "gauge", "1 while the instance takes connections and its database answers");
    Sample(out, "plexaro_ready", "", now.ready ? 1 : 0);
    Head(out, "plexaro_connections", "gauge", "Connections open, by whether they have signed in");
    Sample(out, "plexaro_connections", "state=\"signed-in\"", static_cast<double>(now.signedIn));
    // Derived: 10 connections with 4 signed in give 6. The subtraction is unsigned, so signedIn
    // must not exceed connections.
    Sample(out, "plexaro_connections", "state=\"not-signed-in\"", static_cast<double>(now.connections - now.signedIn));
    Head(out, "plexaro_output_queued_bytes", "gauge", "Bytes of frames queued for peers");
    Sample(out, "plexaro_output_queued_bytes", "", static_cast<double>(now.queuedBytes));
    Head(out, "plexaro_log_lines_dropped_total", "counter", "Log lines dropped because the log could not keep up");
    Sample(out, "plexaro_log_lines_dropped_total", "", static_cast<double>(now.logLinesDropped));
    Head(out, "plexaro_db_pool_connections", "gauge", "Database connections of the pool, by state");
    // Read once, so in-use and idle come from the same inUse and add up to open: 8 open and 3 in
    // use leave 5 idle.
    const long long open = poolOpen_, inUse = poolInUse_;
    Sample(out, "plexaro_db_pool_connections", "state=\"in-use\"", static_cast<double>(inUse));
    Sample(out, "plexaro_db_pool_connections", "state=\"idle\"", static_cast<double>(open - inUse));
    Head(out, "plexaro_db_pool_waiting", "gauge", "Transactions waiting for a database connection");
    Sample(out, "plexaro_db_pool_waiting", "", static_cast<double>(poolWaiting_.load()));
    Head(out, "plexaro_password_checks", "gauge", "Password checks waiting or running");
    Sample(out, "plexaro_password_checks", "", static_cast<double>(passwordChecks_.load()));

    // Held from here to the return; the figures above are atomics or the caller's copy. Calls that
    // count under the mutex wait meanwhile.
    std::lock_guard lock(mutex_);
    Head(out, "plexaro_connections_refused_total", "counter", "Connections turned away at once or let go for a newcomer, by cause");
    // Fixed causes are listed so that each shows 0 before its first event; a new cause passed to
    // Refused appears only once it is added here.
    for (const char* cause :
         {"capacity", "not-signed-in", "not-signed-in-per-address", "closed-at-once", "evicted-silent"}) {
        const auto found = refused_.find(cause);
        Sample(out, "plexaro_connections_refused_total", std::string("cause=\"") + cause + "\"",
               static_cast<double>(found == refused_.end() ? 0 : found->second));
    }
    Head(out, "plexaro_requests_total", "counter", "Requests answered, by route and outcome (ok or the error code)");
    // Unlike the fixed causes, these series first appear with their first count.
    for (const auto& [key, count] : requests_) {
        Sample(out, "plexaro_requests_total", "route=\"" + key.first + "\",code=\"" + key.second + "\"",
               static_cast<double>(count));
    }
    Head(out, "plexaro_request_duration_seconds", "histogram", "Time from a request's arrival to its closing frame");
    for (const auto& [route, h] : latency_) histogram("plexaro_request_duration_seconds", "route=\"" + route + "\"", h);
    Head(out, "plexaro_busy_answers_total", "counter", "Requests answered busy (the database or the sign-in checks were too busy)");
    Sample(out, "plexaro_busy_answers_total", "", static_cast<double>(busy_));
    Head(out, "plexaro_db_transactions_total", "counter", "Database transactions, by kind and how they ended");
    for (const auto& [key, count] : transactions_) {
        Sample(out, "plexaro_db_transactions_total", "mode=\"" + key.first + "\",outcome=\"" + key.second + "\"",
               static_cast<double>(count));
    }
    Head(out, "plexaro_db_retries_total", "counter", "Transactions run again after a conflict with another's change");
    Sample(out, "plexaro_db_retries_total", "", static_cast<double>(retries_));
    Head(out, "plexaro_password_checks_refused_total", "counter", "Sign-ins answered busy because too many password checks wait");
    Sample(out, "plexaro_password_checks_refused_total", "", static_cast<double>(passwordChecksRefused_));
    Head(out, "plexaro_sign_ins_refused_total", "counter", "Sign-ins not checked because of earlier failures, by cause");
    // The same rule as for refused connections: a cause outside this list is counted but not
    // shown.
    for (const char* cause : {"throttled", "locked"}) {
        const auto found = signInsRefused_.find(cause);
        Sample(out, "plexaro_sign_ins_refused_total", std::string("cause=\"") + cause + "\"",
               static_cast<double>(found == signInsRefused_.end() ? 0 : found->second));
    }
    Head(out, "plexaro_notice_lag_seconds", "histogram", "Time from another instance's change to its notice's arrival here");
    histogram("plexaro_notice_lag_seconds", "", noticeLag_);
    return out;
}

}  // namespace plexaro::server
