// The group members window at organisation scale: building the tree of 50,000 users, querying
// it, refreshing it, adding a 5,000-user department to a 5,000-row list, adding the whole
// 50,000-user organisation from its root, and filling the list from a 5,000-user answer. The
// module runs as a host has it, through Plexaro.dll (command kGroupMembers, the window's buttons,
// answer kAnswerMemberList; the confirmation of a large add answered OK at once); each case's bare
// figure is the same result made here with the bare controls plus a bare loop making the same
// host calls (and, for a large add, the same confirmation box answered the same way), in the same
// process.
//
// The opening is measured twice: with the reference host's own calls (a few hundred nanoseconds
// each), and as a user waits for it: every host call costing what a call into a client's objects
// across an apartment costs on this machine (measured first), and the clock stopped only once
// the window has been shown and painted.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <wrl/client.h>

#include "framework/ActivationContext.h"
#include "framework/Bstr.h"
#include "framework/ImageList.h"
#include "host/ZEBCHost.h"
#include "module/CommandTable.h"
#include "refhost/Answers.h"
#include "refhost/Data.h"
#include "refhost/Faults.h"
#include "refhost/Host.h"
#include "refhost/Organization.h"
#include "res/resource.h"
#include "support/BenchTable.h"
#include "support/BoxAnswer.h"
#include "support/HostCost.h"
#include "winread/WinRead.h"

using Microsoft::WRL::ComPtr;
using refhost::Department;
using refhost::User;

namespace {

constexpr int kRuns = 5;
// Cases whose host calls cost what a client's do: each run takes seconds.
constexpr int kCostlyRuns = 3;

// ---- the module, through the DLL -------------------------------------------------------------

ComPtr<IZEBCModule> LoadModule() {
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path = exe;
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"Plexaro.dll";
    const HMODULE dll = LoadLibraryW(path.c_str());
    if (!dll) return nullptr;
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
    ComPtr<IClassFactory> factory;
    ComPtr<IZEBCModule> module;
    if (get && SUCCEEDED(get(CLSID_PlexaroModule, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()))))
        factory->CreateInstance(nullptr, IID_IZEBCModule, reinterpret_cast<void**>(module.GetAddressOf()));
    return module;
}

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// The last visible window of this thread captioned as the members window.
HWND MembersWindow() {
    HWND found = nullptr;
    for (const HWND window : winread::ThreadWindows()) {
        if (IsWindowVisible(window) && winread::Text(window) == L"群成员设置") found = window;
    }
    return found;
}

class Module {
public:
    explicit Module(refhost::Host& host) : m_host(host), m_module(LoadModule()) {
        if (!m_module) throw std::runtime_error("Plexaro.dll did not load");
        m_module->OnLoad(static_cast<IZEBCModuleSite*>(&host.Site()));
        host.Site().FireDataReceived(L"{\"Sender\":\"s\",\"Content\":\"GetUserRole\",\"Super\":\"1\"}");
    }
    ~Module() {
        Close();
        m_module->OnUnload(0);
        m_host.Menu().ClearHandlers();
    }
    // Command kGroupMembers on group 42: the window opens and builds its tree.
    HWND Open() {
        m_host.Menu().Command(commands::kGroupMembers, m_context.Get());
        m_window = MembersWindow();
        return m_window;
    }
    // The window goes for good, so that the next one starts from nothing.
    void Close() {
        if (m_window) DestroyWindow(m_window);
        m_window = nullptr;
        Pump();
    }
    HWND Window() const { return m_window; }
    void Click(int id) const { SendMessageW(GetDlgItem(m_window, id), BM_CLICK, 0, 0); }
    void Query(const wchar_t* filter) const {
        SetDlgItemTextW(m_window, IDC_MEMBERS_TREE_SEARCH, filter);
        Click(IDC_MEMBERS_QUERY);
    }
    // Selects the root's child with this label.
    void SelectDepartment(const wchar_t* label) const {
        const HWND tree = GetDlgItem(m_window, IDC_MEMBERS_TREE);
        if (const HTREEITEM item = winread::FindChild(tree, winread::Root(tree), label))
            SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
    }
    void SelectRoot() const {
        const HWND tree = GetDlgItem(m_window, IDC_MEMBERS_TREE);
        SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(winread::Root(tree)));
    }
    int Rows() const { return winread::RowCount(GetDlgItem(m_window, IDC_MEMBERS_LIST)); }
    int TreeItems() const {
        return winread::TreeItemCount(GetDlgItem(m_window, IDC_MEMBERS_TREE));
    }

