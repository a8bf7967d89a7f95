// The dates the module shows follow the user's locale, and the dates it sends do not. The program
// runs twice (tests/CMakeLists.txt): in en-US, as every test program, and under a Chinese user
// locale (zh_CN), which Wine takes from the environment at start; each run checks the dates of
// the locale it is in.
#include <windows.h>
#include <commctrl.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/LocaleDates.h"
#include "infoshare/InfoShareDlg.h"
#include "module/CommandTable.h"
#include "refhost/Data.h"
#include "res/resource.h"
#include "support/WindowFixture.h"
#include "winread/WinRead.h"

namespace {

struct LocaleDates {
    const wchar_t* locale;
    std::vector<std::wstring> pickers;  // from and to, set to 2027-01-05 and 2027-02-28
    std::vector<std::wstring> column;   // the list's "时 间" of the four rows
    std::vector<std::wstring> pane;     // the pane's time label for each row
};

// Rows published "2026-12-24 09:30:00", "2026-1-2", "下周一 上午" and "2026-2-30 08:00" (a day
// February does not have): the last two are no dates and are shown as they came.
const LocaleDates kLocales[] = {
    {L"en-US", {L"1/5/2027", L"2/28/2027"}, {L"12/24", L"1/2", L"午", L"2-30 "},
     {L"12/24/2026 9:30 AM", L"1/2/2026", L"下周一 上午", L"2026-2-30 08:00"}},
    {L"zh-CN", {L"2027/1/5", L"2027/2/28"}, {L"12/24", L"1/2", L"午", L"2-30 "},
     {L"2026/12/24 09:30", L"2026/1/2", L"下周一 上午", L"2026-2-30 08:00"}},
};

const LocaleDates* Current() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
    for (const LocaleDates& l : kLocales)
        if (std::wstring(name) == l.locale) return &l;
    ADD_FAILURE() << "the user locale is " << testing::PrintToString(std::wstring(name))
                  << ", a locale this program has no dates for";
    return nullptr;
}

std::wstring RowAnswer(const wchar_t* dataId, int id, const wchar_t* time) {
    return L"{\"Sender\":\"s\",\"Content\":\"GetInfoResult\",\"Action\":\"2003\",\"GroupID\":\"0\",\"DataID\":\"" +
           std::wstring(dataId) + L"\",\"GroupName\":\"研发一组\",\"Data\":{\"ID\":" + std::to_wstring(id) +
           L",\"Msg_Title\":\"标题\",\"Msg_Content\":\"\",\"Msg_Memo\":\"\",\"SubUser\":\"alice\",\"SubTime\":\"" +
           time + L"\"}}";
}

SYSTEMTIME Date(WORD year, WORD month, WORD day) {
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = 15;
    return t;
}

class BoardDates : public WindowFixture {
protected:
    HWND Open() {
        Role(true);
        const Microsoft::WRL::ComPtr<IZEBCGroupContext> context = refhost::MakeGroupContext(L"研发一组");
        EXPECT_EQ(Command(commands::kInfoShare, context.Get()), S_OK);
        const HWND w = Module().InfoShareDlg() ? Module().InfoShareDlg()->m_hWnd : nullptr;
        EXPECT_EQ(Answer(RowAnswer(L"1", 1, L"2026-12-24 09:30:00")), S_OK);
        EXPECT_EQ(Answer(RowAnswer(L"2", 2, L"2026-1-2")), S_OK);
        EXPECT_EQ(Answer(RowAnswer(L"2", 3, L"下周一 上午")), S_OK);
        EXPECT_EQ(Answer(RowAnswer(L"2", 4, L"2026-2-30 08:00")), S_OK);
        for (const auto& [id, date] : {std::pair{IDC_INFOSHARE_FROM, Date(2027, 1, 5)},
                                       std::pair{IDC_INFOSHARE_TO, Date(2027, 2, 28)}})
            SendMessageW(GetDlgItem(w, id), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&date));
        ui::Pump();
        return w;
    }
};

