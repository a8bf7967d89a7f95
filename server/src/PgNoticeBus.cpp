#include "PgNoticeBus.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <stdexcept>
#include <vector>

#include <libpq-fe.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "Metrics.h"

namespace plexaro::server {

namespace {

// Milliseconds since 1970 by the system's clock (the instances' clocks are kept in step).
long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

constexpr const char* kChannel = kPgNoticeChannel;
// PostgreSQL takes payloads shorter than 8000 bytes; the part's header comes out of this too.
constexpr std::size_t kMostPayload = 7900;
// Between attempts to reach the database again: from the first to the longest, doubling.
constexpr auto kFirstRetry = std::chrono::milliseconds(50);
constexpr auto kLongestRetry = std::chrono::milliseconds(2000);
// Publications waiting to be sent at most (more are dropped, and counted in the log), and how
// long one send may wait for the database before its connection is given up for a fresh one.
constexpr std::size_t kMostOutgoing = 10000;
constexpr auto kSendBound = std::chrono::seconds(10);

// Eight random bytes as 16 hex digits. The text has no space, which Arrived relies on when it
// splits the header.
std::string NewInstance() {
    unsigned char bytes[8];
    randombytes_buf(bytes, sizeof bytes);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text.push_back(hex[byte >> 4]);
        text.push_back(hex[byte & 15]);
    }
    return text;
}

// body cut into pieces of at most size bytes, never inside a UTF-8 sequence (a payload is text
// in the database's encoding).
std::vector<std::string> Pieces(const std::string& body, std::size_t size) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (at < body.size()) {
        // With size 4 and the five bytes of "abcé", the cut at 4 would fall on the second byte of
        // "é", so end moves back to 3 and the pieces are "abc" and "é". size must be at least 4,
        // the longest UTF-8 sequence, or end could fall back to at and the loop would not advance.
        std::size_t end = std::min(body.size(), at + size);
        if (end < body.size()) {
            while (end > at && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
        }
        pieces.push_back(body.substr(at, end - at));
        at = end;
    }
    // Even an empty body yields one piece, so there is a last part for the receiver to complete
    // on.
    if (pieces.empty()) pieces.emplace_back();
    return pieces;
}

}  // namespace

PgNoticeBus::PgNoticeBus(std::string conninfo, std::optional<std::string> password, Log& log)
    : conninfo_(std::move(conninfo)), password_(std::move(password)), log_(log), instance_(NewInstance()) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
    // The first connection and its LISTEN here, so that a database out of reach stops the start
    // and nothing published after the constructor is missed.
    listener_ = std::make_unique<pg::Connection>(conninfo_, password_);
    listener_->Execute("SET application_name = 'plexaro notices in'; LISTEN plexaro_notices");
    listens_ = 1;
    thread_ = std::thread([this] { Run(); });
    sender_ = std::thread([this] { Send(); });
}

PgNoticeBus::~PgNoticeBus() {
    {
        std::lock_guard lock(stateMutex_);
        stopping_ = true;
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(wake_[1], &byte, 1);
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard lock(publishMutex_);
        sending_ = false;
    }
    published_.notify_all();
    if (sender_.joinable()) sender_.join();
    close(wake_[0]);
    close(wake_[1]);
    if (password_) sodium_memzero(password_->data(), password_->size());
}

int PgNoticeBus::Join(Sink sink) { return local_.Join(std::move(sink)); }

void PgNoticeBus::Leave(int member) { local_.Leave(member); }

std::vector<std::string> PgNoticeBus::Payloads(const Notices& notices) {
    nlohmann::json body = nlohmann::json::array();
    for (const auto& [account, frame] : notices) body.push_back({account, frame});
    const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard lock(publishMutex_);
    // The sequence carries the sending time ("17@1767225600123"), from which the receivers
    // measure the notice path's lag; to a receiver that does not read it, it is only a key.
    const std::string head = instance_ + " " + std::to_string(++sequence_) + "@" + std::to_string(NowMs()) + " ";
    const std::vector<std::string> pieces = Pieces(text, kMostPayload - head.size() - 24);
    std::vector<std::string> payloads;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        payloads.push_back(head + std::to_string(i + 1) + " " + std::to_string(pieces.size()) + " " + pieces[i]);
    }
    return payloads;
}

void PgNoticeBus::SentWithChanges() { withChanges_ = true; }

void PgNoticeBus::Publish(int from, const Notices& notices) {
    if (notices.empty()) return;
    local_.Publish(from, notices);
    if (withChanges_) return;
    std::vector<std::string> payloads = Payloads(notices);
    {
        std::lock_guard lock(publishMutex_);
        if (outgoing_.size() >= kMostOutgoing) {
            ++dropped_;
            return;
        }
        outgoing_.push_back(std::move(payloads));
    }
    published_.notify_one();
}

void PgNoticeBus::Send() {
    for (;;) {
        std::vector<std::string> payloads;
        std::uint64_t dropped = 0;
        {
            std::unique_lock lock(publishMutex_);
            published_.wait(lock, [this] { return !outgoing_.empty() || !sending_; });
            // What is queued still goes out when the bus ends (the last replies' notices).
            if (outgoing_.empty()) return;
            payloads = std::move(outgoing_.front());
            outgoing_.pop_front();
            std::swap(dropped, dropped_);
        }
        if (dropped > 0) {
            log_.Note(std::to_string(dropped) + " notices for the other instances were dropped: too many were waiting");
        }
        if (!SendOne(payloads)) {
            // At the end a database that does not take them is not waited for again and again.
            std::lock_guard lock(publishMutex_);
            if (!sending_) return;
        }
    }
}

