/*
 * Turns the text a tour uses for a control into its numeric id. Text made of digits is converted
 * as it stands; other text is looked up in a fixed table whose names and numbers both come from
 * the resource macros. Nothing is kept between calls, so the answer depends on the text alone.
 */
#include "demohost/tour/ControlNames.h"

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "res/resource.h"

namespace demohost::tour {
namespace {

struct Named {
    std::wstring_view name;
    int number;
};

// Each name written once: the number is the resource header's own.
#define PLEXARO_CONTROL(id) \
    Named { L## #id, id }
// The # operator takes the macro's argument unexpanded while the second use expands it, so IDOK
// becomes the name L"IDOK" with the number 1.
constexpr Named kControls[] = {
    PLEXARO_CONTROL(IDOK),
    PLEXARO_CONTROL(IDCANCEL),
    PLEXARO_CONTROL(IDC_CREATE_NAME),
    PLEXARO_CONTROL(IDC_CREATE_DESCRIPTION),
    PLEXARO_CONTROL(IDC_INFO_ID),
    PLEXARO_CONTROL(IDC_INFO_NAME),
    PLEXARO_CONTROL(IDC_INFO_NOTICE),
    PLEXARO_CONTROL(IDC_INFO_DESCRIPTION),
    PLEXARO_CONTROL(IDC_SHARE_SPACE_LIMIT),
    PLEXARO_CONTROL(IDC_SHARE_SPACE_USED),
    PLEXARO_CONTROL(IDC_SHARE_SPACE_FREE),
    PLEXARO_CONTROL(IDC_SHARE_FILE_SIZE_LIMIT),
    PLEXARO_CONTROL(IDC_SHARE_FILE_TYPES),
    PLEXARO_CONTROL(IDC_NOTICE_TEXT),
    PLEXARO_CONTROL(IDC_FILES_LIST),
    PLEXARO_CONTROL(IDC_FILES_DOWNLOAD),
    PLEXARO_CONTROL(IDC_FILES_DELETE),
    PLEXARO_CONTROL(IDC_FILES_UPLOAD),
    PLEXARO_CONTROL(IDC_MEMBERS_TREE_SEARCH),
    PLEXARO_CONTROL(IDC_MEMBERS_LIST_SEARCH),
    PLEXARO_CONTROL(IDC_MEMBERS_LIST),
    PLEXARO_CONTROL(IDC_MEMBERS_ADD),
    PLEXARO_CONTROL(IDC_MEMBERS_REMOVE),
    PLEXARO_CONTROL(IDC_MEMBERS_FIND),
    PLEXARO_CONTROL(IDC_MEMBERS_TREE),
    PLEXARO_CONTROL(IDC_MEMBERS_QUERY),
    PLEXARO_CONTROL(IDC_MEMBERS_REFRESH),
    PLEXARO_CONTROL(IDC_INFOSHARE_TITLE),
    PLEXARO_CONTROL(IDC_INFOSHARE_CONTENT),
    PLEXARO_CONTROL(IDC_INFOSHARE_MEMO),
    PLEXARO_CONTROL(IDC_INFOSHARE_FIND_TITLE),
    PLEXARO_CONTROL(IDC_INFOSHARE_LIST),
    PLEXARO_CONTROL(IDC_INFOSHARE_FIND_CONTENT),
    PLEXARO_CONTROL(IDC_INFOSHARE_SAVE),
    PLEXARO_CONTROL(IDC_INFOSHARE_QUERY),
    PLEXARO_CONTROL(IDC_INFOSHARE_PUBLISHER),
    PLEXARO_CONTROL(IDC_INFOSHARE_TIME),
    PLEXARO_CONTROL(IDC_INFOSHARE_FROM),
    PLEXARO_CONTROL(IDC_INFOSHARE_FIND_PUBLISHER),
    PLEXARO_CONTROL(IDC_INFOSHARE_TO),
};
#undef PLEXARO_CONTROL

// Nine digits is the cap because 999999999 still fits an int, so std::stoi cannot overflow. The
// empty text needs its own test, as all_of is true for it.
bool IsDigits(const std::wstring& text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

}  // namespace

// Numbers are not checked against the table, so an unlisted control can still be reached by
// number. Names must match exactly, case included; a ten-digit text falls through to the table and
// gives nullopt.
std::optional<int> ControlNumber(const std::wstring& text) {
    if (IsDigits(text)) return std::stoi(text);
    const auto named = std::find_if(std::begin(kControls), std::end(kControls),
                                    [&](const Named& n) { return n.name == text; });
    if (named == std::end(kControls)) return std::nullopt;
    return named->number;
}

}  // namespace demohost::tour
