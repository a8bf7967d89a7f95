// The host's department list as the module reads it. A client lists some entries of its own
// before the company, and the module takes item 4 (numbered from 1) as the company's root: so
// items 1 to 3 are the host's own (empty here), and item 4 is the company. When the server's
// organisation has one top department, that department is item 4 (its departments and users
// appear under the module's root); when it has several, item 4 is one department holding them.
#pragma once

#include <string>
#include <vector>

#include "demohost/Frames.h"
#include "refhost/Organization.h"

namespace demohost {

struct Directory {
    std::vector<refhost::Department> departments;  // the host's list, company at item 4
    std::vector<refhost::User> users;              // everyone in the tree, each once
};

// The host's own entries, in the order the host lists them, before the company.
inline const wchar_t* const kHostDepartments[zebc::kCompanyDeptItem - 1] = {L"最近联系人", L"我的好友", L"我的群组"};
// Item 4 when the server has several top departments.
inline constexpr wchar_t kCompanyName[] = L"组织架构";

// From the "Departments" of an "Organization" frame. Entries that are not of the frame's form
// are left out.
Directory ArrangeOrganization(const Json& departments);

}  // namespace demohost