bool PgNoticeBus::SendOne(const std::vector<std::string>& payloads) {
    // Once again on a fresh connection when the one there was had been lost.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            const auto deadline = pg::Clock::now() + kSendBound;
            if (!publisher_ || !publisher_->Usable()) {
                publisher_.reset();
                publisher_ = std::make_unique<pg::Connection>(conninfo_, password_, deadline);
                publisher_->SetDeadline(deadline);
                // A notice is no record: it need not wait for the disk.
                publisher_->Execute("SET synchronous_commit = off; SET application_name = 'plexaro notices out'");
            }
            publisher_->SetDeadline(deadline);
            if (payloads.size() == 1) {
                publisher_->Query("SELECT pg_notify($1, $2)", {pg::Param(std::string_view(kChannel)), pg::Param(payloads.front())});
                return true;
            }
            // The parts in one transaction: they arrive together, in order, or not at all.
            publisher_->Execute("BEGIN");
            for (const std::string& payload : payloads) {
                publisher_->Query("SELECT pg_notify($1, $2)", {pg::Param(std::string_view(kChannel)), pg::Param(payload)});
            }
            publisher_->Execute("COMMIT");
            return true;
        } catch (const pg::Error& failure) {
            if (publisher_ && publisher_->Usable()) {
                try {
                    publisher_->Execute("ROLLBACK");
                } catch (const pg::Error&) {
                    publisher_.reset();
                }
            }
            if (attempt == 1 || (publisher_ && publisher_->Usable())) {
                log_.Note("notices could not be sent to the other instances: " + std::string(failure.what()));
                return false;
            }
            publisher_.reset();
        }
    }
    return false;
}

std::uint64_t PgNoticeBus::WaitListening(std::uint64_t after, std::chrono::milliseconds timeout) {
    std::unique_lock lock(stateMutex_);
    // Returns on timeout as well, so the caller has to compare the result with after.
    stateChanged_.wait_for(lock, timeout, [&] { return listens_ > after; });
    return listens_;
}

bool PgNoticeBus::Pause(std::chrono::milliseconds time) {
    pollfd wake{wake_[0], POLLIN, 0};
    // Waiting on the pipe rather than sleeping lets the destructor cut the pause short. A timeout
    // (0) or an interrupted poll (-1) means carry on unless stopping_ is set.
    const int ready = poll(&wake, 1, static_cast<int>(time.count()));
    std::lock_guard lock(stateMutex_);
    return ready <= 0 && !stopping_;
}

void PgNoticeBus::Run() {
    auto retry = kFirstRetry;
    bool away = false;
    for (;;) {
        try {
            if (!listener_) {
                listener_ = std::make_unique<pg::Connection>(conninfo_, password_);
                listener_->Execute("SET application_name = 'plexaro notices in'; LISTEN plexaro_notices");
                {
                    std::lock_guard lock(stateMutex_);
                    ++listens_;
                    stateChanged_.notify_all();
                }
                // What was published while the listener was away is not coming: every signed-in
                // connection here is told to read afresh.
                local_.Publish(0, {Notice{"", kMissedNotices}});
            }
            if (away) log_.Note("listening for the other instances' notices again");
            away = false;
            retry = kFirstRetry;
            if (!ListenOnce()) return;
        } catch (const pg::Error& failure) {
            if (!away) log_.Note("cannot listen for the other instances' notices: " + std::string(failure.what()));
            away = true;
        }
        if (!away) {
            log_.Note("the connection that listens for the other instances' notices was lost; connecting again");
            away = true;
        }
        listener_.reset();
        partial_.clear();
        if (!Pause(retry)) return;
        retry = std::min(retry * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kLongestRetry));
    }
}

bool PgNoticeBus::ListenOnce() {
    pg_conn* conn = listener_->Native();
    for (;;) {
        pollfd ready[2] = {{PQsocket(conn), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        // Looked at before the database socket, so that a steady flow of notices cannot delay the
        // stop.
        if (ready[1].revents != 0) return false;
        if (PQconsumeInput(conn) == 0) return true;
        // One read may bring in several notices. They are drained before the next poll, which
        // reports new bytes on the socket but not what libpq has already buffered.
        while (PGnotify* notify = PQnotifies(conn)) {
            const std::string payload = notify->extra ? notify->extra : "";
            PQfreemem(notify);
            Arrived(payload);
        }
        if (PQstatus(conn) != CONNECTION_OK) return true;
    }
}

// "<instance> <sequence>@<sent, ms since 1970> <part> <parts> <piece>"
void PgNoticeBus::Arrived(const std::string& payload) {
    std::size_t at = 0;
    std::string fields[4];
    for (std::string& field : fields) {
        const std::size_t space = payload.find(' ', at);
        if (space == std::string::npos) return;
        field = payload.substr(at, space - at);
        at = space + 1;
    }
    if (fields[0] == instance_) return;  // delivered here when it was published
    const std::string key = fields[0] + " " + fields[1];
    std::string& body = partial_[key];
    body.append(payload, at, std::string::npos);
    if (fields[2] != fields[3]) return;
    const std::string whole = std::move(body);
    partial_.erase(key);
    if (const auto at = fields[1].find('@'); at != std::string::npos) {
        try {
            Metrics::Get().NoticeLag(static_cast<double>(NowMs() - std::stoll(fields[1].substr(at + 1))));
        } catch (const std::exception&) {
            // Not a time: no lag to count.
        }
    }
    Notices notices;
    try {
        const nlohmann::json parsed = nlohmann::json::parse(whole);
        for (const nlohmann::json& notice : parsed) {
            notices.emplace_back(notice.at(0).get<std::string>(), notice.at(1).get<std::string>());
        }
    } catch (const std::exception&) {
        log_.Note("a notice from another instance could not be read and was dropped");
        return;
    }
    local_.Publish(0, notices);
}

}  // namespace plexaro::server
