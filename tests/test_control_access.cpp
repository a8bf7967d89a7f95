// Working the list and tree views of a window: typed notification handlers fed by the controls
// themselves, cell and label reads into a buffer the caller keeps, and tree inserts after a
// given sibling with item data.
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/ComError.h"
#include "framework/Dialog.h"
#include "res/resource.h"
#include "support/FrameworkFixture.h"
#include "support/WindowFixture.h"

// Every allocation of this program goes through here, so a test can show that a loop makes none.
namespace {
// Only differences of this count are compared, so whatever ran before a test does not matter. The
// constructor is constexpr, so the counter is ready before any static object of the program
// allocates.
std::atomic<long> g_allocations{0};
}

// The default array form of new calls this one, so strings, vectors and arrays are all counted.
// What the controls take from the heap themselves is not. A size of 0 is raised to 1, since new
// must return a pointer of its own even then.
void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = HeapAlloc(GetProcessHeap(), 0, size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Memory has to go back to the heap that operator new took it from. Deleting null is legal and
// does nothing.
void operator delete(void* p) noexcept {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

// The tree is created at run time, so its id is given here. The creation call and the tree's
// ON_NOTIFY entries must use the same id, because WM_NOTIFY is routed by it.
constexpr int IDC_TREE = 19010;

// A notification type that does not start with its header: no handler may take it.
struct HeaderSecond {
    // Moves hdr away from offset 0, so a pointer to the incoming NMHDR cannot be taken as a
    // pointer to this structure.
    int before;
    NMHDR hdr;
};

// A window of the group share kind (list view IDC_FILES_LIST) with a tree view added, whose handlers take
// the notifications' own structures and write down what they got.
class CNotifyProbe : public fw::CDialog {
public:
    CNotifyProbe() : CDialog(IDD_GROUP_SHARE) {}

    // m_list is tied to the template's control by DDX_Control, while m_tree gets its window handle
    // in OnInitDialog.
    fw::CListCtrl m_list;
    fw::CTreeCtrl m_tree;

    // The values are copied out because the notification's structure belongs to the sending
    // control and need not outlive the message.
    struct Seen {
        std::wstring what;
        // Common control codes count down from zero as unsigned numbers: NM_CLICK is 0U - 2U, or
        // 0xFFFFFFFE.
        UINT code;
        UINT_PTR from;
        int item;        // list row, -1 where none applies
        HTREEITEM node;  // tree item, null where none applies
        UINT state;      // a list row's new state
    };
    // Kept in order of arrival. Filling the controls can add records too, so the tests clear it
    // just before the action they look at.
    std::vector<Seen> m_seen;
    bool m_refuseChanges = false;

    void OnClick(NMITEMACTIVATE* click, LRESULT* result) {
        m_seen.push_back({L"click", click->hdr.code, click->hdr.idFrom, click->iItem, nullptr, 0});
        *result = 0;
    }
    // The control also reports changes of text or image here, and those are left out. A row that
    // loses its selection is recorded as well, with LVIS_SELECTED missing from its new state.
    void OnItemChanged(NMLISTVIEW* change, LRESULT* result) {
        if (change->uChanged & LVIF_STATE)
            m_seen.push_back({L"changed", change->hdr.code, change->hdr.idFrom, change->iItem, nullptr,
                              change->uNewState});
        *result = 0;
    }
    // TRUE forbids the change. The row and the kind of change are not looked at, so a set flag
    // refuses everything the control asks about.
    void OnItemChanging(NMLISTVIEW*, LRESULT* result) { *result = m_refuseChanges ? TRUE : FALSE; }
    void OnSelChanged(NMTREEVIEWW* change, LRESULT* result) {
        m_seen.push_back({L"selected", change->hdr.code, change->hdr.idFrom, -1, change->itemNew.hItem, 0});
        *result = 0;
    }
    // The tree sends NM_DBLCLK with the bare header, which names no item, so the record has
    // neither row nor node.
    void OnDblClk(NMHDR* header, LRESULT* result) {
        m_seen.push_back({L"double click", header->code, header->idFrom, -1, nullptr, 0});
        *result = 0;
    }
    // This and the next handler stand in no message map; they only give the static_asserts below
    // signatures to reject.
    void OnRect(RECT*, LRESULT*) {}
    void OnHeaderSecond(HeaderSecond*, LRESULT*) {}

protected:
    // The base class's set-up runs first, since InsertColumn needs m_list to be tied to its
    // control.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        m_tree.m_hWnd =
            ui::MakeChild(m_hWnd, WC_TREEVIEWW, TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT, IDC_TREE);
        // Without this stop a failed creation would show up only later, as tree calls on a null
        // window.
        if (!m_tree.m_hWnd) throw fw::ComError(E_FAIL);
        m_list.InsertColumn(0, L"帐号", 70, 0);
        m_list.InsertColumn(1, L"姓名", 105, 1);
        return TRUE;
    }
    void DoDataExchange(fw::DataExchange& dx) override { DDX_Control(dx, IDC_FILES_LIST, m_list); }
    // The table and the map are static because the caller gets a pointer that must outlive this
    // call. The base class's map is chained behind, for messages this table does not list.
    const fw::MessageMap* GetMessageMap() const override {
        static constexpr fw::MessageEntry entries[] = {
            ON_NOTIFY(NM_CLICK, IDC_FILES_LIST, &CNotifyProbe::OnClick),
            ON_NOTIFY(LVN_ITEMCHANGED, IDC_FILES_LIST, &CNotifyProbe::OnItemChanged),
            ON_NOTIFY(LVN_ITEMCHANGING, IDC_FILES_LIST, &CNotifyProbe::OnItemChanging),
            ON_NOTIFY(TVN_SELCHANGEDW, IDC_TREE, &CNotifyProbe::OnSelChanged),
            ON_NOTIFY(NM_DBLCLK, IDC_TREE, &CNotifyProbe::OnDblClk),
        };
        static const fw::MessageMap map{entries, CDialog::GetMessageMap()};
        return &map;
    }
};

// The handler's structure is deduced from its signature; one that does not begin with an NMHDR
// does not make a table entry.
static_assert(fw::NotifyHandler<&CNotifyProbe::OnClick>);
static_assert(fw::NotifyHandler<&CNotifyProbe::OnItemChanged>);
static_assert(fw::NotifyHandler<&CNotifyProbe::OnSelChanged>);
// The plain NMHDR counts as a structure that begins with one.
static_assert(fw::NotifyHandler<&CNotifyProbe::OnDblClk>);
static_assert(!fw::NotifyHandler<&CNotifyProbe::OnRect>);
// An NMHDR somewhere inside is not enough; it has to be the first member.
static_assert(!fw::NotifyHandler<&CNotifyProbe::OnHeaderSecond>);

using TypedNotifications = FrameworkFixture;
using CellReads = FrameworkFixture;
using TreeInserts = FrameworkFixture;

// A click as the mouse makes it, at the middle of a row's label.
void ClickRow(HWND list, int row) {
    // LVM_GETITEMRECT reads r.left as the part of the row wanted before it overwrites the
    // rectangle, so it must be set first. A failed ASSERT leaves only this helper, and the calling
    // test goes on.
    RECT r{};
    r.left = LVIR_LABEL;
    ASSERT_TRUE(SendMessageW(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r)));
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(list, WM_LBUTTONUP, 0, at);
}

