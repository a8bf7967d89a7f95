// The members window's organisation tree. A build reads the whole organisation from the host
// into the window's table first, in the host's order (a department's sub-departments, each with
// its own contents, then its users) and with each level's failures contained at that level; then
// it inserts the items. The tree is rebuilt from the host at every build: nothing is cached.
#include <memory>
#include <utility>

#include "framework/Bstr.h"
#include "framework/ComError.h"
#include "framework/Dpi.h"
#include "framework/WindowSubclass.h"
#include "groupwin/GroupMembersDlg.h"
#include "res/resource.h"

using Microsoft::WRL::ComPtr;

namespace {

// Image indices, fixed by the order the icons are added in.
constexpr int kImageFolderOpen = 0;  // a department item while selected
constexpr int kImageFolder = 1;      // the root and department items: what makes an item a department
constexpr int kImageUser = 3;

void UserLabel(const std::wstring& account, const std::wstring& name, std::wstring& label) {
    label.assign(account).append(1, L'(').append(name).append(1, L')');
}

}  // namespace

// A build started while another operation of the window runs (from inside one of its host
// calls) does nothing: it would empty the table that one is reading into or walking.
void CGroupMembersDlg::BuildOrgTree(bool query, const std::wstring& filter) {
    if (m_bBusy) return;
    const Busy busy(m_bBusy);
    if (!m_images) MakeTreeImages(Dpi());
    m_tree.SetImageList(m_images.get());

    m_tree.DeleteAllItems();
    // A table of its own for each build: an operation still walking the one before keeps that.
    m_org = std::make_shared<OrgTable>();
    m_org->Reset(query ? L"查询结果" : L"部门架构");
    const HTREEITEM root = m_tree.InsertItem(m_org->depts[OrgTable::kRoot].name, kImageFolder, kImageFolder,
                                             TVI_ROOT, TVI_LAST, OrgTable::kRoot);
    m_org->depts[OrgTable::kRoot].item = root;

    fw::Require(m_pOrganization, IID_IZEBCOrganization);
    ComPtr<IZEBCDeptList> departments;
    fw::Check(m_pOrganization->GetDepartments(departments.GetAddressOf()), IID_IZEBCOrganization);
    if (departments) {
        // The top department gets no item: what it holds goes straight under the root.
        ComPtr<IZEBCDept> top;
        fw::Check(departments->Item(zebc::kCompanyDeptItem, top.GetAddressOf()), IID_IZEBCDeptList);
        if (query) {
            CollectMatchingUsers(top.Get(), OrgTable::kRoot, filter);
        } else {
            AddDepartmentBranch(top.Get(), OrgTable::kRoot);
        }
        InsertOrgItems();
    }
    m_tree.Expand(root);
}

// The images at the system's small-icon size for dpi (each icon holds an image for each usual
// size). The tree takes the new list before the old one goes.
void CGroupMembersDlg::MakeTreeImages(UINT dpi) {
    const int size = fw::SmallIconSize(dpi);
    fw::ImageList images(size, size, ILC_COLORDDB, 4, 4);
    images.SetBkColor(0xFFFFFF);
    for (const UINT icon : {IDI_FOLDER_OPEN, IDI_FOLDER_CLOSED, IDI_HIERARCHY, IDI_PERSON}) images.AddIcon(icon);
    m_tree.SetImageList(images.get());
    m_images = std::move(images);
}

void CGroupMembersDlg::OnDpiChanged(UINT dpi, const RECT& suggested) {
    if (m_images) MakeTreeImages(dpi);
    CDialog::OnDpiChanged(dpi, suggested);
}

namespace {

// Hands each sub-department of dept (item 1 to Count, null ones too) to visit, in the host's
// order. A failing call, in the listing or in visit, ends the listing of this department's
// sub-departments there and goes no further: the caller's step after it still runs.
template <class Visit>
void ForEachSubDepartment(IZEBCDept* dept, Visit&& visit) {
    try {
        ComPtr<IZEBCDeptList> subs;
        fw::Check(dept->GetSubDepartments(subs.GetAddressOf()), IID_IZEBCDept);
        if (!subs) return;
        LONG count = 0;
        fw::Check(subs->Count(&count), IID_IZEBCDeptList);
        for (LONG i = 1; i <= count; ++i) {
            ComPtr<IZEBCDept> sub;
            fw::Check(subs->Item(i, sub.GetAddressOf()), IID_IZEBCDeptList);
            visit(sub.Get());
        }
    } catch (const fw::ComError&) {
    }
}

}  // namespace

