#include "Log.h"

#include <cstdio>
#include <string>

#include "Clock.h"

namespace plexaro::server {
namespace {

// Texts from a request are logged on one line and at bounded length.
std::string Clean(std::string_view text) {
    constexpr std::size_t kMax = 80;
    std::string out;
    for (const char c : text.substr(0, kMax)) out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
    if (text.size() > kMax) out.append("...");
    return out;
}

}  // namespace

Log::Log(std::ostream* out) {
    if (out) sink_ = [out](const std::string& line) { *out << line << std::flush; };
}

void Log::Write(const std::string& line) {
    if (!sink_) return;
    std::lock_guard lock(mutex_);
    sink_(line);
}

void Log::Request(std::string_view account, std::string_view action, std::string_view result, double milliseconds,
                  std::string_view detail) {
    if (!sink_) return;
    char took[32];
    std::snprintf(took, sizeof took, "%.1fms", milliseconds);
    std::string line = LocalTimeText(SystemNow());
    line.append(" ").append(account.empty() ? "-" : Clean(account));
    line.append(" ").append(action.empty() ? "-" : Clean(action));
    line.append(" ").append(result).append(" ").append(took);
    if (!detail.empty()) line.append(" (").append(Clean(detail)).append(")");
    line.push_back('\n');
    Write(line);
}

void Log::Note(std::string_view text) {
    if (!sink_) return;
    std::string line = LocalTimeText(SystemNow());
    line.append(" ").append(text).push_back('\n');
    Write(line);
}

}  // namespace plexaro::server
