/*
 * Turns the text of a tour into a checked list of steps, or throws on the first line that doesn't
 * fit. ParseScript cuts the text into lines, Tokens splits a line into words and quoted values,
 * and Match holds those against the phrase table row by row until one fits. The values found at
 * the stars become the step's arguments, which CheckValues tests by verb, so mistakes it can see
 * surface before a step runs. The section and its on or off state carry over from line to line and
 * are stamped on each step.
 */
#include "demohost/tour/TourScript.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "demohost/Text.h"
#include "demohost/tour/ControlNames.h"

namespace demohost::tour {
namespace {

// A word of a line; quoted tells a value in quotes from a bare word.
struct Token {
    // For a quoted value, the text without its quotes and with escapes resolved.
    std::wstring text;
    bool quoted;
};

// Splits at spaces and tabs. Inside quotes blanks are kept, and a backslash makes the next
// character literal, except that \n gives a line break. So type "a b" into control 7 gives five
// tokens, the second being a b with quoted set. The number serves only the error text.
std::vector<Token> Tokens(const std::wstring& line, int number) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == L' ' || line[i] == L'\t') {
            ++i;
            continue;
        }
        if (line[i] == L'"') {
            std::wstring value;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                // A backslash that ends the line has nothing to escape and is kept as it is; the
                // quote is then still open, so the line is rejected below.
                if (line[i] == L'\\' && i + 1 < line.size()) {
                    const wchar_t next = line[i + 1];
                    value += next == L'n' ? L'\n' : next;
                    i += 2;
                } else if (line[i] == L'"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    value += line[i++];
                }
            }
            if (!closed)
                throw std::runtime_error("line " + std::to_string(number) + ": a quote is not closed");
            tokens.push_back({value, true});
        } else {
            // A bare word runs to the next blank, so a quote in its middle is an ordinary
            // character. At the end of the line end is npos, and substr cuts the oversized length
            // down to what is left.
            const size_t end = line.find_first_of(L" \t", i);
            tokens.push_back({line.substr(i, end - i), false});
            i = end == std::wstring::npos ? line.size() : end;
        }
    }
    return tokens;
}

// One row of the phrase table. The order of the stars in words fixes the order of Step::args, and
// CheckValues relies on it by index; reordering a phrase means changing its users too.
struct Phrase {
    Verb verb;
    const wchar_t* words;  // "*" marks a value
};

// Longer phrases first where one begins like another.
const Phrase kPhrases[] = {
    {Verb::SignInRefused, L"expect signing in as * with password * to be refused"},
    {Verb::SignInRefused, L"expect signing in as * to be refused"},
    {Verb::SignIn, L"sign in as * with password *"},
    {Verb::SignIn, L"sign in as *"},
    {Verb::StartSignIn, L"start signing in as *"},
    {Verb::SignOut, L"sign out"},
    {Verb::WaitConnectionLost, L"wait for the connection to be lost"},
    {Verb::WaitSignedInAgain, L"wait to be signed in again"},
    {Verb::WaitSignedInAgain, L"wait to be signed in"},
    {Verb::WaitGroup, L"wait for group *"},
    {Verb::ExpectNoGroup, L"expect no group *"},
    {Verb::ChooseMain, L"choose * in the main menu"},
    {Verb::ChooseInChat, L"choose * in the chat of group *"},
    {Verb::ChooseOnGroup, L"choose * on group *"},
    {Verb::ExpectStateMain, L"expect * to be * in the main menu"},
    {Verb::ExpectStateInChat, L"expect * to be * in the chat of group *"},
    {Verb::ExpectStateOnGroup, L"expect * to be * on group *"},
    {Verb::Force, L"force * on group *"},
    {Verb::WaitWindow, L"wait for the window *"},
    {Verb::ExpectNoWindow, L"expect no window *"},
    {Verb::CloseWindow, L"close the window"},
    {Verb::Type, L"type * into control *"},
    {Verb::Click, L"click control *"},
    {Verb::SelectTreeItem, L"select tree item *"},
    {Verb::SelectListRow, L"select list row * of list *"},
    {Verb::SelectListRow, L"select list row *"},
    {Verb::RightClickListRow, L"right-click list row * of list *"},
    {Verb::RightClickListRow, L"right-click list row *"},
    {Verb::ChoosePopupItem, L"choose pop-up menu item *"},
    {Verb::SetDate, L"set date picker * to *"},
    {Verb::AnswerBox, L"answer the message box * expecting *"},
    {Verb::AnswerBox, L"answer the message box *"},
    {Verb::ExpectText, L"expect control * to read *"},
    {Verb::ExpectControlState, L"expect control * to be *"},
    {Verb::ExpectListShows, L"expect list * to show *"},
    {Verb::ExpectListRows, L"expect list * to have * rows"},
    {Verb::PictureMain, L"save a picture of the main window as *"},
    {Verb::PictureChat, L"save a picture of the chat of group * as *"},
    {Verb::PictureBox, L"save a picture of the message box as *"},
    {Verb::Picture, L"save a picture as *"},
    {Verb::WaitReply, L"wait for the server's reply"},
    {Verb::ExpectDone, L"expect the server to acknowledge *"},
    {Verb::ExpectRefused, L"expect the server to refuse * with *"},
    {Verb::ExpectStatus, L"expect the status to contain *"},
    {Verb::ExpectNotice, L"expect the notice to contain *"},
    {Verb::Checkpoint, L"checkpoint *"},
};

