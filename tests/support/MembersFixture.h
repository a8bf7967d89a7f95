// Suites that drive the group members window: an organisation on the reference host, command
// kGroupMembers to open the window, and reading and working its tree and list through their messages.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "groupwin/GroupMembersDlg.h"
#include "refhost/Organization.h"
#include "support/WindowFixture.h"

// Building small organisations: a department with its sub-departments and users, and the
// top-level list a client gives, whose fourth entry is the company.
namespace org {
refhost::Department Dept(std::wstring name, std::vector<refhost::Department> subs = {},
                         std::vector<refhost::User> users = {});
std::vector<refhost::Department> Company(refhost::Department company);
}  // namespace org

class MembersFixture : public WindowFixture {
protected:
    // What the host's root gives as its organisation from now on (nullopt: a null department
    // list; no call: the organisation object itself is null).
    void SetOrganization(std::optional<std::vector<refhost::Department>> top);
    void NoOrganization();
    // Command kGroupMembers on group 42 (or the group of the list context's value); the window it made
    // (shown, or hidden when its fill failed), null when it made none.
    HWND Open(LONG contextValue = zebc::kGroupObjectBase + 42);
    CGroupMembersDlg* Window() { return Module().MembersDlg().get(); }
    // The answer to information request kAnswerMemberList for group 42 (or groupId) with these users
    // (account, name), in order.
    HRESULT AnswerMembers(const std::vector<refhost::User>& users, std::wstring_view groupId = L"42");
    // The entries of the "UpdateGroupUser" request for account and action.
    static Entries Update(std::wstring_view account, std::wstring_view action);
    // The requests sent since mark, entry by entry.
    std::vector<Entries> RequestsSince(size_t mark) const;
};

// The tree view, read and worked through its messages.
namespace tree {
HWND Of(HWND window);
// One line per item in tree order, indented two blanks a level: label, image/selected image, and
// " +" when expanded.
std::wstring Dump(HWND tree);
// The first item with this label, in tree order; null when none.
HTREEITEM Find(HWND tree, std::wstring_view label);
void Select(HWND tree, HTREEITEM item);
// A double click on the item's label, as the mouse gives it.
void DoubleClick(HWND tree, HTREEITEM item);
bool Expanded(HWND tree, HTREEITEM item);
}  // namespace tree

// The group-user list view, read and worked through its messages.
namespace members {
using Row = std::pair<std::wstring, std::wstring>;  // account, name
HWND Of(HWND window);
std::vector<Row> Rows(HWND list);
void Select(HWND list, int row);  // selects and focuses the row and puts the selection mark on it
void ClearSelection(HWND list);   // unselects every row; the selection mark stays
int Selected(HWND list);          // the selected row, -1 for none
void DoubleClick(HWND list, int row);
}  // namespace members
