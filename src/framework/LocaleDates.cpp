#include "framework/LocaleDates.h"

#include <cwctype>
#include <utility>

namespace fw {
namespace {

std::wstring FormatDate(const SYSTEMTIME& date, DWORD flags, const wchar_t* picture) {
    wchar_t text[96] = {};
    const int length = GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, flags, &date, picture, text, 96, nullptr);
    return length > 0 ? std::wstring(text) : std::wstring();
}

}  // namespace

// The year's run of 'y' goes with what joins it to the rest: after it, the separators and the
// quoted literals up to the next field (a literal right after the year is the year's own word:
// "yyyy'年'M'月'd'日'" gives "M'月'd'日'"); when no field follows, the separators before it
// instead ("M/d/yyyy" gives "M/d", "dd.MM.yyyy' г.'" gives "dd.MM").
std::wstring MonthDayPicture(std::wstring_view picture) {
    size_t start = std::wstring_view::npos, end = 0;
    bool quoted = false;
    for (size_t i = 0; i < picture.size(); ++i) {
        if (picture[i] == L'\'') quoted = !quoted;
        if (quoted || picture[i] != L'y') continue;
        start = i;
        end = i;
        while (end < picture.size() && picture[end] == L'y') ++end;
        break;
    }
    if (start == std::wstring_view::npos) return std::wstring(picture);
    auto isField = [](wchar_t c) { return std::iswalpha(c) != 0; };
    size_t after = end;
    while (after < picture.size() && !isField(picture[after])) {
        if (picture[after] == L'\'') {
            const size_t close = picture.find(L'\'', after + 1);
            after = close == std::wstring_view::npos ? picture.size() : close + 1;
        } else {
            ++after;
        }
    }
    if (after < picture.size()) {
        end = after;
    } else {
        end = picture.size();
        while (start > 0 && !isField(picture[start - 1]) && picture[start - 1] != L'\'') --start;
    }
    return std::wstring(picture.substr(0, start)) + std::wstring(picture.substr(end));
}

std::wstring ShortDateText(const SYSTEMTIME& date) { return FormatDate(date, DATE_SHORTDATE, nullptr); }

std::wstring MonthDayText(const SYSTEMTIME& date) { return MonthDayFormat().Text(date); }

void MonthDayFormat::Reload() {
    m_picture.clear();
    wchar_t picture[80] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SSHORTDATE, picture, 80) <= 0) return;
    std::wstring monthDay = MonthDayPicture(picture);
    if (monthDay.find(L'M') != std::wstring::npos && monthDay.find(L'd') != std::wstring::npos)
        m_picture = std::move(monthDay);
}

std::wstring MonthDayFormat::Text(const SYSTEMTIME& date) const {
    if (m_picture.empty()) return ShortDateText(date);
    const std::wstring text = FormatDate(date, 0, m_picture.c_str());
    return text.empty() ? ShortDateText(date) : text;
}

std::wstring TimeText(const SYSTEMTIME& time) {
    wchar_t text[64] = {};
    const int length = GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, text, 64);
    return length > 0 ? std::wstring(text) : std::wstring();
}

}  // namespace fw
