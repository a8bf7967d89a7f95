/*
 * Turns the organisation's JSON into a department tree and a flat user list in one walk. A single
 * Builder serves all top departments, so its set of seen accounts spans the whole tree; the host's
 * fixed entries then go in front of the result.
 */
#include "demohost/OrgLayout.h"

#include <set>

#include "demohost/Text.h"

namespace demohost {
namespace {

struct Builder {
    std::vector<refhost::User> users;
    std::set<std::wstring> seen;

    refhost::Department Department(const Json& dept) {
        refhost::Department out;
        out.name = Utf16(TextOf(dept, "Name"));
        // Both lists are set even when the JSON has no such array, so they are empty rather than
        // absent.
        out.departments.emplace();
        out.users.emplace();
        if (const auto it = dept.find("Departments"); it != dept.end() && it->is_array()) {
            for (const Json& sub : *it) {
                if (sub.is_object()) out.departments->push_back(Department(sub));
            }
        }
        if (const auto it = dept.find("Users"); it != dept.end() && it->is_array()) {
            for (const Json& user : *it) {
                if (!user.is_object()) continue;
                refhost::User member{Utf16(TextOf(user, "Account")), Utf16(TextOf(user, "Name"))};
                if (member.account.empty()) continue;
                out.users->push_back(member);
                // Someone in two departments appears under both, but enters the flat list once,
                // with the name met first; subdepartments are walked before a department's own
                // users.
                if (seen.insert(member.account).second) users.push_back(member);
            }
        }
        return out;
    }
};

}  // namespace

Directory ArrangeOrganization(const Json& departments) {
    Builder builder;
    std::vector<refhost::Department> top;
    if (departments.is_array()) {
        for (const Json& dept : departments) {
            if (dept.is_object()) top.push_back(builder.Department(dept));
        }
    }
    Directory directory;
    for (const wchar_t* name : kHostDepartments) directory.departments.push_back({name});
    if (top.size() == 1) {
        directory.departments.push_back(std::move(top.front()));
    } else {
        // Also taken with no top department at all, so the company's item exists even then, with
        // nothing in it.
        directory.departments.push_back({kCompanyName, std::move(top)});
    }
    directory.users = std::move(builder.users);
    return directory;
}

}  // namespace demohost