TEST_F(TypedNotifications, ListHandlersGetTheRowsTheControlReports) {
    CNotifyProbe* dlg = fw::MakeDialog<CNotifyProbe>();
    // Inserting at the current count appends, so the accounts become rows 0, 1 and 2.
    for (const wchar_t* account : {L"zhangsan", L"lisi", L"wangwu"})
        dlg->m_list.InsertItem(dlg->m_list.GetItemCount(), account);
    dlg->m_seen.clear();

    ASSERT_TRUE(dlg->m_list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED));
    // No row was selected before, so only row 1 reports a change. The check is fatal because
    // m_seen[0] is read next.
    ASSERT_EQ(dlg->m_seen.size(), 1u);
    EXPECT_EQ(dlg->m_seen[0].what, L"changed");
    EXPECT_EQ(dlg->m_seen[0].code, static_cast<UINT>(LVN_ITEMCHANGED));
    EXPECT_EQ(dlg->m_seen[0].from, static_cast<UINT_PTR>(IDC_FILES_LIST));
    EXPECT_EQ(dlg->m_seen[0].item, 1);
    EXPECT_TRUE(dlg->m_seen[0].state & LVIS_SELECTED);

    dlg->m_seen.clear();
    ClickRow(dlg->m_list.m_hWnd, 2);
    // The click selects row 2 (row 1 loses it), then reports itself.
    ASSERT_FALSE(dlg->m_seen.empty());
    const CNotifyProbe::Seen& click = dlg->m_seen.back();
    EXPECT_EQ(click.what, L"click");
    EXPECT_EQ(click.code, static_cast<UINT>(NM_CLICK));
    EXPECT_EQ(click.from, static_cast<UINT_PTR>(IDC_FILES_LIST));
    EXPECT_EQ(click.item, 2);
    EXPECT_TRUE(dlg->m_list.GetItemState(2, LVIS_SELECTED));
}

