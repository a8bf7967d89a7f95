// Dates and times as the user's locale writes them (the platform's formats for the user's locale,
// LOCALE_NAME_USER_DEFAULT), for what the windows show. Requests never use these: their dates
// keep their fixed forms whatever the locale.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace fw {

// The locale's short date ("12/24/2026" in en-US, "2026/12/24" in zh-CN).
std::wstring ShortDateText(const SYSTEMTIME& date);
// The short date without its year, for narrow columns ("12/24" in en-US and zh-CN, "24.12" in
// de-DE): the locale's short-date picture with the year and its separator taken out.
std::wstring MonthDayText(const SYSTEMTIME& date);
// The picture MonthDayText writes with: a short-date picture (LOCALE_SSHORTDATE's form) without
// its year ("M/d/yyyy" gives "M/d", "yyyy'年'M'月'd'日'" gives "M'月'd'日'").
std::wstring MonthDayPicture(std::wstring_view shortDatePicture);
// The locale's time without seconds ("9:30 AM" in en-US, "09:30" in zh-CN).
std::wstring TimeText(const SYSTEMTIME& time);

// The month-and-day picture of MonthDayText read once, for a window that writes a date in every
// row of a long list: it keeps one and reads the locale again when the user's settings change
// (WM_SETTINGCHANGE).
class MonthDayFormat {
public:
    MonthDayFormat() { Reload(); }
    void Reload();
    // What MonthDayText gives for date, with the picture as last read.
    std::wstring Text(const SYSTEMTIME& date) const;

private:
    std::wstring m_picture;  // empty: the locale's whole short date instead
};

}  // namespace fw
