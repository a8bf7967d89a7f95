// The notice bus of a server on a SQLite file, whose changes from elsewhere come only from the
// administration commands (another process, with no connection to the server): they queue
// their changes' notices in the database (StoreTx::QueueNotices) in the change's transaction,
// and the bus reads what was queued after it started, every interval, and hands it to its
// members. Members in this process hear each other as on a LocalNoticeBus.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "Log.h"
#include "NoticeBus.h"
#include "Store.h"

namespace plexaro::server {

class QueuedNoticeBus final : public NoticeBus {
public:
    // Notices queued before now are not delivered.
    QueuedNoticeBus(Store& store, Log& log, std::chrono::milliseconds interval = std::chrono::milliseconds(500));
    ~QueuedNoticeBus() override;
    QueuedNoticeBus(const QueuedNoticeBus&) = delete;
    QueuedNoticeBus& operator=(const QueuedNoticeBus&) = delete;

    int Join(Sink sink) override;
    void Leave(int member) override;
    void Publish(int from, const Notices& notices) override;

private:
    void Run();
    std::int64_t ReadAfter(std::int64_t after);  // delivers what came; returns the last id read

    Store& store_;
    Log& log_;
    const std::chrono::milliseconds interval_;
    LocalNoticeBus local_;
    std::int64_t last_ = 0;  // the poller's thread only, after the constructor
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace plexaro::server
