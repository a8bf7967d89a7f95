/*
 * Puts an organisation on the reference host, opens the members window by command, and then reads
 * and works its tree and list by window messages. The messages are sent, not posted, so the window
 * has handled each one before the helper returns. Helpers report failed steps as test failures: an
 * EXPECT lets the helper go on, while an ASSERT ends that helper alone and the calling test
 * continues.
 */
#include "support/MembersFixture.h"

#include <cstring>

#include <gtest/gtest.h>

#include "module/CommandTable.h"
#include "refhost/Answers.h"
#include "refhost/Data.h"
#include "res/resource.h"
#include "winread/WinRead.h"

using Microsoft::WRL::ComPtr;
using refhost::Department;
using refhost::User;

namespace org {

Department Dept(std::wstring name, std::vector<Department> subs, std::vector<User> users) {
    return {std::move(name), std::move(subs), std::move(users)};
}

std::vector<Department> Company(Department company) {
    // These three entries put the company at index 3. Only the first of them has a user, so a
    // search for users outside the company finds just "guest".
    return {Dept(L"外部联系人", {}, {{L"guest", L"访客"}}), Dept(L"合作单位"), Dept(L"临时人员"),
            std::move(company)};
}

}  // namespace org

void MembersFixture::SetOrganization(std::optional<std::vector<Department>> top) {
    host->Root().SetOrganization(refhost::MakeOrganization(std::move(top)));
}

void MembersFixture::NoOrganization() { host->Root().SetOrganization(nullptr); }

HWND MembersFixture::Open(LONG contextValue) {
    const ComPtr<IZEBCDataList> context = refhost::MakeListContext({contextValue});
    EXPECT_EQ(Command(commands::kGroupMembers, context.Get()), S_OK);
    return Window() ? Window()->m_hWnd : nullptr;
}

HRESULT MembersFixture::AnswerMembers(const std::vector<User>& users, std::wstring_view groupId) {
    return Answer(refhost::MemberListAnswer(groupId, users));
}

Entries MembersFixture::Update(std::wstring_view account, std::wstring_view action) {
    return {{L"Sender", L"alice"},
            {L"Content", L"UpdateGroupUser"},
            {L"UserID", std::wstring(account)},
            {L"groupID", L"42"},
            {L"Action", std::wstring(action)}};
}

std::vector<Entries> MembersFixture::RequestsSince(size_t mark) const {
    std::vector<Entries> sent;
    // The mark is an earlier value of host->Requests().size(). With a mark of 3 and 5 requests
    // now, entries 3 and 4 are returned; with nothing sent since, the result is empty.
    for (size_t i = mark; i < host->Requests().size(); ++i) sent.push_back(host->Requests()[i].entries);
    return sent;
}

namespace tree {

HWND Of(HWND window) { return GetDlgItem(window, IDC_MEMBERS_TREE); }

std::wstring Dump(HWND tree) {
    std::wstring dump;
    for (const winread::Placed& placed : winread::InOrder(tree)) {
        const winread::TreeItem item = winread::ReadItem(tree, placed.item);
        EXPECT_TRUE(item.read);
        // An expanded item "Sales" at depth 1 with images 2 and 3 gives "  Sales 2/3 +". A failed
        // read is reported above, but its line is still written.
        dump += std::wstring(static_cast<size_t>(placed.depth) * 2, L' ') + item.label + L" " +
                std::to_wstring(item.image) + L"/" + std::to_wstring(item.selectedImage) +
                ((item.state & TVIS_EXPANDED) ? L" +" : L"") + L"\n";
    }
    return dump;
}

HTREEITEM Find(HWND tree, std::wstring_view label) { return winread::Find(tree, label); }

void Select(HWND tree, HTREEITEM item) {
    EXPECT_TRUE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)));
}

void DoubleClick(HWND tree, HTREEITEM item) {
    RECT r{};
    memcpy(&r, &item, sizeof item);  // TVM_GETITEMRECT takes the item in the rectangle
    // TRUE asks for the rectangle of the label alone. The call fails for an item under a collapsed
    // parent, and then no click is sent.
    ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)));
    SendMessageW(tree, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
}

bool Expanded(HWND tree, HTREEITEM item) {
    return (winread::ReadItem(tree, item).state & TVIS_EXPANDED) != 0;
}

}  // namespace tree

namespace members {

HWND Of(HWND window) { return GetDlgItem(window, IDC_MEMBERS_LIST); }

namespace {
void SetState(HWND list, int row, UINT state, UINT mask) {
    LVITEMW lv{};
    // Only the bits in the mask change, and row -1 applies the change to every row.
    lv.state = state;
    lv.stateMask = mask;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&lv));
}
}  // namespace

std::vector<Row> Rows(HWND list) {
    std::vector<Row> rows;
    for (const std::vector<std::wstring>& row : winread::Rows(list, 2)) rows.emplace_back(row[0], row[1]);
    return rows;
}

void Select(HWND list, int row) {
    // Where the list allows several selected rows, those selected before stay selected; call
    // ClearSelection first to have just this one.
    SetState(list, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    SendMessageW(list, LVM_SETSELECTIONMARK, 0, row);
}

// The focus bit is not in the mask, so the focused row keeps its focus.
void ClearSelection(HWND list) { SetState(list, -1, 0, LVIS_SELECTED); }

int Selected(HWND list) {
    const std::vector<int> rows = winread::SelectedRows(list);
    // With several rows selected, only the first is returned.
    return rows.empty() ? -1 : rows.front();
}

void DoubleClick(HWND list, int row) {
    RECT r{};
    // The message reads the wanted part from left and then overwrites the whole rectangle with the
    // answer.
    r.left = LVIR_LABEL;
    ASSERT_TRUE(SendMessageW(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r)));
    SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
}

}  // namespace members
