// A message's publication time ("SubTime") as the board shows it. Its form is the server's: where
// it begins with a date written "%Y-%m-%d" (one or two digits for month and day), optionally
// followed by " %H:%M" or " %H:%M:%S", the board shows it in the user's locale; any other text
// is shown as it came.
#pragma once

#include <string>
#include <string_view>

#include "framework/LocaleDates.h"

namespace infoshare {

// The list's "时 间" column: the month and day in the locale's order ("12/24"); for a time of
// another form, the five characters from its sixth on.
std::wstring ShortTimeText(const std::wstring& time);
// The same with the locale's month-and-day picture as a window keeps it.
std::wstring ShortTimeText(std::wstring_view time, const fw::MonthDayFormat& format);
// The details pane: the locale's short date, then the time of day without seconds when there
// is one ("12/24/2026 9:30 AM" in en-US, "2026/12/24 09:30" in zh-CN).
std::wstring FullTimeText(const std::wstring& time);

}  // namespace infoshare