TEST_F(TypedNotifications, AHandlersResultIsTheControlsAnswer) {
    CNotifyProbe* dlg = fw::MakeDialog<CNotifyProbe>();
    dlg->m_list.InsertItem(0, L"zhangsan");
    dlg->m_refuseChanges = true;  // LVN_ITEMCHANGING answers TRUE: the change is not made
    // The result is not checked here; the state read back shows whether the change was made.
    dlg->m_list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(dlg->m_list.GetItemState(0, LVIS_SELECTED), 0u);
    dlg->m_refuseChanges = false;
    dlg->m_list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(dlg->m_list.GetItemState(0, LVIS_SELECTED), static_cast<UINT>(LVIS_SELECTED));
}

TEST_F(TypedNotifications, TreeHandlersGetTheTreesStructureAndThePlainHeader) {
    CNotifyProbe* dlg = fw::MakeDialog<CNotifyProbe>();
    const HTREEITEM root = dlg->m_tree.InsertItem(L"部门架构", 1, 1);
    const HTREEITEM user = dlg->m_tree.InsertItem(L"zhangsan(张三)", 3, 3, root);
    // The parent is opened beforehand, so selecting the child does not have to open it.
    dlg->m_tree.Expand(root);
    dlg->m_seen.clear();

    ASSERT_TRUE(TreeView_SelectItem(dlg->m_tree.m_hWnd, user));
    ASSERT_EQ(dlg->m_seen.size(), 1u);
    EXPECT_EQ(dlg->m_seen[0].what, L"selected");
    EXPECT_EQ(dlg->m_seen[0].code, static_cast<UINT>(TVN_SELCHANGEDW));
    EXPECT_EQ(dlg->m_seen[0].from, static_cast<UINT_PTR>(IDC_TREE));
    EXPECT_EQ(dlg->m_seen[0].node, user);

    dlg->m_seen.clear();
    SendMessageW(dlg->m_tree.m_hWnd, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(5, 5));
    // Exactly one record also shows that the double click did not move the selection.
    ASSERT_EQ(dlg->m_seen.size(), 1u);
    EXPECT_EQ(dlg->m_seen[0].what, L"double click");
    EXPECT_EQ(dlg->m_seen[0].code, static_cast<UINT>(NM_DBLCLK));
    EXPECT_EQ(dlg->m_seen[0].from, static_cast<UINT_PTR>(IDC_TREE));
}

// --- reads into a kept buffer ------------------------------------------------------------------

TEST_F(CellReads, IntoAKeptTextMatchTheCellsAndAllocateNothingOnceGrown) {
    CNotifyProbe* dlg = fw::MakeDialog<CNotifyProbe>();
    fw::CListCtrl& list = dlg->m_list;
    // At 300 characters it does not fit a buffer of MAX_PATH (260), so a read that tries only one
    // such buffer would cut it short.
    const std::wstring longName(300, L'长');
    const std::vector<std::vector<std::wstring>> rows{
        {L"zhangsan", L"张三"}, {L"lisi", L""}, {L"x", longName}};
    for (size_t r = 0; r < rows.size(); ++r) {
        list.InsertItem(static_cast<int>(r), rows[r][0]);
        list.SetItemText(static_cast<int>(r), 1, rows[r][1]);
    }

    // One buffer serves all the reads. The empty cell of row 1 comes after filled ones, so text
    // left over from an earlier read would show.
    std::wstring cell;
    for (size_t r = 0; r < rows.size(); ++r)
        for (int c = 0; c < 2; ++c) {
            SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
            EXPECT_EQ(list.GetItemText(static_cast<int>(r), c, cell), rows[r][c]);
            EXPECT_EQ(cell, rows[r][c]);
            EXPECT_EQ(list.GetItemText(static_cast<int>(r), c), rows[r][c]);
        }

    // The loop above ended on the 300-character cell, so the buffer has its full capacity before
    // counting starts. The counted loop has no traces or checks in it, as those allocate too.
    const long before = g_allocations;
    size_t read = 0;
    for (int pass = 0; pass < 100; ++pass)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 2; ++c) read += list.GetItemText(r, c, cell).size();
    EXPECT_EQ(g_allocations - before, 0) << "allocations in 600 reads";
    // One pass reads 315 characters, so 100 passes give 31500. This proves that the uncounted
    // reads really delivered the text.
    EXPECT_EQ(read, 100u * (8 + 2 + 4 + 0 + 1 + 300));
}

