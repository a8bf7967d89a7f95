// The request log: one line per request (time, account, action, result, time taken). It never
// carries a password.
#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace plexaro::server {

class Log {
public:
    // out: where lines go (std::cerr in the program); null logs nothing.
    explicit Log(std::ostream* out);
    // sink: receives each line (with its line feed), one call at a time.
    explicit Log(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {}
    void Request(std::string_view account, std::string_view action, std::string_view result, double milliseconds,
                 std::string_view detail = {});
    // A line of its own (start, stop, a failure outside any request).
    void Note(std::string_view text);

private:
    void Write(const std::string& line);

    std::mutex mutex_;
    std::function<void(const std::string&)> sink_;
};

}  // namespace plexaro::server
