#include "groupwin/GroupMembersDlg.h"

#include <string_view>
#include <utility>

#include "framework/AccessibleName.h"
#include "framework/Bstr.h"
#include "framework/ComError.h"
#include "framework/Dpi.h"
#include "framework/ModalSeam.h"
#include "framework/RedrawGuard.h"
#include "framework/WindowSubclass.h"
#include "hostcall/DataEntry.h"
#include "hostcall/ServerRequest.h"
#include "res/resource.h"

using Microsoft::WRL::ComPtr;

CGroupMembersDlg::CGroupMembersDlg() : CDialog(IDD_GROUP_MEMBERS) {}

void CGroupMembersDlg::DoDataExchange(fw::DataExchange& dx) {
    DDX_Control(dx, IDC_MEMBERS_REMOVE, m_btnRemove);
    DDX_Control(dx, IDC_MEMBERS_LIST_SEARCH, m_editListSearch);
    DDX_Control(dx, IDC_MEMBERS_TREE_SEARCH, m_editTreeSearch);
    DDX_Control(dx, IDC_MEMBERS_ADD, m_btnAdd);
    DDX_Control(dx, IDC_MEMBERS_TREE, m_tree);
    DDX_Control(dx, IDC_MEMBERS_LIST, m_list);
}

const fw::MessageMap* CGroupMembersDlg::GetMessageMap() const {
    static constexpr fw::MessageEntry entries[] = {
        ON_BN_CLICKED(IDC_MEMBERS_REFRESH, &CGroupMembersDlg::OnRefresh),
        ON_BN_CLICKED(IDC_MEMBERS_ADD, &CGroupMembersDlg::AddSelectedToGroup),
        ON_BN_CLICKED(IDC_MEMBERS_REMOVE, &CGroupMembersDlg::RemoveSelectedFromGroup),
        ON_BN_CLICKED(IDC_MEMBERS_QUERY, &CGroupMembersDlg::OnQuery),
        ON_BN_CLICKED(IDC_MEMBERS_FIND, &CGroupMembersDlg::FindInGroupList),
        ON_NOTIFY(NM_DBLCLK, IDC_MEMBERS_TREE, &CGroupMembersDlg::OnDblClkTree),
        ON_NOTIFY(NM_DBLCLK, IDC_MEMBERS_LIST, &CGroupMembersDlg::OnDblClkList),
    };
    static const fw::MessageMap map{entries, CDialog::GetMessageMap()};
    return &map;
}

BOOL CGroupMembersDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();
    // Each pane's label names its search edit, which follows it; the tree and the list come
    // earlier in the tab order, so they are given the names of their panes' labels.
    fw::SetAccessibleName(m_tree.m_hWnd, L"全部用户：");
    fw::SetAccessibleName(m_list.m_hWnd, L"群用户：");
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT);
    // Widths for 96 DPI, at the window's.
    m_list.InsertColumn(0, L"帐号", fw::ScaleToDpi(70, Dpi()), 0);
    m_list.InsertColumn(1, L"姓名", fw::ScaleToDpi(105, Dpi()), 1);
    m_nRowCount = 0;
    return TRUE;
}

void CGroupMembersDlg::InitMembers(ComPtr<IZEBCModuleSite> site, const std::wstring& groupId, ComPtr<IUnknown>,
                                   bool editable) {
    m_bCanEdit = editable;
    m_strGroupId = groupId;
    m_pSite = fw::Require(site, IID_IZEBCModuleSite);
    m_pRoot = hostcall::FetchRoot(m_pSite.Get());
    ComPtr<IZEBCOrganization> organization;
    fw::Check(m_pRoot->GetOrganization(organization.GetAddressOf()), IID_IZEBCRoot);
    m_pOrganization = organization;
    BuildOrgTree(false, L"");
    m_btnAdd.EnableWindow(editable);
    m_btnRemove.EnableWindow(editable);
}

bool CGroupMembersDlg::PrepareListRequest(bool editable) {
    if (m_bBusy) return false;
    m_bCanEdit = editable;
    m_btnAdd.EnableWindow(editable);
    m_btnRemove.EnableWindow(editable);
    EmptyList();
    m_bAskedAgain = true;
    m_bAnsweredSince = false;
    Asked();
    return true;
}