private:
    refhost::Host& m_host;
    ComPtr<IZEBCModule> m_module;
    ComPtr<IZEBCDataList> m_context = refhost::MakeListContext({zebc::kGroupObjectBase + 42});
    HWND m_window = nullptr;
};

// ---- the bare controls -------------------------------------------------------------------------

// The members window's template made a dialog of the bare kind: a dialog procedure that does
// nothing, so that the bare controls live in the same kind of parent as the module's (a tree
// deleting its items tells its parent of each one).
INT_PTR CALLBACK BareDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

HWND BareDialogWindow() {
    const fw::ActivationScope v6;
    const HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_GROUP_MEMBERS), nullptr,
                                           &BareDialogProc, 0);
    SetWindowTextW(dialog, L"bare");  // not to be taken for the module's window
    return dialog;
}

// A bare dialog, shown, whose tree has the image list and whose list has the two columns.
class BareWindow {
public:
    BareWindow() : m_frame(BareDialogWindow()) {
        m_tree = GetDlgItem(m_frame, IDC_MEMBERS_TREE);
        m_list = GetDlgItem(m_frame, IDC_MEMBERS_LIST);
        SendMessageW(m_list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = const_cast<wchar_t*>(L"帐号");
        column.cx = 70;
        SendMessageW(m_list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
        column.pszText = const_cast<wchar_t*>(L"姓名");
        column.cx = 105;
        SendMessageW(m_list, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&column));
        m_images = fw::ImageList(16, 16, ILC_COLORDDB, 4, 4);
        m_images.SetBkColor(0xFFFFFF);
        for (const UINT icon : {IDI_FOLDER_OPEN, IDI_FOLDER_CLOSED, IDI_HIERARCHY, IDI_PERSON}) m_images.AddIcon(icon);
        SendMessageW(m_tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(m_images.get()));
        ShowWindow(m_frame, SW_SHOWNORMAL);
        Pump();
    }
    ~BareWindow() { DestroyWindow(m_frame); }
    BareWindow(const BareWindow&) = delete;
    BareWindow& operator=(const BareWindow&) = delete;
    HWND tree() const { return m_tree; }
    HWND list() const { return m_list; }

private:
    HWND m_frame;
    HWND m_tree = nullptr;
    HWND m_list = nullptr;
    fw::ImageList m_images;
};

// The tree as the bare build inserts it: departments (name, parent) in reading order, users by
// department.
struct BareTree {
    std::vector<std::pair<std::wstring, int>> depts{{L"部门架构", -1}};
    std::vector<std::vector<std::wstring>> users{{}};
};

void Collect(const Department& dept, int at, BareTree& into) {
    for (const Department& sub : *dept.departments) {
        const int index = static_cast<int>(into.depts.size());
        into.depts.emplace_back(sub.name, at);
        into.users.emplace_back();
        Collect(sub, index, into);
    }
    for (const User& user : *dept.users) into.users[static_cast<size_t>(at)].push_back(user.account + L"(" + user.name + L")");
}

HTREEITEM Insert(HWND tree, const std::wstring& text, int image, int selected, HTREEITEM parent) {
    TVINSERTSTRUCTW insert{};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
    insert.item.pszText = const_cast<wchar_t*>(text.c_str());
    insert.item.iImage = image;
    insert.item.iSelectedImage = selected;
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

// The fastest order found for this final tree: every department first, then the users.
void BareBuild(HWND tree, const BareTree& t) {
    std::vector<HTREEITEM> items(t.depts.size());
    items[0] = Insert(tree, t.depts[0].first, 1, 1, TVI_ROOT);
    for (size_t d = 1; d < t.depts.size(); ++d)
        items[d] = Insert(tree, t.depts[d].first, 1, 0, items[static_cast<size_t>(t.depts[d].second)]);
    for (size_t d = 0; d < t.depts.size(); ++d)
        for (const std::wstring& label : t.users[d]) Insert(tree, label, 3, 3, items[d]);
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(items[0]));
}

// Reading order, for reference: each department's sub-departments (each with its contents), then
// its users.
void BareBuildInReadingOrder(HWND tree, const BareTree& t) {
    std::vector<std::vector<size_t>> children(t.depts.size());
    for (size_t d = 1; d < t.depts.size(); ++d) children[static_cast<size_t>(t.depts[d].second)].push_back(d);
    auto branch = [&](auto& self, size_t d, HTREEITEM item) -> void {
        for (const size_t sub : children[d]) self(self, sub, Insert(tree, t.depts[sub].first, 1, 0, item));
        for (const std::wstring& label : t.users[d]) Insert(tree, label, 3, 3, item);
    };
    const HTREEITEM root = Insert(tree, t.depts[0].first, 1, 1, TVI_ROOT);
    branch(branch, 0, root);
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
}

// Opening with the bare controls: the template's dialog, the same image list, the tree built and
// the root expanded while hidden, then shown.
struct BareDialog {
    HWND hwnd = nullptr;
    fw::ImageList images;
};

void BareOpen(BareDialog& into, const BareTree& t) {
    into.hwnd = BareDialogWindow();
    into.images = fw::ImageList(16, 16, ILC_COLORDDB, 4, 4);
    into.images.SetBkColor(0xFFFFFF);
    for (const UINT icon : {IDI_FOLDER_OPEN, IDI_FOLDER_CLOSED, IDI_HIERARCHY, IDI_PERSON}) into.images.AddIcon(icon);
    const HWND tree = GetDlgItem(into.hwnd, IDC_MEMBERS_TREE);
    SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(into.images.get()));
    BareBuild(tree, t);
    ShowWindow(into.hwnd, SW_SHOWNORMAL);
}

