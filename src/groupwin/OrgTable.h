// The organisation as the members window's tree shows it: read from the host first, then put
// into the tree in one go. Each tree item's data is its index here (a department item's, the
// root's included, into depts; a user item's into users), so that what an item stands for is
// read from here and never parsed back out of its label.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

struct OrgTable {
    struct User {
        std::wstring account;
        std::wstring name;  // display name
    };
    struct Dept {
        std::wstring name;  // the item's label
        int parent;         // index of the parent item's department; -1 for the root
        std::vector<int> depts;  // its sub-departments' items first, in the host's order
        std::vector<int> users;  // then its users' items
        HTREEITEM item = nullptr;
    };

    static constexpr int kRoot = 0;

    // Only the root item, labelled rootLabel.
    void Reset(std::wstring rootLabel) {
        depts.clear();
        users.clear();
        depts.push_back({std::move(rootLabel), -1, {}, {}, nullptr});
    }
    // A department item as the last child of parent; returns its index.
    int AddDept(int parent, std::wstring name) {
        const int index = static_cast<int>(depts.size());
        depts.push_back({std::move(name), parent, {}, {}, nullptr});
        depts[static_cast<size_t>(parent)].depts.push_back(index);
        return index;
    }
    // A user item as the last child of dept.
    void AddUser(int dept, std::wstring account, std::wstring name) {
        depts[static_cast<size_t>(dept)].users.push_back(static_cast<int>(users.size()));
        users.push_back({std::move(account), std::move(name)});
    }

    std::vector<Dept> depts;  // depts[kRoot] is the root; a parent always comes before its children
    std::vector<User> users;
};
