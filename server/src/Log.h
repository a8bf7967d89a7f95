// The request log: one line per request (time, account, action, result, time taken), each also
// counted in the metrics (Metrics.h). It never
// carries a password. Lines are queued and written by a thread of the log's own, so a slow,
// stuck or vanished reader never holds up a request: past the queue's bound lines are dropped,
// and how many is written once the log can take lines again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace plexaro::server {

// A text from a request as the log shows it: at most maxBytes of it, cut between characters
// (then "..."), with control characters, line and paragraph separators and bidirectional
// controls escaped as \u{XXXX}, a byte that is not UTF-8 as \xXX, and a backslash as \\.
std::string LogText(std::string_view text, std::size_t maxBytes = 80);

class Log {
public:
    static constexpr std::size_t kDefaultMaxQueued = 10000;

    // Lines go to the file descriptor (standard error, a log file); -1 logs nothing. The
    // descriptor stays open after the log.
    explicit Log(int fd, std::size_t maxQueued = kDefaultMaxQueued);
    // sink receives each line (with its line feed) on the log's thread, one call at a time.
    explicit Log(std::function<void(const std::string&)> sink, std::size_t maxQueued = kDefaultMaxQueued);
    // Writes what is queued, waiting for the writer at most a couple of seconds (a reader that
    // does not read cannot hold up the program's end).
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // delivered: false when the reply could not be sent (the connection went first).
    void Request(std::string_view account, std::string_view action, std::string_view result, double milliseconds,
                 std::string_view detail = {}, bool delivered = true);
    // A line of its own (start, stop, a failure outside any request).
    void Note(std::string_view text);
    // Lines from now on go to fd (the log file opened anew after logrotate moved it); the log
    // closes the descriptor that fd replaces, once no line is being written to it.
    void Reopen(int fd);
    // Lines dropped so far because the queue was full or the descriptor refused them.
    std::uint64_t Dropped() const;

private:
    struct Shared;
    void Enqueue(std::string line);

    std::shared_ptr<Shared> shared_;
};

}  // namespace plexaro::server