// The limit of an opening as a user sees it, in parts: the same template opened empty with its
// image list, shown and painted.
void BareOpenEmpty(BareDialog& into) {
    into.hwnd = BareDialogWindow();
    into.images = fw::ImageList(16, 16, ILC_COLORDDB, 4, 4);
    into.images.SetBkColor(0xFFFFFF);
    for (const UINT icon : {IDI_FOLDER_OPEN, IDI_FOLDER_CLOSED, IDI_HIERARCHY, IDI_PERSON}) into.images.AddIcon(icon);
    SendMessageW(GetDlgItem(into.hwnd, IDC_MEMBERS_TREE), TVM_SETIMAGELIST, TVSIL_NORMAL,
                 reinterpret_cast<LPARAM>(into.images.get()));
    ShowWindow(into.hwnd, SW_SHOWNORMAL);
    Pump();
}

void BareClose(BareDialog& dialog) {
    if (!dialog.hwnd) return;
    DestroyWindow(dialog.hwnd);
    dialog.hwnd = nullptr;
    dialog.images.Reset();
    Pump();
}

void BareDelete(HWND tree) { SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)); }

// The host calls a build makes, in the same order, their results dropped.
void BareReadUsers(IZEBCDept* dept) {
    ComPtr<IZEBCUserList> users;
    dept->GetUsers(users.GetAddressOf());
    LONG n = 0;
    users->Count(&n);
    for (LONG i = 1; i <= n; ++i) {
        ComPtr<IZEBCUser> user;
        users->Item(i, user.GetAddressOf());
        fw::Bstr account, name;
        user->GetAccount(account.Out());
        user->GetName(name.Out());
    }
}

void BareReadBranch(IZEBCDept* dept, bool names) {
    ComPtr<IZEBCDeptList> subs;
    dept->GetSubDepartments(subs.GetAddressOf());
    LONG n = 0;
    subs->Count(&n);
    for (LONG i = 1; i <= n; ++i) {
        ComPtr<IZEBCDept> sub;
        subs->Item(i, sub.GetAddressOf());
        if (names) {
            fw::Bstr name;
            sub->GetName(name.Out());
        }
        BareReadBranch(sub.Get(), names);
    }
    BareReadUsers(dept);
}

