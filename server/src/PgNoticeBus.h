// The notice bus of server instances on one PostgreSQL database: what one instance publishes goes
// out with NOTIFY on one channel, and every instance LISTENs on it on a connection of its own.
// A NOTIFY carries at most 8000 bytes: what one change caused is split into as many as it
// takes, sent in one transaction so that they arrive together and in order, and put together
// again by the listeners. A server's changes send theirs inside their own transaction
// (Payloads, SentWithChanges, PgStore::AnnounceWith); anyone else's Publish queues them for a
// thread of the bus's own, so that a slow or stalled connection never holds up the caller. A
// listener whose connection was lost connects again and listens again, then tells its members
// that notices may have been missed (kMissedNotices).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Log.h"
#include "NoticeBus.h"
#include "Pg.h"

namespace plexaro::server {

// The channel the buses listen on.
inline constexpr const char* kPgNoticeChannel = "plexaro_notices";

// What a listener that was away tells every signed-in connection of its instance once it
// listens again: notices may have been missed meanwhile, so everything is read afresh. (The
// empty account stands for every account.)
inline constexpr const char* kMissedNotices = R"({"Content":"GroupsChanged","GroupID":"0","Change":"missed"})";

class PgNoticeBus final : public NoticeBus {
public:
    // Connects and listens before it returns (throws pg::Error when the database cannot be had).
    PgNoticeBus(std::string conninfo, std::optional<std::string> password, Log& log);
    ~PgNoticeBus() override;
    PgNoticeBus(const PgNoticeBus&) = delete;
    PgNoticeBus& operator=(const PgNoticeBus&) = delete;

    // The NOTIFY payloads that carry notices (PgStore sends them inside the change's
    // transaction).
    std::vector<std::string> Payloads(const Notices& notices);
    // From now on Publish delivers to this process's members only: the store has sent the
    // notices to the other instances with each change's commit (PgStore::AnnounceWith).
    void SentWithChanges();

    int Join(Sink sink) override;
    void Leave(int member) override;
    void Publish(int from, const Notices& notices) override;

    // How many times the listener has started listening (1 once made, more after reconnections);
    // waits until that is more than after, at most timeout.
    std::uint64_t WaitListening(std::uint64_t after, std::chrono::milliseconds timeout);

private:
    void Run();
    void Send();  // the sending thread
    bool SendOne(const std::vector<std::string>& payloads);  // false when it could not
    bool ListenOnce();  // false when stopping
    void Arrived(const std::string& payload);
    bool Pause(std::chrono::milliseconds time);  // false when stopping

    const std::string conninfo_;
    std::optional<std::string> password_;
    Log& log_;
    const std::string instance_;  // tells this process's own notifications from others'
    LocalNoticeBus local_;  // the members in this process
    std::mutex publishMutex_;
    std::condition_variable published_;
    // Publications not yet sent, each its payloads, oldest first (under publishMutex_).
    std::deque<std::vector<std::string>> outgoing_;
    std::uint64_t sequence_ = 0;  // under publishMutex_
    std::uint64_t dropped_ = 0;   // under publishMutex_: not queued, the queue being full
    bool sending_ = true;         // under publishMutex_; false: the sender ends
    std::atomic<bool> withChanges_{false};
    std::unique_ptr<pg::Connection> publisher_;  // the sender's
    // Parts of a publication still coming, by sender and sequence (listener thread only).
    std::map<std::string, std::string> partial_;
    std::mutex stateMutex_;
    std::condition_variable stateChanged_;
    std::uint64_t listens_ = 0;
    bool stopping_ = false;
    int wake_[2] = {-1, -1};
    std::unique_ptr<pg::Connection> listener_;  // made in the constructor, then the thread's
    std::thread thread_;
    std::thread sender_;
};

}  // namespace plexaro::server
