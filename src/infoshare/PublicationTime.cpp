/*
 * Turns the server's publication time into the text of the board's list column and details pane.
 * One strict parser serves both: it accepts a text as a whole or not at all, so a half-readable
 * time never yields a half-right date. A refused text takes the fallback of the function that
 * asked.
 */
#include "infoshare/PublicationTime.h"

#include <windows.h>

#include <cwchar>
#include <optional>

#include "framework/LocaleDates.h"

namespace infoshare {
namespace {

struct Parsed {
    SYSTEMTIME time;
    // Tells a date alone from one with an explicit 00:00, since the hour and minute are 0 in both.
    bool hasTime;
};

// Reads 1 to maxDigits digits at text[at], moving at past them.
std::optional<int> Number(std::wstring_view text, size_t& at, size_t maxDigits) {
    // The digit limit also bounds the value: four digits give at most 9999, which fits the WORD
    // fields.
    int value = 0;
    size_t digits = 0;
    while (at < text.size() && digits < maxDigits && text[at] >= L'0' && text[at] <= L'9') {
        value = value * 10 + (text[at] - L'0');
        ++at;
        ++digits;
    }
    return digits ? std::optional<int>(value) : std::nullopt;
}

bool Expect(std::wstring_view text, size_t& at, wchar_t c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

std::optional<Parsed> Parse(std::wstring_view text) {
    size_t at = 0;
    const auto year = Number(text, at, 4);
    // The year needs exactly four digits: "26-1-5" stops at position 2 and is refused.
    if (!year || at != 4 || !Expect(text, at, L'-')) return std::nullopt;
    const auto month = Number(text, at, 2);
    if (!month || !Expect(text, at, L'-')) return std::nullopt;
    const auto day = Number(text, at, 2);
    if (!day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    Parsed parsed{};
    parsed.time.wYear = static_cast<WORD>(*year);
    parsed.time.wMonth = static_cast<WORD>(*month);
    parsed.time.wDay = static_cast<WORD>(*day);
    // The platform refuses a day the month does not have: such a text is shown as it came.
    FILETIME check{};
    // This also refuses years before 1601, where FILETIME begins.
    if (!SystemTimeToFileTime(&parsed.time, &check)) return std::nullopt;
    if (at == text.size()) return parsed;
    if (!Expect(text, at, L' ')) return std::nullopt;
    const auto hour = Number(text, at, 2);
    if (!hour || *hour > 23 || !Expect(text, at, L':')) return std::nullopt;
    const auto minute = Number(text, at, 2);
    if (!minute || *minute > 59) return std::nullopt;
    if (at < text.size()) {
        if (!Expect(text, at, L':')) return std::nullopt;
        const auto second = Number(text, at, 2);
        // Anything left after the seconds refuses the whole text, as in "2026-12-24 09:30:15.5".
        if (!second || *second > 59 || at != text.size()) return std::nullopt;
        parsed.time.wSecond = static_cast<WORD>(*second);
    }
    parsed.time.wHour = static_cast<WORD>(*hour);
    parsed.time.wMinute = static_cast<WORD>(*minute);
    parsed.hasTime = true;
    return parsed;
}

}  // namespace

std::wstring ShortTimeText(const std::wstring& time) { return ShortTimeText(time, fw::MonthDayFormat()); }

std::wstring ShortTimeText(std::wstring_view time, const fw::MonthDayFormat& format) {
    if (const auto parsed = Parse(time)) return format.Text(parsed->time);
    // "2026/12/24 09:30" fails at the first slash and gives "12/24"; five characters or fewer give
    // an empty text.
    return time.size() > 5 ? std::wstring(time.substr(5, 5)) : std::wstring();
}

std::wstring FullTimeText(const std::wstring& time) {
    const auto parsed = Parse(time);
    if (!parsed) return time;
    std::wstring text = fw::ShortDateText(parsed->time);
    if (parsed->hasTime) text += L" " + fw::TimeText(parsed->time);
    return text;
}

}  // namespace infoshare
