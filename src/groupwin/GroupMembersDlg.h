// The group members window (dialog 19005): the organisation's departments and users on the left
// (a tree, searchable), the group's users on the right (a list of account and name). ">>" adds
// the selected user or every user of the selected department, "<<" removes the selected member;
// each change goes to the server at once as "UpdateGroupUser". Command 88887 opens it, and the
// answer to information request 1002 fills its list.
//
// Where it is not laid out like the other windows (framework/Dialog.h), that is its own: its
// set-up refuses a null site, it binds its controls in its own fixed order (not by number), and
// its boxes are captioned with the module's name "群插件", the "用户已存在" box with no icon.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <wrl/client.h>

#include "framework/Dialog.h"
#include "framework/ImageList.h"
#include "groupwin/OrgTable.h"
#include "host/ZEBCHost.h"

class CGroupMembersDlg : public fw::CDialog {
public:
    CGroupMembersDlg();

    // The group the window is for, known from before its member-list request goes out: an answer
    // that comes back inside that request finds the window, and one for another group does not.
    void ForGroup(const std::wstring& groupId) { m_strGroupId = groupId; }
    const std::wstring& GroupId() const noexcept { return m_strGroupId; }

    // Once, after creation and before showing. site: the caller's counted reference, released
    // when the call ends; unlike the other windows' set-ups a null site is refused (E_POINTER),
    // since the tree needs the host's organisation. Fetches the root and the organisation, builds
    // the tree, and enables ">>" and "<<" as editable says. unused is an object reference the
    // window only releases.
    void InitMembers(Microsoft::WRL::ComPtr<IZEBCModuleSite> site, const std::wstring& groupId,
                     Microsoft::WRL::ComPtr<IUnknown> unused, bool editable);
    // Before the module asks the server again for this window's member list (the command chosen
    // again for its group while the window is open): the list is emptied for the answer to come,
    // the window is the one of its group that asked last (framework/AnswerTarget.h), and ">>" and
    // "<<" follow editable, the right as of this command. False, with nothing done, while an add
    // or a remove runs (they keep rows by their index).
    bool PrepareListRequest(bool editable);
    // Appends a row per record ("UserID", "UserName") of the server's user list, numbered from 1,
    // after the rows already there; nothing is merged. Once the list was asked for again, an
    // answer after another one brings the whole list anew: the rows go first (an answer to the
    // earlier request may come before the one asked for last), unless an add or a remove runs.
    void FillUserList(Microsoft::WRL::ComPtr<IZEBCDataList> users);

    // A row at the end: account in column 0, name in column 1. Returns its index, -1 when the
    // list refused it.
    int AddMemberRow(const std::wstring& account, const std::wstring& name);
    // Whether a row's column 0 is exactly account (case-sensitive, whole text).
    bool IsListed(const std::wstring& account) const;

    // More users than this from one department are added only when the user confirms.
    static constexpr size_t kAskAbove = 100;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(fw::DataExchange& dx) override;
    const fw::MessageMap* GetMessageMap() const override;
    // Enter: the template has no default button, so Enter arrives here whatever has the focus.
    // In a search edit it runs that edit's search; anywhere else it does nothing.
    void OnOK() override;
    void OnDpiChanged(UINT dpi, const RECT& suggested) override;

private:
    // ">>": the selected user, or every user below the selected department item (the root too).
    void AddSelectedToGroup();
    // "<<": the selected row, if there is one.
    void RemoveSelectedFromGroup();
    // The right-hand "查 询": selects the first row whose account and name joined contain the text
    // of the list's search edit.
    void FindInGroupList();
    void OnRefresh();
    void OnQuery();
    void OnDblClkTree(NMHDR* header, LRESULT* result);
    void OnDblClkList(NMHDR* header, LRESULT* result);

    // Rebuilds the whole tree from the host: the department structure under "部门架构", or in
    // query mode the users whose label contains filter, flat under "查询结果".
    void BuildOrgTree(bool query, const std::wstring& filter);
    // "UpdateGroupUser" with "UserID", "groupID", "Action" ("Add" or "Del"), on a root fetched
    // from the site just now; without a site nothing is sent.
    void SendUpdateGroupUser(const std::wstring& account, const wchar_t* action);
    // Every user below item, depth first in tree order, that is not listed yet; one request each.
    // More than kAskAbove of them are added only when the user confirms.
    void AddDepartmentMembers(HTREEITEM item);

    // Adds the tree's selected item: a user, or (withDepartments) a department's users.
    void AddSelected(bool withDepartments);
    bool IsDepartmentItem(HTREEITEM item) const;
    // What a tree item stands for in m_org; null for an item that is not one of the table's.
    const OrgTable::Dept* DeptOf(HTREEITEM item) const;
    const OrgTable::User* UserOf(HTREEITEM item) const;
    // The users below dept (in table) that an add would add, in tree order: not listed, each
    // account once; indices into table.users.
    std::vector<int> UsersToAdd(const OrgTable& table, const OrgTable::Dept& dept) const;
    // A row and its "Add"; a row whose request could not be sent is taken back.
    void AddUser(const OrgTable::User& user);
    void TakeBackRow(int row, const std::wstring& account);
    // Every row goes; the row counter goes to 0 with them.
    void EmptyList();

    // While an add, a remove or a tree build runs. A host may run window messages inside its
    // calls (a call into another apartment runs a message loop): a click that arrives there
    // starts nothing, so that no operation changes the table or the list under another.
    class Busy {
    public:
        explicit Busy(bool& flag) noexcept : m_flag(flag) { m_flag = true; }
        ~Busy() { m_flag = false; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        bool& m_flag;
    };
    bool m_bBusy = false;

    // The tree: reading the organisation into m_org, in the host's order and with each level's
    // failures contained there (OrgTree.cpp), then inserting the items.
    void AddDepartmentBranch(IZEBCDept* dept, int parent);
    void AddDepartmentUsers(IZEBCDept* dept, int parent);
    void CollectMatchingUsers(IZEBCDept* dept, int root, const std::wstring& filter);
    void ReadUsers(IZEBCDept* dept, int into, const std::wstring* filter);
    void InsertOrgItems();
    void MakeTreeImages(UINT dpi);

    // In the order DoDataExchange binds them.
    fw::CButton m_btnRemove;
    fw::CEdit m_editListSearch;
    fw::CEdit m_editTreeSearch;
    fw::CButton m_btnAdd;
    fw::CTreeCtrl m_tree;
    fw::CListCtrl m_list;

    bool m_bCanEdit = false;
    std::wstring m_strGroupId;
    int m_nRowCount = 0;  // rows put into the list less rows removed; where the next row goes
    bool m_bAskedAgain = false;     // the list was asked for again since the opening
    bool m_bAnsweredSince = false;  // an answer filled the list since it was last asked for
    Microsoft::WRL::ComPtr<IZEBCRoot> m_pRoot;
    Microsoft::WRL::ComPtr<IZEBCOrganization> m_pOrganization;
    Microsoft::WRL::ComPtr<IZEBCModuleSite> m_pSite;

    fw::ImageList m_images;  // made at the first build, kept for the later ones and remade at a new DPI
    // What the tree's items stand for. Each build makes a new one; an add holds the one it walks,
    // so that no host call inside the add can free what it refers to.
    std::shared_ptr<OrgTable> m_org = std::make_shared<OrgTable>();
    // Column 0 of every row, kept in step with the list, so that IsListed needs no scan of it.
    std::unordered_multiset<std::wstring> m_listed;
};
