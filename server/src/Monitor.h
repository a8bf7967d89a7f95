// The monitoring listener, apart from the hosts' port: HTTP (cpp-httplib) with
//   /metrics  the figures of Metrics.h in Prometheus' text format;
//   /healthz  200 while the process serves HTTP at all (alive);
//   /readyz   200 "ready" once the database is open and migrated, the server takes connections
//             and the database answers a read within a couple of seconds; otherwise 503 with
//             the reason ("opening the database", "stopping", "database: ..."): a balancer
//             sends hosts elsewhere.
// It starts before the database is opened (a long migration is alive but not ready) and is
// told of the store and the server as they come and go.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Log.h"
#include "Server.h"
#include "Store.h"

namespace httplib {
class Server;
}

namespace plexaro::server {

class Monitor {
public:
    // Binds at once (throws std::runtime_error when the address cannot be had); port 0 picks one.
    Monitor(const std::string& address, std::uint16_t port, const Log& log);
    // Stops answering; waits for a database check under way.
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    std::uint16_t Port() const { return port_; }
    // What readiness asks: nullptr while there is none (not yet, or no more). Both must be
    // taken back (nullptr) before they go.
    void SetStore(Store* store);
    void SetServer(Server* server);

private:
    struct Verdict {
        bool ready = false;
        std::string reason;
    };
    Verdict Readiness();
    // A read on the store, on the checker's thread; what it said, or nullopt when it did not end
    // within the bound (the store's own time-outs end it later).
    std::optional<std::string> CheckDatabase();
    void RunChecker();

    const Log& log_;
    std::unique_ptr<httplib::Server> http_;
    std::thread listener_;
    std::uint16_t port_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    Store* store_ = nullptr;
    Server* server_ = nullptr;
    std::uint64_t asked_ = 0;     // checks asked for
    std::uint64_t answered_ = 0;  // checks done
    std::string lastCheck_;       // "" when the database answered
    bool checking_ = false;
    bool ending_ = false;
    std::thread checker_;
};

}  // namespace plexaro::server