// Returns the values at the stars, or nullopt when the line is another phrase. An empty vector is
// still a match: "sign out" has no stars and succeeds with no values.
std::optional<std::vector<std::wstring>> Match(const std::vector<Token>& tokens, const wchar_t* words) {
    std::vector<Token> pattern = Tokens(words, 0);
    // Equal counts are required, so a value containing blanks must be quoted: sign in as John
    // Smith has five tokens and can't match the four of "sign in as *".
    if (pattern.size() != tokens.size()) return std::nullopt;
    std::vector<std::wstring> values;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (pattern[i].text == L"*") {
            values.push_back(tokens[i].text);
        } else if (tokens[i].quoted || tokens[i].text != pattern[i].text) {
            return std::nullopt;
        }
    }
    return values;
}

// Nine digits at most keep the value within a 32-bit int (999999999 is below 2147483647), so a
// later conversion can't overflow. Signs and blanks are rejected, and so is empty text.
bool IsNumber(const std::wstring& text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// The values that must be numbers, controls' names or one of a few words, checked when the tour
// is read.
void CheckValues(const Step& step) {
    constexpr const char* kControl = "the control must be a number or a control's name";
    constexpr const char* kList = "the list must be a number or a list's name";
    auto fail = [&](const std::string& why) {
        throw std::runtime_error("line " + std::to_string(step.line) + ": " + why);
    };
    switch (step.verb) {
        case Verb::Type:
            if (!ControlNumber(step.args[1])) fail(kControl);
            break;
        case Verb::Click:
        case Verb::ExpectText:
        case Verb::SetDate:
            if (!ControlNumber(step.args[0])) fail(kControl);
            break;
        case Verb::ExpectControlState:
            if (!ControlNumber(step.args[0])) fail(kControl);
            if (step.args[1] != L"enabled" && step.args[1] != L"disabled")
                fail("a control is enabled or disabled");
            break;
        case Verb::ExpectStateMain:
        case Verb::ExpectStateOnGroup:
        case Verb::ExpectStateInChat:
            if (step.args[1] != L"enabled" && step.args[1] != L"greyed")
                fail("a command is enabled or greyed");
            break;
        case Verb::SelectListRow:
        case Verb::RightClickListRow:
            // The list is optional in these phrases; args[0] is the row's text, which can only be
            // looked up in the running window.
            if (step.args.size() == 2 && !ControlNumber(step.args[1])) fail(kList);
            break;
        case Verb::ExpectListShows:
            if (!ControlNumber(step.args[0])) fail(kList);
            break;
        case Verb::ExpectListRows:
            if (!ControlNumber(step.args[0])) fail(kList);
            if (!IsNumber(step.args[1])) fail("the count must be a number");
            break;
        default:
            break;
    }
    if (step.verb == Verb::SetDate) {
        const std::wstring& d = step.args[1];
        // The length test comes first so that the indexes and substr calls stay in range. Only the
        // shape is tested: 2024-13-01 passes here, and a date the control turns down is reported
        // by SetDatePicker.
        if (d.size() != 10 || d[4] != L'-' || d[7] != L'-' || !IsNumber(d.substr(0, 4)) ||
            !IsNumber(d.substr(5, 2)) || !IsNumber(d.substr(8, 2)))
            fail("a date is written YYYY-MM-DD");
    }
}

}  // namespace

