#include "QueuedNoticeBus.h"

#include <limits>

namespace plexaro::server {

QueuedNoticeBus::QueuedNoticeBus(Store& store, Log& log, std::chrono::milliseconds interval)
    : store_(store), log_(log), interval_(interval) {
    store_.Transact(Store::Mode::Read, [&](StoreTx& tx) {
        last_ = 0;
        // Only the last id is wanted; the queue holds a day of notices at most.
        for (const auto& [id, notice] : tx.QueuedNotices(0)) last_ = id;
    });
    thread_ = std::thread([this] { Run(); });
}

QueuedNoticeBus::~QueuedNoticeBus() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
}

int QueuedNoticeBus::Join(Sink sink) { return local_.Join(std::move(sink)); }

void QueuedNoticeBus::Leave(int member) { local_.Leave(member); }

void QueuedNoticeBus::Publish(int from, const Notices& notices) { local_.Publish(from, notices); }

std::int64_t QueuedNoticeBus::ReadAfter(std::int64_t after) {
    std::vector<std::pair<std::int64_t, Notice>> queued;
    store_.Transact(Store::Mode::Read, [&](StoreTx& tx) { queued = tx.QueuedNotices(after); });
    if (queued.empty()) return after;
    Notices notices;
    notices.reserve(queued.size());
    for (auto& [id, notice] : queued) notices.push_back(std::move(notice));
    // From no member: every member delivers them.
    local_.Publish(std::numeric_limits<int>::min(), notices);
    return queued.back().first;
}

void QueuedNoticeBus::Run() {
    std::unique_lock lock(mutex_);
    while (!stop_.wait_for(lock, interval_, [this] { return stopping_; })) {
        lock.unlock();
        try {
            last_ = ReadAfter(last_);
        } catch (const std::exception& failure) {
            // The next round tries again; what was queued stays until then.
            log_.Note(std::string("cannot read the queued notices: ") + failure.what());
        }
        lock.lock();
    }
}

}  // namespace plexaro::server
