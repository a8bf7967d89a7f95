#include "framework/LocaleDates.h"

#include <cwctype>

namespace fw {
namespace {

std::wstring FormatDate(const SYSTEMTIME& date, DWORD flags, const wchar_t* picture) {
    wchar_t text[96] = {};
    const int length = GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, flags, &date, picture, text, 96, nullptr);
    return length > 0 ? std::wstring(text) : std::wstring();
}

// The picture without its year: the run of 'y' and the separator that joins it to the rest.
// Quoted literals are kept as they are.
std::wstring WithoutYear(const std::wstring& picture) {
    size_t start = std::wstring::npos, end = 0;
    bool quoted = false;
    for (size_t i = 0; i < picture.size(); ++i) {
        if (picture[i] == L'\'') quoted = !quoted;
        if (quoted || picture[i] != L'y') continue;
        start = i;
        end = i;
        while (end < picture.size() && picture[end] == L'y') ++end;
        break;
    }
    if (start == std::wstring::npos) return picture;
    auto isField = [](wchar_t c) { return std::iswalpha(c) != 0; };
    if (end < picture.size()) {
        // At the front or in the middle: the separator after it goes with it.
        while (end < picture.size() && !isField(picture[end]) && picture[end] != L'\'') ++end;
    } else {
        while (start > 0 && !isField(picture[start - 1]) && picture[start - 1] != L'\'') --start;
    }
    return picture.substr(0, start) + picture.substr(end);
}

}  // namespace

std::wstring ShortDateText(const SYSTEMTIME& date) { return FormatDate(date, DATE_SHORTDATE, nullptr); }

std::wstring MonthDayText(const SYSTEMTIME& date) {
    wchar_t picture[80] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SSHORTDATE, picture, 80) <= 0) return ShortDateText(date);
    const std::wstring monthDay = WithoutYear(picture);
    if (monthDay.find(L'M') == std::wstring::npos || monthDay.find(L'd') == std::wstring::npos)
        return ShortDateText(date);
    const std::wstring text = FormatDate(date, 0, monthDay.c_str());
    return text.empty() ? ShortDateText(date) : text;
}

std::wstring TimeText(const SYSTEMTIME& time) {
    wchar_t text[64] = {};
    const int length = GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, text, 64);
    return length > 0 ? std::wstring(text) : std::wstring();
}

}  // namespace fw