Script ParseScript(const std::wstring& text, const std::vector<std::wstring>& sectionsOn) {
    Script script;
    std::wstring section;
    bool enabled = true;
    int number = 0;
    size_t start = 0;
    // With <= the empty piece after a final line break is visited too, harmlessly. At the last
    // line end equals the size, so start moves one past it and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(start, end - start);
        start = end + 1;
        // Counted before blank and comment lines are skipped, so that errors name the line an
        // editor shows.
        ++number;
        // Files with CR LF endings would otherwise leave the CR on a bare last word, and no phrase
        // would match it.
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        // A byte order mark would otherwise stick to the first word of the tour.
        if (number == 1 && !line.empty() && line[0] == 0xFEFF) line.erase(0, 1);
        const size_t first = line.find_first_not_of(L" \t");
        if (first == std::wstring::npos || line[first] == L'#') continue;
        line = line.substr(first);
        const std::vector<Token> tokens = Tokens(line, number);
        // Section lines are taken before the phrases. A section lasts until the next section line,
        // so sections don't nest; steps above the first one have an empty name and are enabled.
        if (tokens.size() == 3 && !tokens[0].quoted && tokens[0].text == L"section") {
            if (tokens[2].text != L"on" && tokens[2].text != L"off")
                throw std::runtime_error("line " + std::to_string(number) + ": a section is on or off");
            section = tokens[1].text;
            // sectionsOn can only turn a section on: one written "on" stays on whether or not it
            // is listed.
            const bool forced = std::find(sectionsOn.begin(), sectionsOn.end(), section) != sectionsOn.end();
            enabled = tokens[2].text == L"on" || forced;
            script.sections.emplace_back(section, enabled);
            continue;
        }
        bool matched = false;
        for (const Phrase& phrase : kPhrases) {
            if (auto values = Match(tokens, phrase.words)) {
                // Steps of a section that is off are stored as well, with enabled false, and pass
                // the same checks.
                Step step{number, line, phrase.verb, std::move(*values), section, enabled};
                CheckValues(step);
                script.steps.push_back(std::move(step));
                matched = true;
                break;
            }
        }
        if (!matched)
            throw std::runtime_error("line " + std::to_string(number) + ": no such step: " + Utf8(line));
    }
    // Checked after the whole text is read, since a section may begin on any line. A misspelt name
    // thus stops the tour instead of quietly leaving its steps out.
    for (const std::wstring& wanted : sectionsOn) {
        const bool known = std::any_of(script.sections.begin(), script.sections.end(),
                                       [&](const auto& s) { return s.first == wanted; });
        if (!known) throw std::runtime_error("the tour has no section " + Utf8(wanted));
    }
    return script;
}

// A verb that answers a box or menu must be listed here; otherwise its step would wait for the
// earlier one to come back, while that one waits for the answer.
bool RunsInsideModal(Verb verb) {
    return verb == Verb::AnswerBox || verb == Verb::ChoosePopupItem || verb == Verb::PictureBox;
}

}  // namespace demohost::tour