// One repaint for the whole answer: a list view repainting after each of thousands of rows takes
// minutes.
void CGroupMembersDlg::FillUserList(ComPtr<IZEBCDataList> users) {
    fw::Require(users, IID_IZEBCDataList);
    LONG count = 0;
    fw::Check(users->Count(&count), IID_IZEBCDataList);
    const fw::RedrawGuard quiet(m_list);
    if (std::exchange(m_bAnsweredSince, true) && m_bAskedAgain && !m_bBusy) EmptyList();
    for (LONG i = 1; i <= count; ++i) {
        ComPtr<IZEBCData> record;
        fw::Check(users->Item(i, record.GetAddressOf()), IID_IZEBCDataList);
        fw::Require(record, IID_IZEBCDataList);
        const fw::Bstr account = hostcall::ReadString(record.Get(), L"UserID");
        const fw::Bstr name = hostcall::ReadString(record.Get(), L"UserName");
        AddMemberRow(account.str(), name.str());
    }
}

int CGroupMembersDlg::AddMemberRow(const std::wstring& account, const std::wstring& name) {
    const int row = m_list.InsertItem(m_nRowCount, account);
    if (row >= 0) {
        m_list.SetItemText(row, 1, name);
        m_listed.insert(account);
    }
    ++m_nRowCount;
    return row;
}

bool CGroupMembersDlg::IsListed(const std::wstring& account) const { return m_listed.contains(account); }

void CGroupMembersDlg::EmptyList() {
    m_list.DeleteAllItems();
    m_nRowCount = 0;
    m_listed.clear();
}

void CGroupMembersDlg::SendUpdateGroupUser(const std::wstring& account, const wchar_t* action) {
    hostcall::SendOnFreshRoot(m_pSite.Get(), m_pRoot, L"UpdateGroupUser",
                             {{L"UserID", account}, {L"groupID", m_strGroupId}, {L"Action", action}});
}

void CGroupMembersDlg::AddSelectedToGroup() { AddSelected(true); }

void CGroupMembersDlg::AddSelected(bool withDepartments) {
    if (m_bBusy) return;
    const HTREEITEM item = m_tree.GetSelectedItem();
    if (!m_bCanEdit || !item) return;
    const Busy busy(m_bBusy);
    if (IsDepartmentItem(item)) {
        if (withDepartments) AddDepartmentMembers(item);
        return;
    }
    const OrgTable::User* const user = UserOf(item);
    if (!user) return;
    const OrgTable::User chosen = *user;
    if (IsListed(chosen.account)) {
        // The members window's boxes carry the module's name as the host shows it, not "提示".
        fw::MessageBoxSeam(m_hWnd, L"用户已存在", L"群插件", MB_OK);
        return;
    }
    AddUser(chosen);
}

