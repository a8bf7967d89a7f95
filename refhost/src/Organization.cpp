/*
 * Turns plain Department and User values into the COM objects a module walks through. The tree is
 * built whole at construction: MakeDeptList makes a DeptObject for each department, whose
 * constructor calls MakeDeptList and MakeUserList for what lies below it. The objects copy what
 * they need and do not change afterwards, so later edits to the source values do not show, and
 * repeated calls return the same child objects. The directory is separate and keeps its own user
 * objects.
 */
#include "refhost/Organization.h"

#include <unordered_map>

#include "Internal.h"
#include "ListObject.h"
#include "refhost/ComObject.h"

namespace refhost {
namespace {

using detail::CopyText;
using detail::ListObject;
using detail::Operation;
using detail::View;

class UserObject final : public DispatchObject<IZEBCUser> {
public:
    explicit UserObject(User user) : m_user(std::move(user)) {}

    HRESULT STDMETHODCALLTYPE GetAccount(BSTR* account) override {
        return Operation(
            "IZEBCUser::GetAccount", [&] { return CopyText(m_user.account, account); }, account);
    }
    HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override {
        return Operation(
            "IZEBCUser::GetName", [&] { return CopyText(m_user.name, name); }, name);
    }

private:
    const User m_user;
};

ComPtr<IZEBCUserList> MakeUserList(const std::optional<std::vector<User>>& users) {
    // An absent list stays a null pointer, which the getter later returns with S_OK; an empty
    // vector becomes a list with Count 0.
    if (!users) return nullptr;
    std::vector<ComPtr<IZEBCUser>> items;
    for (const User& user : *users) items.push_back(MakeUser(user));
    // Numbering starts at 1: with two users, Item(1) and Item(2) succeed, while Item(0) and
    // Item(3) give DISP_E_BADINDEX.
    return MakeObject<ListObject<IZEBCUserList, IZEBCUser>>(std::move(items), 1, "IZEBCUserList::Count",
                                                            "IZEBCUserList::Item");
}

// Declared ahead because DeptObject's constructor and this function call each other.
ComPtr<IZEBCDeptList> MakeDeptList(const std::optional<std::vector<Department>>& departments);

class DeptObject final : public DispatchObject<IZEBCDept> {
public:
    explicit DeptObject(const Department& department)
        : m_name(department.name),
          m_departments(MakeDeptList(department.departments)),
          m_users(MakeUserList(department.users)) {}

    HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override {
        return Operation(
            "IZEBCDept::GetName", [&] { return CopyText(m_name, name); }, name);
    }
    HRESULT STDMETHODCALLTYPE GetSubDepartments(IZEBCDeptList** departments) override {
        // CopyTo adds the reference the caller must release.
        return Operation(
            "IZEBCDept::GetSubDepartments", [&] { return m_departments.CopyTo(departments); }, departments);
    }
    HRESULT STDMETHODCALLTYPE GetUsers(IZEBCUserList** users) override {
        return Operation(
            "IZEBCDept::GetUsers", [&] { return m_users.CopyTo(users); }, users);
    }

private:
    const std::wstring m_name;
    const ComPtr<IZEBCDeptList> m_departments;
    const ComPtr<IZEBCUserList> m_users;
};

ComPtr<IZEBCDeptList> MakeDeptList(const std::optional<std::vector<Department>>& departments) {
    if (!departments) return nullptr;
    std::vector<ComPtr<IZEBCDept>> items;
    // The recursion ends at departments whose own list is absent or empty.
    for (const Department& department : *departments) items.push_back(MakeObject<DeptObject>(department));
    return MakeObject<ListObject<IZEBCDeptList, IZEBCDept>>(std::move(items), 1, "IZEBCDeptList::Count",
                                                            "IZEBCDeptList::Item");
}

class OrganizationObject final : public DispatchObject<IZEBCOrganization> {
public:
    explicit OrganizationObject(const std::optional<std::vector<Department>>& departments)
        : m_departments(MakeDeptList(departments)) {}

    HRESULT STDMETHODCALLTYPE GetDepartments(IZEBCDeptList** departments) override {
        return Operation(
            "IZEBCOrganization::GetDepartments", [&] { return m_departments.CopyTo(departments); },
            departments);
    }

private:
    const ComPtr<IZEBCDeptList> m_departments;
};

class UserDirectoryObject final : public DispatchObject<IZEBCUserDirectory> {
public:
    // The first user of an account is the one found, as a client's directory keeps one per account.
    explicit UserDirectoryObject(const std::vector<User>& users) {
        m_users.reserve(users.size());
        for (const User& user : users) {
            // Checked before MakeUser, so no object is built for a repeated account.
            if (!m_users.contains(user.account)) m_users.emplace(user.account, MakeUser(user));
        }
    }

    HRESULT STDMETHODCALLTYPE FindUser(BSTR account, IZEBCUser** user) override {
        return Operation(
            "IZEBCUserDirectory::FindUser",
            [&] {
                // By hash: a directory of a whole company (tens of thousands) is looked up once a row.
                const auto found = m_users.find(std::wstring(View(account)));
                // An unknown account is not an error: the result is S_OK with the null that
                // Operation put there, so callers must test the pointer. The match is
                // case-sensitive, and a null account is looked up as an empty one.
                return found == m_users.end() ? S_OK : found->second.CopyTo(user);
            },
            user);
    }

private:
    std::unordered_map<std::wstring, ComPtr<IZEBCUser>> m_users;
};

}  // namespace

// With nullopt the organisation has no list at all and GetDepartments gives null.
ComPtr<IZEBCOrganization> MakeOrganization(std::optional<std::vector<Department>> departments) {
    return MakeObject<OrganizationObject>(departments);
}

ComPtr<IZEBCUser> MakeUser(const User& user) { return MakeObject<UserObject>(user); }

ComPtr<IZEBCUserDirectory> MakeUserDirectory(std::vector<User> users) {
    // The directory copies accounts and users, so the vector may go once this returns.
    return MakeObject<UserDirectoryObject>(users);
}

}  // namespace refhost
