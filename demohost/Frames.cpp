/*
 * Turns received lines into JSON objects and module requests into lines, and reads from single
 * frames what the host needs to know. Nothing here keeps state between calls. TextOf gives the
 * same empty text for a missing entry and for one of another type, so the functions built on it
 * need just one test for both.
 */
#include "demohost/Frames.h"

#include "demohost/Text.h"
#include "module/CommandTable.h"

namespace demohost {
namespace {

constexpr size_t kLongestShown = 600;

// Adds to the caller's counters, so the recursion sums the whole tree: a department with two users
// and one sub-department with one user gives 2 departments and 3 users.
void CountOrganization(const Json& departments, size_t& depts, size_t& users) {
    if (!departments.is_array()) return;
    for (const Json& dept : departments) {
        ++depts;
        if (dept.contains("Users") && dept["Users"].is_array()) users += dept["Users"].size();
        if (dept.contains("Departments")) CountOrganization(dept["Departments"], depts, users);
    }
}

}  // namespace

std::optional<Json> ParseFrame(const std::string& line) {
    // With exceptions off, a syntax error comes back as a discarded value, tested below.
    Json frame = Json::parse(line, nullptr, false);
    if (frame.is_discarded() || !frame.is_object()) return std::nullopt;
    return frame;
}

std::string TextOf(const Json& frame, const char* key) {
    const auto it = frame.find(key);
    return it != frame.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string RequestFrame(const std::vector<refhost::TextEntry>& entries) {
    Json frame = Json::object();
    for (const auto& [key, value] : entries) frame[Utf8(key)] = Utf8(value);
    // Without indentation, and with line breaks in values escaped by JSON, the frame stays on one
    // line; invalid UTF-8 is replaced instead of throwing.
    return frame.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::wstring Describe(const Json& frame, const std::string& line) {
    const std::string content = TextOf(frame, "Content");
    if (content == "Login") {
        Json shown = frame;
        if (shown.contains("Password")) shown["Password"] = "******";
        return Utf16(shown.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    if (content == "Organization") {
        size_t depts = 0, users = 0;
        CountOrganization(frame.value("Departments", Json::array()), depts, users);
        return L"{\"Content\":\"Organization\", … " + std::to_wstring(depts) + L" departments, " +
               std::to_wstring(users) + L" users}";
    }
    std::wstring text = Utf16(line);
    // The limit counts UTF-16 units, the note UTF-8 bytes: 601 Chinese characters of three bytes
    // each are cut and marked 1803 bytes.
    if (text.size() > kLongestShown)
        text = text.substr(0, kLongestShown) + L" … (" + std::to_wstring(line.size()) + L" bytes)";
    return text;
}

GroupsNotice ReadGroupsNotice(const Json& notice, const std::string& account) {
    GroupsNotice read;
    const std::string id = TextOf(notice, "GroupID");
    // Nine digits at most keep stol within a 32-bit long. A bad id returns the default, Refresh
    // with id 0.
    if (id.empty() || id.size() > 9 || id.find_first_not_of("0123456789") != std::string::npos) return read;
    read.id = std::stol(id);
    const std::string change = TextOf(notice, "Change");
    const std::string user = TextOf(notice, "UserID");
    // The user's own membership change matches no branch and stays Refresh, as does a rename
    // without a name.
    if ((change == "members" || change == "left") && !user.empty() && user != account) {
        read.effect = GroupsNotice::Effect::Nothing;
    } else if (change == "renamed" && !TextOf(notice, "GroupName").empty()) {
        read.effect = GroupsNotice::Effect::Rename;
        read.name = TextOf(notice, "GroupName");
    } else if (change == "dissolved") {
        read.effect = GroupsNotice::Effect::Remove;
    }
    return read;
}

std::vector<std::string> ClosingContents(const Json& request) {
    const std::string content = TextOf(request, "Content");
    if (content == "Login") return {"LoginResult", "Error"};
    if (content == "Ping") return {"Pong", "Error"};
    if (content == "GetMyGroups") return {"MyGroups", "Error"};
    if (content == "GetOrganization") return {"Organization", "Error"};
    if (content == "FindUser") return {"User", "Error"};
    if (content == "GetUserRole") return {"GetUserRole", "Error"};
    // The board's rows close with a "Done"; every other information request with its answer.
    if (content == "GetInfo" && TextOf(request, "Aciton") != std::to_string(commands::kAnswerShareMsg))
        return {"GetInfoResult", "Error"};
    return {"Done", "Error"};
}

}  // namespace demohost