// The walk follows the window's table, which holds exactly the item's children in tree order
// (sub-departments first, then users): no message to the tree per child. The add holds the table
// it walks for its whole run, so that what it refers to stays whatever the host runs inside its
// calls.
void CGroupMembersDlg::AddDepartmentMembers(HTREEITEM item) {
    const std::shared_ptr<const OrgTable> table = m_org;
    const OrgTable::Dept* const dept = DeptOf(item);
    if (!dept) return;
    const std::vector<int> adding = UsersToAdd(*table, *dept);
    if (adding.size() > kAskAbove) {
        const std::wstring question = L"确定将 " + std::to_wstring(adding.size()) + L" 名用户加入本群？";
        if (fw::MessageBoxSeam(m_hWnd, question, L"群插件", MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
    }
    const fw::RedrawGuard quiet(m_list);
    // Every row first, in one go (no host call among them, so straight to the list, past our
    // procedures in front of it); then the requests, one per row in the same order. A request
    // that cannot be sent takes its row back, and the rows after it: those users are not added.
    std::vector<int> rows;
    rows.reserve(adding.size());
    {
        const fw::SubclassBypass direct(m_list.m_hWnd);
        for (const int index : adding) {
            const OrgTable::User& user = table->users[static_cast<size_t>(index)];
            rows.push_back(AddMemberRow(user.account, user.name));
        }
    }
    for (size_t i = 0; i < adding.size(); ++i) {
        try {
            SendUpdateGroupUser(table->users[static_cast<size_t>(adding[i])].account, L"Add");
        } catch (const fw::ComError&) {
            for (size_t j = adding.size(); j-- > i;)  // the last first: the earlier rows keep their index
                TakeBackRow(rows[j], table->users[static_cast<size_t>(adding[j])].account);
            throw;
        }
    }
}

std::vector<int> CGroupMembersDlg::UsersToAdd(const OrgTable& table, const OrgTable::Dept& dept) const {
    std::vector<int> adding;
    std::unordered_set<std::wstring_view> seen;
    auto walk = [&](auto& self, const OrgTable::Dept& d) -> void {
        for (const int sub : d.depts) self(self, table.depts[static_cast<size_t>(sub)]);
        for (const int index : d.users) {
            const std::wstring& account = table.users[static_cast<size_t>(index)].account;
            if (!IsListed(account) && seen.insert(account).second) adding.push_back(index);
        }
    };
    walk(walk, dept);
    return adding;
}

void CGroupMembersDlg::AddUser(const OrgTable::User& user) {
    const int row = AddMemberRow(user.account, user.name);
    try {
        SendUpdateGroupUser(user.account, L"Add");
    } catch (const fw::ComError&) {
        TakeBackRow(row, user.account);
        throw;
    }
}

// Rows that answers appended meanwhile come after it: the row is still at its index.
void CGroupMembersDlg::TakeBackRow(int row, const std::wstring& account) {
    if (row >= 0) m_list.DeleteItem(row);
    --m_nRowCount;
    if (const auto listed = m_listed.find(account); listed != m_listed.end()) m_listed.erase(listed);
}

// Only a selected row goes: the selection mark stays on a row after its selection was cleared.
// A row whose "Del" could not be sent comes back where it was, selected.
void CGroupMembersDlg::RemoveSelectedFromGroup() {
    if (m_bBusy) return;
    const int row = static_cast<int>(m_list.SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (row < 0) return;
    const Busy busy(m_bBusy);
    const std::wstring account = m_list.GetItemText(row, 0);
    const std::wstring name = m_list.GetItemText(row, 1);
    if (!m_list.DeleteItem(row)) return;
    --m_nRowCount;
    if (const auto listed = m_listed.find(account); listed != m_listed.end()) m_listed.erase(listed);
    try {
        SendUpdateGroupUser(account, L"Del");
    } catch (const fw::ComError&) {
        const int back = m_list.InsertItem(row, account);
        if (back >= 0) {
            m_list.SetItemText(back, 1, name);
            m_list.SetItemState(back, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            m_listed.insert(account);
        }
        ++m_nRowCount;
        throw;
    }
}

void CGroupMembersDlg::FindInGroupList() {
    const std::wstring text = m_editListSearch.GetWindowText();
    std::wstring joined, name;
    const int rows = m_list.GetItemCount();
    for (int row = 0; row < rows; ++row) {
        m_list.GetItemText(row, 0, joined);
        joined += m_list.GetItemText(row, 1, name);
        if (joined.find(text) == std::wstring::npos) continue;
        m_list.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        m_list.SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
        GotoDlgCtrl(m_list.m_hWnd);
        return;
    }
}

void CGroupMembersDlg::OnOK() {
    const HWND focus = ::GetFocus();
    if (focus == m_editTreeSearch.m_hWnd) {
        OnQuery();
    } else if (focus == m_editListSearch.m_hWnd) {
        FindInGroupList();
    }
}

void CGroupMembersDlg::OnRefresh() { BuildOrgTree(false, L""); }

void CGroupMembersDlg::OnQuery() { BuildOrgTree(true, m_editTreeSearch.GetWindowText()); }

// A result of 0 leaves the controls' own double click in place: a department still opens or
// closes.
void CGroupMembersDlg::OnDblClkTree(NMHDR*, LRESULT* result) {
    *result = 0;
    AddSelected(false);
}

void CGroupMembersDlg::OnDblClkList(NMHDR*, LRESULT* result) {
    *result = 0;
    if (m_bCanEdit) RemoveSelectedFromGroup();
}
