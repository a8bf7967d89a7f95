/*
 * Converts between timestamps in whole seconds and the local calendar, relying on the C library
 * for the time zone and its clock changes. Parsing goes through three stages, the shape of the
 * text, its digits and the calendar, and only then reaches FromLocal, which LocalMidnight uses as
 * well.
 */
#include "Clock.h"

#include <ctime>

namespace plexaro::server {
namespace {

// std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
Timestamp FromLocal(int year, unsigned month, unsigned day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = static_cast<int>(month) - 1;
    local.tm_mday = static_cast<int>(day);
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;  // as the day has it
    return Timestamp(std::chrono::seconds(mktime(&local)));
}

// The caller must make sure that at + count lies within text; ParseLocalTime does so by its length
// check. Signs and spaces are refused.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

Timestamp SystemNow() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

std::string LocalTimeText(Timestamp when) {
    const std::time_t seconds = static_cast<std::time_t>(when.time_since_epoch().count());
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, length);
}

std::optional<Timestamp> ParseLocalTime(std::string_view text) {
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(text, 0, 4, year) || !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day) ||
        !Digits(text, 11, 2, hour) || !Digits(text, 14, 2, minute) || !Digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    // mktime would roll an impossible date over, 2023-02-29 into March 1, so it is refused here
    // first. A leap second, 60, is refused too.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    return FromLocal(year, static_cast<unsigned>(month), static_cast<unsigned>(day), hour, minute, second);
}

Timestamp LocalMidnight(std::chrono::year_month_day day) {
    return FromLocal(static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()), 0, 0, 0);
}

}  // namespace plexaro::server
