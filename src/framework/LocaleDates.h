// Dates and times as the user's locale writes them (the platform's formats for the user's locale,
// LOCALE_NAME_USER_DEFAULT), for what the windows show. Requests never use these: their dates
// keep their fixed forms whatever the locale.
#pragma once

#include <windows.h>

#include <string>

namespace fw {

// The locale's short date ("12/24/2026" in en-US, "2026/12/24" in zh-CN).
std::wstring ShortDateText(const SYSTEMTIME& date);
// The short date without its year, for narrow columns ("12/24" in en-US and zh-CN, "24.12" in
// de-DE): the locale's short-date picture with the year and its separator taken out.
std::wstring MonthDayText(const SYSTEMTIME& date);
// The locale's time without seconds ("9:30 AM" in en-US, "09:30" in zh-CN).
std::wstring TimeText(const SYSTEMTIME& time);

}  // namespace fw