void CGroupMembersDlg::AddDepartmentBranch(IZEBCDept* dept, int parent) {
    if (!dept) return;
    ForEachSubDepartment(dept, [&](IZEBCDept* sub) {
        fw::Require(sub, IID_IZEBCDeptList);
        fw::Bstr name;
        fw::Check(sub->GetName(name.Out()), IID_IZEBCDept);
        AddDepartmentBranch(sub, m_org->AddDept(parent, name.str()));
    });
    AddDepartmentUsers(dept, parent);
}

void CGroupMembersDlg::AddDepartmentUsers(IZEBCDept* dept, int parent) { ReadUsers(dept, parent, nullptr); }

// As the full tree, without department items: a department that cannot be taken is skipped.
void CGroupMembersDlg::CollectMatchingUsers(IZEBCDept* dept, int root, const std::wstring& filter) {
    if (!dept) return;
    ForEachSubDepartment(dept, [&](IZEBCDept* sub) { CollectMatchingUsers(sub, root, filter); });
    ReadUsers(dept, root, &filter);
}

// A failure ends this department's users; the ones read before it stay.
void CGroupMembersDlg::ReadUsers(IZEBCDept* dept, int into, const std::wstring* filter) {
    if (!dept) return;
    try {
        ComPtr<IZEBCUserList> users;
        fw::Check(dept->GetUsers(users.GetAddressOf()), IID_IZEBCDept);
        if (!users) return;
        LONG count = 0;
        fw::Check(users->Count(&count), IID_IZEBCUserList);
        std::wstring label;
        for (LONG i = 1; i <= count; ++i) {
            ComPtr<IZEBCUser> user;
            fw::Check(users->Item(i, user.GetAddressOf()), IID_IZEBCUserList);
            fw::Require(user, IID_IZEBCUserList);
            fw::Bstr account, name;
            fw::Check(user->GetAccount(account.Out()), IID_IZEBCUser);
            fw::Check(user->GetName(name.Out()), IID_IZEBCUser);
            if (filter) {
                // Case-sensitive, anywhere in the label: account and name alike.
                UserLabel(account.str(), name.str(), label);
                if (label.find(*filter) == std::wstring::npos) continue;
            }
            m_org->AddUser(into, account.str(), name.str());
        }
    } catch (const fw::ComError&) {
    }
}

// Every department item first, then the users under their departments, each as the last child:
// the same tree, item for item, as inserting in reading order. The tree view finds the parent an
// insert names by searching its items from the first one inserted; with the departments first,
// every parent is near the start, which makes a tree of tens of thousands of users several times
// faster to build.
void CGroupMembersDlg::InsertOrgItems() {
    // No host call in here: the inserts go straight to the tree, past procedures of ours in
    // front of it (its accessible name), which would cost each of them a detour.
    const fw::SubclassBypass direct(m_tree.m_hWnd);
    for (size_t d = 1; d < m_org->depts.size(); ++d) {
        OrgTable::Dept& dept = m_org->depts[d];
        const HTREEITEM parent = m_org->depts[static_cast<size_t>(dept.parent)].item;
        if (!parent) continue;  // its parent's insert failed: nowhere to go
        dept.item = m_tree.InsertItem(dept.name, kImageFolder, kImageFolderOpen, parent, TVI_LAST,
                                      static_cast<LPARAM>(d));
    }
    std::wstring label;
    for (const OrgTable::Dept& dept : m_org->depts) {
        if (!dept.item) continue;
        for (const int index : dept.users) {
            const OrgTable::User& user = m_org->users[static_cast<size_t>(index)];
            UserLabel(user.account, user.name, label);
            m_tree.InsertItem(label, kImageUser, kImageUser, dept.item, TVI_LAST, index);
        }
    }
}

bool CGroupMembersDlg::IsDepartmentItem(HTREEITEM item) const {
    int image = -1, selectedImage = -1;
    return m_tree.GetItemImage(item, image, selectedImage) && image == kImageFolder;
}

const OrgTable::Dept* CGroupMembersDlg::DeptOf(HTREEITEM item) const {
    const LPARAM index = m_tree.GetItemData(item);
    if (index < 0 || static_cast<size_t>(index) >= m_org->depts.size()) return nullptr;
    const OrgTable::Dept& dept = m_org->depts[static_cast<size_t>(index)];
    return dept.item == item ? &dept : nullptr;
}

const OrgTable::User* CGroupMembersDlg::UserOf(HTREEITEM item) const {
    const LPARAM index = m_tree.GetItemData(item);
    if (index < 0 || static_cast<size_t>(index) >= m_org->users.size()) return nullptr;
    return &m_org->users[static_cast<size_t>(index)];
}