TEST_F(CellReads, TreeLabelsIntoAKeptTextMatchAndAllocateNothingOnceGrown) {
    CNotifyProbe* dlg = fw::MakeDialog<CNotifyProbe>();
    fw::CTreeCtrl& tree = dlg->m_tree;
    const std::wstring longLabel = L"a(" + std::wstring(200, L'名') + L")";
    const HTREEITEM root = tree.InsertItem(L"部门架构", 1, 1);
    const HTREEITEM user = tree.InsertItem(L"zhangsan(张三)", 3, 3, root);
    const HTREEITEM longOne = tree.InsertItem(longLabel, 3, 3, root);

    std::wstring label;
    EXPECT_EQ(tree.GetItemText(root, label), L"部门架构");
    EXPECT_EQ(tree.GetItemText(user, label), L"zhangsan(张三)");
    EXPECT_EQ(tree.GetItemText(longOne, label), longLabel);
    EXPECT_EQ(tree.GetItemText(longOne), longLabel);

    // The 203-character label has been read by now, so the buffer need not grow again. The braced
    // list of handles in the loop takes no heap memory either.
    const long before = g_allocations;
    for (int pass = 0; pass < 100; ++pass)
        for (const HTREEITEM item : {root, user, longOne}) tree.GetItemText(item, label);
    EXPECT_EQ(g_allocations - before, 0) << "allocations in 300 reads";
    EXPECT_EQ(label, longLabel);
}

// --- tree inserts -------------------------------------------------------------------------------

TEST_F(TreeInserts, AfterAGivenSiblingAndWithItemDataThatReadsBack) {
    CNotifyProbe* dlg = fw::MakeDialog<CNotifyProbe>();
    fw::CTreeCtrl& tree = dlg->m_tree;
    const HTREEITEM root = tree.InsertItem(L"部门架构", 1, 1);
    const HTREEITEM first = tree.InsertItem(L"研发部", 1, 0, root, TVI_LAST, 7);
    const HTREEITEM last = tree.InsertItem(L"zhangsan(张三)", 3, 3, root, TVI_LAST, -1);
    // Here last already exists, so naming first as the sibling must put this item between the two
    // instead of at the end.
    const HTREEITEM middle = tree.InsertItem(L"市场部", 1, 0, root, first, 0x7FFFFFFF);
    const HTREEITEM end = tree.InsertItem(L"lisi(李四)", 3, 3, root, last, 2);
    ASSERT_TRUE(root && first && last && middle && end);

    std::vector<std::wstring> order;
    // Siblings are walked in display order: first, middle, last, end, although last was created
    // before middle.
    for (HTREEITEM i = tree.GetChildItem(root); i; i = tree.GetNextSiblingItem(i))
        order.push_back(tree.GetItemText(i));
    EXPECT_EQ(order, (std::vector<std::wstring>{L"研发部", L"市场部", L"zhangsan(张三)", L"lisi(李四)"}));

    EXPECT_EQ(tree.GetItemData(first), 7);
    EXPECT_EQ(tree.GetItemData(middle), 0x7FFFFFFF);
    // A negative value must come back with its sign, also where item data is 64 bits wide.
    EXPECT_EQ(tree.GetItemData(last), -1);
    EXPECT_EQ(tree.GetItemData(end), 2);
    EXPECT_EQ(tree.GetItemData(root), 0);  // inserted without data
    // The data goes with the item's label and images, which the insert set as before.
    int image = -1, selected = -1;
    // The two images differ and the variables start at -1, so swapped or unwritten outputs would
    // be noticed.
    EXPECT_TRUE(tree.GetItemImage(middle, image, selected));
    EXPECT_EQ(image, 1);
    EXPECT_EQ(selected, 0);
}

}  // namespace
