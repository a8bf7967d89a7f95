/*
 * Builds one text line for a request or a note and hands it to a bounded queue, which a single
 * detached thread empties into a descriptor or a callback. Callers and the writer share one state
 * under one mutex, and one condition variable serves both directions: new work for the writer,
 * finished work for the closing log. The mutex is let go during the output itself, so a slow
 * reader delays the writer and not the callers. Lines lost to a full queue or a failed write are
 * counted, and the writer reports new losses ahead of the next line.
 */
#include "Log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "Clock.h"
#include "Metrics.h"

namespace plexaro::server {
namespace {

// Code points that would break the line or change how the rest of it reads.
bool Escaped(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0x061c || c == 0x200e ||
           c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// The length of the UTF-8 sequence at text[at] and its code point; 0 when it is not one.
std::size_t Decode(std::string_view text, std::size_t at, char32_t& c) {
    // Bytes are read as unsigned: a plain char may be signed, and 0xC3 would then be negative and
    // miss its range.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    std::size_t length = 0;
    if (first < 0x80) {
        c = first;
        return 1;
    } else if (first >= 0xc2 && first <= 0xdf) {
        length = 2;
        c = first & 0x1f;
    } else if (first >= 0xe0 && first <= 0xef) {
        length = 3;
        c = first & 0x0f;
    } else if (first >= 0xf0 && first <= 0xf4) {
        length = 4;
        c = first & 0x07;
    } else {
        // Lands here for continuation bytes (0x80 to 0xBF), for 0xC0 and 0xC1, which could start
        // only overlong forms, and for 0xF5 up, past U+10FFFF.
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 80 A8 starts as 0x02, becomes 0x80, then
        // 0x2028, the line separator.
        c = (c << 6) | (byte(at + i) & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10ffff)) || (c >= 0xd800 && c <= 0xdfff)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string LogText(std::string_view text, std::size_t maxBytes) {
    std::string out;
    std::size_t at = 0;
    char escape[16];
    while (at < text.size()) {
        char32_t c = 0;
        const std::size_t length = Decode(text, at, c);
        // The bound counts bytes of the input, not of the escaped output: with maxBytes 4, three
        // letters and a two-byte character stop after the letters, as 3 + 2 > 4.
        if (at + (length ? length : 1) > maxBytes) break;
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[at]));
            out.append(escape);
            ++at;
            continue;
        }
        if (c == '\\') {
            out.append("\\\\");
        } else if (Escaped(c)) {
            std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(c));
            out.append(escape);
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    if (at < text.size()) out.append("...");
    return out;
}

struct Log::Shared {
    std::function<void(const std::string&)> sink;
    int fd = -1;      // the writer's alone, once it runs
    int nextFd = -1;  // Reopen's, taken by the writer between two lines
    bool silent = false;  // no descriptor and no sink: nothing is logged
    std::size_t maxQueued = kDefaultMaxQueued;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> queue;
    std::uint64_t dropped = 0;
    std::uint64_t droppedReported = 0;
    bool writing = false;
    bool ending = false;

    // false when the descriptor refused the line (the reader went away, the disk is full).
    bool Write(const std::string& line) {
        if (sink) {
            sink(line);
            return true;
        }
        std::size_t written = 0;
        while (written < line.size()) {
            const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
            // An interrupted call wrote nothing and is tried again; a short write goes on from
            // where it stopped.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            written += static_cast<std::size_t>(n);
        }
        return true;
    }

    void Run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return !queue.empty() || ending || nextFd >= 0; });
            if (nextFd >= 0) {
                // Swapped between lines, so no line is split over two files; standard error is
                // never closed.
                if (fd >= 0 && fd != STDERR_FILENO) ::close(fd);
                fd = nextFd;
                nextFd = -1;
            }
            if (queue.empty()) {
                // Ending is honoured only with an empty queue, so lines queued before it are still
                // written.
                if (ending) return;
                continue;
            }
            std::string line = std::move(queue.front());
            queue.pop_front();
            // With 7 dropped and 4 already reported, the line says 3.
            const std::uint64_t lost = dropped - droppedReported;
            droppedReported = dropped;
            // Tells the destructor that a line already off the queue is still on its way out.
            writing = true;
            lock.unlock();
            if (lost > 0) {
                Write(LocalTimeText(SystemNow()) + " " + std::to_string(lost) + " log lines were dropped (the log could not keep up)\n");
            }
            const bool ok = Write(line);
            lock.lock();
            writing = false;
            // Counted after droppedReported was set, so this loss is reported before the next
            // line.
            if (!ok) ++dropped;
            changed.notify_all();
        }
    }
};

Log::Log(int fd, std::size_t maxQueued) : shared_(std::make_shared<Shared>()) {
    shared_->fd = fd;
    shared_->silent = fd < 0;
    shared_->maxQueued = maxQueued;
    // Without a descriptor no thread starts, and Enqueue returns before the queue is touched.
    if (fd >= 0) std::thread([shared = shared_] { shared->Run(); }).detach();
}

Log::Log(std::function<void(const std::string&)> sink, std::size_t maxQueued) : shared_(std::make_shared<Shared>()) {
    shared_->sink = std::move(sink);
    shared_->maxQueued = maxQueued;
    std::thread([shared = shared_] { shared->Run(); }).detach();
}

Log::~Log() {
    std::unique_lock lock(shared_->mutex);
    shared_->ending = true;
    shared_->changed.notify_all();
    // The writer holds the shared state itself, so a writer stuck on a reader that never reads
    // is left behind safely; the process ends without it.
    shared_->changed.wait_for(lock, std::chrono::seconds(2),
                              [&] { return shared_->queue.empty() && !shared_->writing; });
}

std::uint64_t Log::Dropped() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->dropped;
}

void Log::Enqueue(std::string line) {
    if (shared_->silent) return;
    std::lock_guard lock(shared_->mutex);
    // When full, the new line is lost and the older ones keep their place.
    if (shared_->queue.size() >= shared_->maxQueued) {
        ++shared_->dropped;
        return;
    }
    shared_->queue.push_back(std::move(line));
    shared_->changed.notify_all();
}

void Log::Request(std::string_view account, std::string_view action, std::string_view result, double milliseconds,
                  std::string_view detail, bool delivered) {
    // Counted even when the log is silent.
    Metrics::Get().Request(action, result, milliseconds);
    char took[32];
    std::snprintf(took, sizeof took, "%.1fms", milliseconds);
    std::string line = LocalTimeText(SystemNow());
    line.append(" ").append(account.empty() ? "-" : LogText(account));
    line.append(" ").append(action.empty() ? "-" : LogText(action));
    line.append(" ").append(result).append(" ").append(took);
    if (!detail.empty()) line.append(" (").append(LogText(detail)).append(")");
    if (!delivered) line.append(" undelivered");
    line.push_back('\n');
    Enqueue(std::move(line));
}

void Log::Reopen(int fd) {
    {
        std::lock_guard lock(shared_->mutex);
        // A descriptor still waiting here was never taken by the writer, so nobody else would
        // close it.
        if (shared_->nextFd >= 0) ::close(shared_->nextFd);
        shared_->nextFd = fd;
    }
    shared_->changed.notify_all();
}

void Log::Note(std::string_view text) {
    std::string line = LocalTimeText(SystemNow());
    line.append(" ").append(text).push_back('\n');
    Enqueue(std::move(line));
}

}  // namespace plexaro::server