void BareReadOrganization(IZEBCOrganization* organization, bool names) {
    ComPtr<IZEBCDeptList> top;
    organization->GetDepartments(top.GetAddressOf());
    ComPtr<IZEBCDept> company;
    top->Item(zebc::kCompanyDeptItem, company.GetAddressOf());
    BareReadBranch(company.Get(), names);
}

// One "UpdateGroupUser" request, as the window sends it.
void BareSend(refhost::Host& host, const std::wstring& account) {
    ComPtr<IZEBCRoot> root;
    host.Site().GetRoot(root.GetAddressOf());
    ComPtr<IZEBCData> data;
    root->CreateData(data.GetAddressOf());
    fw::Bstr sender;
    root->GetAccount(sender.Out());
    auto set = [&](const wchar_t* key, std::wstring_view value) {
        fw::Bstr k(key), v(value);
        data->SetString(k.get(), v.get());
    };
    set(L"Sender", sender.view());
    set(L"Content", L"UpdateGroupUser");
    set(L"UserID", account);
    set(L"groupID", L"42");
    set(L"Action", L"Add");
    const fw::Bstr app(L"{604F9C92-2132-49AE-AF05-F7DB6A3503B2}");
    host.Site().SendData(app.get(), data.Get(), 0);
}

void BareRow(HWND list, int at, const std::wstring& account, const std::wstring& name) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = at;
    item.pszText = const_cast<wchar_t*>(account.c_str());
    const int row = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    LVITEMW cell{};
    cell.iSubItem = 1;
    cell.pszText = const_cast<wchar_t*>(name.c_str());
    SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&cell));
}

