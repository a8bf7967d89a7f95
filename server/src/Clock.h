// The server's clock and its times as texts. Times are kept in UTC (Timestamp); the protocol
// shows them as "YYYY-MM-DD HH:MM:SS" in the server's local time.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Store.h"

namespace plexaro::server {

using Clock = std::function<Timestamp()>;

// The system's clock, to the second.
Timestamp SystemNow();

// "YYYY-MM-DD HH:MM:SS" in local time.
std::string LocalTimeText(Timestamp when);

// The moment a local "YYYY-MM-DD HH:MM:SS" names; nullopt when the text is not of that form or
// names no time. (A local time that a change of clocks skips is taken as the moment after.)
std::optional<Timestamp> ParseLocalTime(std::string_view text);

// The first moment of a local day.
Timestamp LocalMidnight(std::chrono::year_month_day day);

}  // namespace plexaro::server