TEST_F(BoardDates, ThePickersTheTimeColumnAndThePaneShowDatesAsTheUsersLocaleWritesThem) {
    const LocaleDates* locale = Current();
    ASSERT_TRUE(locale);
    const HWND w = Open();
    EXPECT_EQ((std::vector<std::wstring>{ui::Text(w, IDC_INFOSHARE_FROM), ui::Text(w, IDC_INFOSHARE_TO)}),
              locale->pickers);
    const HWND list = GetDlgItem(w, IDC_INFOSHARE_LIST);
    std::vector<std::wstring> column, pane, stored;
    for (int row = 0; row < 4; ++row) {
        column.push_back(winread::Cell(list, row, 2));
        stored.push_back(winread::Cell(list, row, 6));
        ListView_SetItemState(list, row, LVIS_SELECTED, LVIS_SELECTED);
        ui::Pump();
        pane.push_back(ui::Text(w, IDC_INFOSHARE_TIME));
    }
    EXPECT_EQ(column, locale->column);
    EXPECT_EQ(pane, locale->pane);
    // The hidden column keeps the time as the server sent it.
    EXPECT_EQ(stored,
              (std::vector<std::wstring>{L"2026-12-24 09:30:00", L"2026-1-2", L"下周一 上午", L"2026-2-30 08:00"}));
}

TEST_F(BoardDates, TheSearchSendsItsDatesInTheirFixedFormWhateverTheLocale) {
    ASSERT_TRUE(Current());
    const HWND w = Open();
    ui::Click(w, IDC_INFOSHARE_QUERY);  // 查  询
    const refhost::Request& query = LastRequest();
    ASSERT_EQ(query.entries.size(), 9u);
    EXPECT_EQ(query.entries[1], (refhost::TextEntry{L"Content", L"SelectShareMsg"}));
    EXPECT_EQ(query.entries[7], (refhost::TextEntry{L"StartTime", L"2027-01-05"}));
    EXPECT_EQ(query.entries[8], (refhost::TextEntry{L"EndTime", L"2027-02-28"}));
}

// The "时 间" column writes the month and day with the locale's short-date picture less its year:
// the year goes with its separators, and with a word of its own quoted after it.
struct PictureCase {
    const char* name;
    const wchar_t* shortDate;
    const wchar_t* monthDay;
    const wchar_t* christmasEve;  // 2026-12-24 written with it
};
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class MonthDayPictures : public testing::TestWithParam<PictureCase> {};

TEST_P(MonthDayPictures, TheYearGoesWithItsSeparatorsAndItsQuotedWord) {
    const PictureCase& c = GetParam();
    const std::wstring picture = fw::MonthDayPicture(c.shortDate);
    EXPECT_EQ(picture, c.monthDay);
    const SYSTEMTIME eve = Date(2026, 12, 24);
    wchar_t text[64] = {};
    ASSERT_GT(GetDateFormatEx(L"en-US", 0, &eve, picture.c_str(), text, 64, nullptr), 0);
    EXPECT_EQ(std::wstring(text), c.christmasEve);
}

INSTANTIATE_TEST_SUITE_P(
    ShortDates, MonthDayPictures,
    testing::Values(PictureCase{"YearLast", L"M/d/yyyy", L"M/d", L"12/24"},
                    PictureCase{"YearFirst", L"yyyy/M/d", L"M/d", L"12/24"},
                    PictureCase{"YearFirstDashes", L"yyyy-MM-dd", L"MM-dd", L"12-24"},
                    PictureCase{"YearWithItsWord", L"yyyy'年'M'月'd'日'", L"M'月'd'日'", L"12月24日"},
                    PictureCase{"YearLastWithItsWord", L"dd.MM.yyyy' г.'", L"dd.MM", L"24.12"},
                    PictureCase{"SpacedDots", L"d. M. yyyy", L"d. M", L"24. 12"},
                    PictureCase{"NoYear", L"d MMM", L"d MMM", L"24 Dec"}),
    [](const testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

}  // namespace