// Rows appended with redraw off and one repaint at the end.
void BareRows(HWND list, const std::vector<User>& users) {
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    int at = winread::RowCount(list);
    for (const User& user : users) BareRow(list, at++, user.account, user.name);
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(list, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

std::vector<User> Users(const wchar_t* prefix, int n) {
    std::vector<User> users;
    for (int i = 1; i <= n; ++i) users.push_back({prefix + std::to_wstring(i), L"成员" + std::to_wstring(i)});
    return users;
}

std::wstring MemberAnswer(const std::vector<User>& users) { return refhost::MemberListAnswer(L"42", users); }

// The reads of a member-list answer, as the module makes them.
void BareReadAnswer(refhost::Host& host, const std::wstring& text) {
    const fw::Bstr t(text);
    ComPtr<IZEBCData> data;
    host.Site().ParseData(t.get(), -1, data.GetAddressOf());
    for (const wchar_t* key : {L"Sender", L"Content", L"Action", L"GroupID"}) {
        fw::Bstr k(key), v;
        data->GetString(k.get(), v.Out());
    }
    ComPtr<IZEBCDataList> list;
    const fw::Bstr userlist(L"Userlist");
    data->GetList(userlist.get(), list.GetAddressOf());
    for (const wchar_t* key : {L"DataID", L"DataCount"}) {
        fw::Bstr k(key);
        LONG v = 0;
        data->GetLong(k.get(), &v);
    }
    LONG n = 0;
    list->Count(&n);
    const fw::Bstr id(L"UserID"), name(L"UserName");
    for (LONG i = 1; i <= n; ++i) {
        ComPtr<IZEBCData> record;
        list->Item(i, record.GetAddressOf());
        fw::Bstr a, b;
        record->GetString(id.get(), a.Out());
        record->GetString(name.get(), b.Out());
    }
}

std::string Thousands(int n) {
    const std::string digits = std::to_string(n);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

// ---- the cases -----------------------------------------------------------------------------

void TreeCases() {
    refhost::Host host;
    host.Site().SetRecording(false);
    const std::vector<Department> top = refhost::GenerateOrganization(2000, 50000, 2026);
    host.Root().SetOrganization(refhost::MakeOrganization(top));
    BareTree bare;
    Collect(top[3], 0, bare);
    const std::string size = "50,000 users, 2,000 depts";

    Module module(host);
    module.Open();
    BareWindow window;
    IZEBCOrganization* const organization = host.Organization();

    const double hostCalls = bench::Best(kRuns, [&] { BareReadOrganization(organization, true); });
    const double queryCalls = bench::Best(kRuns, [&] { BareReadOrganization(organization, false); });
    const double build = bench::Best(kRuns, [&] { BareBuild(window.tree(), bare); }, [&] { BareDelete(window.tree()); });
    const double readingOrder =
        bench::Best(kRuns, [&] { BareBuildInReadingOrder(window.tree(), bare); }, [&] { BareDelete(window.tree()); });
    const double erase = bench::Best(kRuns, [&] { BareDelete(window.tree()); }, [&] { BareBuild(window.tree(), bare); });

    bench::Row open{"88887: open, InitMembers, full tree", size, 1.3};
    open.module = bench::Best(kRuns, [&] { module.Open(); }, [&] { module.Close(); });
    BareDialog bareDialog;
    const double bareOpen = bench::Best(kRuns, [&] { BareOpen(bareDialog, bare); }, [&] { BareClose(bareDialog); });
    BareClose(bareDialog);
    open.bare = bareOpen + hostCalls;
    bench::Print(open);

    // As a user waits for it: host calls at the cost of a call across apartments, the clock
    // stopped once the window is shown and painted. The limit: the template opened empty with
    // its image list (shown, painted), the bare tree inserts in a shown window, and a bare caller
    // making the same host calls at the same cost.
    const double callUs = bench::CrossApartmentCallUs();
    double costlyCalls = 0, emptyOpen = 0;
    bench::Row waited{"88887: open as a user waits (costly host)", size, 1.3};
    {
        const bench::CostlyHost costly(callUs);
        waited.module = bench::Best(kCostlyRuns, [&] {
            module.Open();
            Pump();
        }, [&] { module.Close(); });
        costlyCalls = bench::Best(kCostlyRuns, [&] { BareReadOrganization(organization, true); });
    }
    emptyOpen = bench::Best(kRuns, [&] { BareOpenEmpty(bareDialog); }, [&] { BareClose(bareDialog); });
    BareClose(bareDialog);
    waited.bare = emptyOpen + build + costlyCalls;
    bench::Print(waited);

    bench::Row full{"刷新: full tree (after a query)", size, 1.3};
    full.module = bench::Best(kRuns, [&] { module.Click(IDC_MEMBERS_REFRESH); }, [&] { module.Query(L"99("); });
    full.bare = build + hostCalls;
    bench::Print(full);

    bench::Row refresh{"刷新: delete and rebuild the full tree", size, 1.3};
    refresh.module = bench::Best(kRuns, [&] { module.Click(IDC_MEMBERS_REFRESH); }, [&] { module.Click(IDC_MEMBERS_REFRESH); });
    refresh.bare = erase + build + hostCalls;
    bench::Print(refresh);

    bench::Row query{"查询 1% (after a query) vs full tree", size + ", 500 found", 0.5};
    query.module = bench::Best(kRuns, [&] { module.Query(L"99("); }, [&] { module.Query(L"99("); });
    query.bare = full.module;
    bench::Print(query);
    // The same result with the bare control: the 500 results under the root, expanded.
    BareTree results;
    results.depts[0].first = L"查询结果";
    for (const Department& dept : *top[3].departments) {
        auto collect = [&](auto& self, const Department& d) -> void {
            for (const Department& sub : *d.departments) self(self, sub);
            for (const User& user : *d.users) {
                const std::wstring label = user.account + L"(" + user.name + L")";
                if (label.find(L"99(") != std::wstring::npos) results.users[0].push_back(label);
            }
        };
        collect(collect, dept);
    }
    BareDelete(window.tree());
    const double resultsBuild =
        bench::Best(kRuns, [&] { BareBuild(window.tree(), results); }, [&] { BareDelete(window.tree()); });
    bench::Row queryBare{"查询 1% (after a query)", size + ", 500 found", 1.3};
    queryBare.module = query.module;
    queryBare.bare = bench::Best(kRuns, [&] { BareDelete(window.tree()); }, [&] { BareBuild(window.tree(), results); }) +
                     resultsBuild + queryCalls;
    bench::Print(queryBare);
    const int found = module.TreeItems() - 1;
    module.Click(IDC_MEMBERS_REFRESH);
    const int items = module.TreeItems();

    char note[1024];
    std::snprintf(note, sizeof note,
                  "tree: %d items; query found %d; bare build %.1f ms departments first, %.1f ms in reading order; bare "
                  "delete %.1f ms; bare host calls %.1f ms (query: %.1f ms without department names); bare open "
                  "(dialog, image list, build, show) %.1f ms; bare query result (500 under the open root) %.1f ms; "
                  "'vs full tree' row: bare = the module's full-tree refresh; a call across apartments %.2f us, "
                  "the opening's host calls at that cost %.1f ms, the template opened empty and painted %.1f ms",
                  items, found, build, readingOrder, erase, hostCalls, queryCalls, bareOpen, resultsBuild, callUs,
                  costlyCalls, emptyOpen);
    bench::Note(note);
}

// A company holding one department of n users (and a few small ones), the list holding n others.
void AddCase(int n, double* moduleTime) {
    refhost::Host host;
    host.Site().SetRecording(false);
    Department big = {L"大部门", std::vector<Department>{}, Users(L"big", n)};
    host.Root().SetOrganization(refhost::MakeOrganization(
        std::vector<Department>{{L"外部联系人"}, {L"合作单位"}, {L"临时人员"},
                                {L"公司", std::vector<Department>{{L"小部门", {}, Users(L"small", 20)}, big}, Users(L"boss", 3)}}));
    const std::vector<User> listed = Users(L"listed", n);
    const std::wstring answer = MemberAnswer(listed);
    const std::string size = Thousands(n) + " users into " + Thousands(n) + " rows";

    Module module(host);
    module.Open();
    BareWindow window;
    const std::vector<User> added = Users(L"big", n);
    const bench::BoxAnswer confirm(IDOK);  // "确定将 N 名用户加入本群？"

    bench::Row row{">> on a department (AddDepartmentMembers)", size, 1.5};
    const size_t before = host.Site().RequestCount();
    row.module = bench::Best(
        kRuns, [&] { module.Click(IDC_MEMBERS_ADD); },
        [&] {
            module.Close();
            module.Open();
            host.Site().FireDataReceived(answer);
            module.SelectDepartment(L"大部门");
        });
    const size_t sends = host.Site().RequestCount() - before;
    const double rows = bench::Best(
        kRuns, [&] { BareRows(window.list(), added); },
        [&] {
            SendMessageW(window.list(), LVM_DELETEALLITEMS, 0, 0);
            BareRows(window.list(), listed);
        });
    const double calls = bench::Best(kRuns, [&] {
        for (const User& user : added) BareSend(host, user.account);
    });
    // The bare side asks the same question with the same box, answered the same way: the box is
    // work the add does, not the module's overhead.
    const std::wstring question = L"确定将 " + std::to_wstring(n) + L" 名用户加入本群？";
    const double box = bench::Best(kRuns, [&] {
        MessageBoxW(module.Window(), question.c_str(), L"群插件", MB_OKCANCEL | MB_ICONQUESTION);
    });
    row.bare = rows + calls + (n > 100 ? box : 0.0);
    bench::Print(row);
    *moduleTime = row.module;
    char note[320];
    std::snprintf(note, sizeof note,
                  ">> %s: %d rows after; %zu Add requests a run (besides the opening's GetInfo); bare rows %.1f ms, "
                  "bare sends %.1f ms; the confirmation box alone (bare, answered at once) %.1f ms",
                  size.c_str(), module.Rows(), (sends - kRuns) / kRuns, rows, calls, box);
    bench::Note(note);
}

// ">>" on the root of a generated organisation: every user, each a row and an "Add", after the
// confirmation (answered OK at once).
void AddRootCase(int departments, int n) {
    refhost::Host host;
    host.Site().SetRecording(false);
    const std::vector<Department> top = refhost::GenerateOrganization(departments, n, 2026);
    host.Root().SetOrganization(refhost::MakeOrganization(top));
    std::vector<User> added;
    auto collect = [&](auto& self, const Department& d) -> void {
        for (const Department& sub : *d.departments) self(self, sub);
        for (const User& user : *d.users) added.push_back(user);
    };
    collect(collect, top[3]);
    const std::string size = Thousands(n) + " users from the root";

    Module module(host);
    module.Open();
    BareWindow window;
    const bench::BoxAnswer confirm(IDOK);

    bench::Row row{">> on the root (AddDepartmentMembers)", size, 1.5};
    const size_t before = host.Site().RequestCount();
    row.module = bench::Best(
        kCostlyRuns, [&] { module.Click(IDC_MEMBERS_ADD); },
        [&] {
            module.Close();
            module.Open();
            module.SelectRoot();
        });
    const size_t sends = host.Site().RequestCount() - before;
    const double rows = bench::Best(
        kCostlyRuns, [&] { BareRows(window.list(), added); }, [&] { SendMessageW(window.list(), LVM_DELETEALLITEMS, 0, 0); });
    const double calls = bench::Best(kCostlyRuns, [&] {
        for (const User& user : added) BareSend(host, user.account);
    });
    const int moduleBoxes = confirm.answered();
    const std::wstring question = L"确定将 " + std::to_wstring(added.size()) + L" 名用户加入本群？";
    const double box = bench::Best(kCostlyRuns, [&] {
        MessageBoxW(module.Window(), question.c_str(), L"群插件", MB_OKCANCEL | MB_ICONQUESTION);
    });
    row.bare = rows + calls + box;
    bench::Print(row);
    char note[320];
    std::snprintf(note, sizeof note,
                  ">> root %s: %d rows after, %zu Add requests a run (besides the opening's GetInfo), %d boxes "
                  "answered; bare rows %.1f ms, bare sends %.1f ms, the same box bare %.1f ms",
                  size.c_str(), module.Rows(), (sends - kCostlyRuns) / kCostlyRuns, moduleBoxes, rows, calls, box);
    bench::Note(note);
}

void FillCase(int n, double* moduleTime) {
    refhost::Host host;
    host.Site().SetRecording(false);
    host.Root().SetOrganization(refhost::MakeOrganization(refhost::GenerateOrganization(20, 200, 5)));
    const std::vector<User> users = Users(L"member", n);
    const std::wstring answer = MemberAnswer(users);
    const std::string size = Thousands(n) + " users";

    Module module(host);
    module.Open();
    BareWindow window;

    bench::Row row{"answer 1002 (FillUserList)", size, 1.5};
    row.module = bench::Best(kRuns, [&] { host.Site().FireDataReceived(answer); }, [&] {
        module.Close();
        module.Open();
    });
    const int filled = module.Rows();
    const double rows = bench::Best(
        kRuns, [&] { BareRows(window.list(), users); }, [&] { SendMessageW(window.list(), LVM_DELETEALLITEMS, 0, 0); });
    const double calls = bench::Best(kRuns, [&] { BareReadAnswer(host, answer); });
    row.bare = rows + calls;
    bench::Print(row);
    *moduleTime = row.module;
    char note[256];
    std::snprintf(note, sizeof note, "1002 %s: %d rows; bare rows %.1f ms, bare host calls (parse and reads) %.1f ms",
                  size.c_str(), filled, rows, calls);
    bench::Note(note);
}

}  // namespace

// With arguments, only the families named (tree, add, root, fill); without, all of them.
int main(int argc, char** argv) {
    refhost::Faults().SetCallLog(false);
    auto wanted = [&](std::string_view family) {
        if (argc < 2) return true;
        for (int i = 1; i < argc; ++i)
            if (family == argv[i]) return true;
        return false;
    };
    try {
        if (wanted("tree")) TreeCases();
        double add5 = 0, add10 = 0, fill5 = 0, fill10 = 0;
        if (wanted("add")) {
            AddCase(5000, &add5);
            AddCase(10000, &add10);
            bench::Print({">> on a department: doubled sizes", "10,000 vs 5,000", 2.0, add10, add5});
        }
        if (wanted("root")) AddRootCase(2000, 50000);
        if (wanted("fill")) {
            FillCase(5000, &fill5);
            FillCase(10000, &fill10);
            bench::Print({"answer 1002: doubled size", "10,000 vs 5,000", 2.0, fill10, fill5});
            bench::Note("doubled rows: module = the module at the doubled size, bare = the module at the first size");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_members: %s\n", e.what());
        return 1;
    }
    return 0;
}
