// The organisation tree (departments with sub-departments and users) and the user directory.
// Department and user lists are numbered from 1 to Count; an index outside is DISP_E_BADINDEX.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include <wrl/client.h>

#include "host/ZEBCHost.h"

namespace refhost {

using Microsoft::WRL::ComPtr;

struct User {
    std::wstring account;
    std::wstring name;  // display name
};

// One department. An absent list (nullopt) makes its getter answer S_OK with a null list; an
// empty vector gives an empty list.
struct Department {
    std::wstring name;
    std::optional<std::vector<Department>> departments = std::vector<Department>{};
    std::optional<std::vector<User>> users = std::vector<User>{};
};

// An organisation with these top-level departments (nullopt: GetDepartments answers
// S_OK with a null list).
ComPtr<IZEBCOrganization> MakeOrganization(std::optional<std::vector<Department>> departments);
ComPtr<IZEBCUser> MakeUser(const User& user);
// A directory that finds exactly these users by account (case-sensitive).
ComPtr<IZEBCUserDirectory> MakeUserDirectory(std::vector<User> users);

// A large organisation for tests and benchmarks, the same for the same arguments: the top-level
// list a client gives, three small entries first and the company fourth. Below the company,
// departments in three levels (divisions, departments, teams; departments counts them all),
// with Chinese names unique among siblings; users (unique ASCII accounts, Chinese names) mostly
// in the teams, some in the levels above, the company itself holding none.
std::vector<Department> GenerateOrganization(int departments, int users, unsigned seed);
// What an organisation holds below its top-level list: departments and users, at any depth.
struct OrganizationSize {
    int departments = 0;
    int users = 0;
};
OrganizationSize SizeOf(const std::vector<Department>& departments);

}  // namespace refhost
