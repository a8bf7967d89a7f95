// Reading windows we did not make (tools/winread): classes, texts whole however long, the system's
// message box told from other dialogs, list cells, tree order and paths, menu items with their
// separators and the text a user reads. Every suite, the demo host's tour and the benchmarks read
// the module's windows through it, so a fault here would hide faults there.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/ActivationContext.h"
#include "support/FrameworkFixture.h"
#include "winread/WinRead.h"

namespace {

// Destroying a window also destroys the child windows under it, so the tests need to own only the
// top-level ones. DestroyWindow works only on the thread that made the window, so the owner has to
// end on that same thread.
struct WindowCloser {
    void operator()(HWND window) const { DestroyWindow(window); }
};
using Window = std::unique_ptr<std::remove_pointer_t<HWND>, WindowCloser>;

// The popup is attached to no window that would destroy it along with itself, so it needs an owner
// of its own.
struct MenuCloser {
    void operator()(HMENU menu) const { DestroyMenu(menu); }
};
using Menu = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuCloser>;

// The activation scope spans the CreateWindowExW call because a window class name is resolved in
// the activation context in force at that moment. Without WS_VISIBLE the window stays hidden; the
// tests read it without showing it.
Window TopLevel(const wchar_t* windowClass, const wchar_t* caption) {
    const fw::ActivationScope comctl6;
    return Window(CreateWindowExW(0, windowClass, caption, WS_POPUP | WS_CAPTION, 0, 0, 400, 300, nullptr,
                                  nullptr, nullptr, nullptr));
}

// Gives each test a fresh hidden frame to hang its controls on. The helpers hand out plain
// handles, since the controls end with the frame.
class WinRead : public FrameworkFixture {
protected:
    void SetUp() override {
        FrameworkFixture::SetUp();
        m_frame = TopLevel(L"STATIC", L"读取");
        ASSERT_TRUE(m_frame);
    }
    // The frame goes before the base fixture is torn down, the reverse of SetUp. Left to the
    // destructor, it would outlive whatever the base takes away.
    void TearDown() override {
        m_frame.reset();
        FrameworkFixture::TearDown();
    }
    HWND Frame() const { return m_frame.get(); }

    HWND MakeList() {
        const HWND list = ui::MakeChild(Frame(), WC_LISTVIEWW, LVS_REPORT, 1);
        EXPECT_TRUE(list);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.cx = 60;
        for (const wchar_t* title : {L"姓名", L"帐号", L"备注"}) {
            column.pszText = const_cast<wchar_t*>(title);
            // Index 9 lies past the last column, so each insert lands at the end: the three titles
            // become columns 0, 1 and 2 in the order listed.
            SendMessageW(list, LVM_INSERTCOLUMNW, 9, reinterpret_cast<LPARAM>(&column));
        }
        return list;
    }
    // Rows have to be added in order from 0, because an index beyond the end is brought down to
    // the end and the returned index then fails the check. The vector needs at least one cell,
    // which is read unconditionally. A failed ASSERT leaves this helper only, not the calling
    // test.
    static void AddRow(HWND list, int row, const std::vector<std::wstring>& cells) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = row;
        item.pszText = const_cast<wchar_t*>(cells[0].c_str());
        ASSERT_EQ(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)), row);
        // An insert can set only the first column, so the other cells follow one by one, with
        // iSubItem picking the column.
        for (size_t c = 1; c < cells.size(); ++c) {
            item.iSubItem = static_cast<int>(c);
            item.pszText = const_cast<wchar_t*>(cells[c].c_str());
            SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
        }
    }
    static HTREEITEM AddItem(HWND tree, HTREEITEM parent, const std::wstring& label) {
        TVINSERTSTRUCTW insert{};
        insert.hParent = parent;
        // Keeps siblings in the order they were added, which the expected order and the
        // first-match checks rely on.
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
        insert.item.pszText = const_cast<wchar_t*>(label.c_str());
        // The two image indexes differ so that a reader that mixed them up would be noticed. The
        // item stores them even though the tree has no image list.
        insert.item.iImage = 2;
        insert.item.iSelectedImage = 3;
        return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
    }

private:
    Window m_frame;
};

TEST_F(WinRead, ClassNamesAndTextsReadWholeAndAMessageBoxIsADialogWithItsMessageStatic) {
    // The reader's buffer starts at 256 characters and doubles, so 3000 characters take five
    // tries: 256, 512, 1024 and 2048 come back full, and 4096 leaves room.
    const std::wstring longText(3000, L'长');
    const HWND label = ui::MakeChild(Frame(), L"Static", SS_LEFT, 2);
    SetWindowTextW(label, longText.c_str());
    EXPECT_EQ(winread::ClassName(label), L"Static");
    EXPECT_EQ(winread::Text(label), longText);
    EXPECT_EQ(winread::Text(Frame()), L"读取");
    // The thread may own other top-level windows, so only the presence of the frame is checked,
    // not the size of the list.
    const std::vector<HWND> windows = winread::ThreadWindows();
    EXPECT_NE(std::find(windows.begin(), windows.end(), Frame()), windows.end());

    // Both windows have the same class, so the class alone cannot tell them apart; the id of the
    // static inside decides.
    const Window box = TopLevel(L"#32770", L"提示");
    const Window dialog = TopLevel(L"#32770", L"窗口");
    ASSERT_TRUE(box && dialog);
    // For a child window the menu parameter carries the control id. 0xFFFF is the id that the
    // system's message box gives its text.
    CreateWindowExW(0, L"Static", L"确定要删除吗？", WS_CHILD, 0, 0, 100, 20, box.get(),
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(0xFFFF)), nullptr, nullptr);
    CreateWindowExW(0, L"Static", L"名称", WS_CHILD, 0, 0, 100, 20, dialog.get(),
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(1)), nullptr, nullptr);
    EXPECT_EQ(winread::ClassName(box.get()), L"#32770");
    EXPECT_TRUE(winread::IsMessageBox(box.get()));
    EXPECT_FALSE(winread::IsMessageBox(dialog.get()));
    EXPECT_FALSE(winread::IsMessageBox(Frame()));
}

TEST_F(WinRead, AListReadsCellByCellRowByRowAndFindsARowByItsFirstColumn) {
    const HWND list = MakeList();
    // Too long for buffers of 256, 512 and 1024 characters; it comes back whole from the fourth,
    // of 2048.
    const std::wstring longCell(2000, L'备');
    AddRow(list, 0, {L"张三", L"zhangsan", longCell});
    // The empty cell in the middle has to come back as an empty string in its place, not shift the
    // cell after it.
    AddRow(list, 1, {L"李四", L"", L"外部"});
    EXPECT_EQ(winread::ClassName(list), L"SysListView32");
    EXPECT_EQ(winread::RowCount(list), 2);
    EXPECT_EQ(winread::ColumnCount(list), 3);
    EXPECT_EQ(winread::ColumnWidths(list), (std::vector<int>{60, 60, 60}));
    EXPECT_EQ(winread::Cell(list, 0, 2), longCell);
    EXPECT_EQ(winread::Cell(list, 1, 1), L"");
    EXPECT_EQ(winread::Row(list, 1), (std::vector<std::wstring>{L"李四", L"", L"外部"}));
    // A count of 2 limits each row to its first two cells, which leaves the long one out. The next
    // call gives no count and gets all three.
    EXPECT_EQ(winread::Rows(list, 2), (winread::Table{{L"张三", L"zhangsan"}, {L"李四", L""}}));
    EXPECT_EQ(winread::Rows(list).at(0), (std::vector<std::wstring>{L"张三", L"zhangsan", longCell}));
    EXPECT_EQ(winread::FindRow(list, L"李四"), 1);
    EXPECT_EQ(winread::FindRow(list, L"zhangsan"), -1);  // only the first column is searched

    EXPECT_EQ(winread::SelectedRows(list), std::vector<int>{});
    // Only the second row is selected, so the result has to be the row's index and not merely the
    // number of rows selected.
    ListView_SetItemState(list, 1, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(winread::SelectedRows(list), std::vector<int>{1});
    const RECT first = winread::RowLabelRect(list, 0), second = winread::RowLabelRect(list, 1);
    EXPECT_GT(first.right, first.left);
    EXPECT_EQ(second.top, first.bottom);  // one under the other
    // Row 2 is one past the end: the control refuses it, and an empty rectangle comes back.
    const RECT none = winread::RowLabelRect(list, 2);
    EXPECT_TRUE(IsRectEmpty(&none));
}

TEST_F(WinRead, ATreeReadsInTheOrderItShowsAndFindsItemsByLabelAndByPath) {
    const HWND tree = ui::MakeChild(Frame(), WC_TREEVIEWW, TVS_HASBUTTONS | TVS_HASLINES, 3);
    EXPECT_EQ(winread::TreeImageSize(tree).cx, 0);  // no image list
    ASSERT_TRUE(tree);
    const std::wstring longLabel(700, L'部');
    const HTREEITEM company = AddItem(tree, TVI_ROOT, L"公司");
    const HTREEITEM research = AddItem(tree, company, L"研发部");
    const HTREEITEM zhang = AddItem(tree, research, L"张三");
    const HTREEITEM sales = AddItem(tree, company, longLabel);
    const HTREEITEM other = AddItem(tree, TVI_ROOT, L"外部联系人");
    const HTREEITEM otherZhang = AddItem(tree, other, L"张三");
    ASSERT_TRUE(company && research && zhang && sales && other && otherZhang);
    EXPECT_EQ(winread::TreeItemCount(tree), 6);
    // Only the company is opened. The research department stays closed, yet its child still has to
    // appear in the order below, since the walk follows the items and not what is visible.
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(company));

    // Label and depth are compared together, because two items share the label 张三 and differ only
    // in depth, 2 and 1.
    std::vector<std::pair<std::wstring, int>> order;
    for (const winread::Placed& placed : winread::InOrder(tree))
        order.emplace_back(winread::Label(tree, placed.item), placed.depth);
    EXPECT_EQ(order, (std::vector<std::pair<std::wstring, int>>{
                         {L"公司", 0}, {L"研发部", 1}, {L"张三", 2}, {longLabel, 1}, {L"外部联系人", 0}, {L"张三", 1}}));

    const winread::TreeItem read = winread::ReadItem(tree, company);
    EXPECT_TRUE(read.read);
    EXPECT_EQ(read.label, L"公司");
    EXPECT_EQ(read.image, 2);
    EXPECT_EQ(read.selectedImage, 3);
    EXPECT_TRUE(read.state & TVIS_EXPANDED);
    // This item has a child but was never opened; having children must not read as being expanded.
    EXPECT_FALSE(winread::ReadItem(tree, research).state & TVIS_EXPANDED);

    EXPECT_EQ(winread::Root(tree), company);
    EXPECT_EQ(winread::Find(tree, L"张三"), zhang);  // the first in the order shown
    EXPECT_EQ(winread::Find(tree, L"市场部"), nullptr);
    // A null parent stands for the top level.
    EXPECT_EQ(winread::FindChild(tree, nullptr, L"外部联系人"), other);
    EXPECT_EQ(winread::FindChild(tree, company, L"张三"), nullptr);  // a grandchild is no child
    EXPECT_EQ(winread::FindPath(tree, {L"外部联系人", L"张三"}), otherZhang);
    // The path leaves out 研发部. Each label has to name a direct child of the item before it, so the
    // 张三 two levels below 公司 does not match.
    EXPECT_EQ(winread::FindPath(tree, {L"公司", L"张三"}), nullptr);
    EXPECT_EQ(winread::PathOf(tree, zhang), (std::vector<std::wstring>{L"公司", L"研发部", L"张三"}));
    EXPECT_EQ(winread::PathOf(tree, sales), (std::vector<std::wstring>{L"公司", longLabel}));
}

TEST_F(WinRead, AMenuReadsEveryItemWithItsSeparatorsAndThePlainTextDropsMarksAndShortcuts) {
    const Menu menu(CreatePopupMenu());
    ASSERT_TRUE(menu);
    const std::wstring longText(300, L'项');
    AppendMenuW(menu.get(), MF_STRING, 40001, L"刷新(&R)\tF5");
    // The separator takes a position of its own, so the two items after it are at 2 and 3; a
    // reader that dropped it would number them wrongly.
    AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu.get(), MF_STRING | MF_GRAYED, 40002, L"删除");
    AppendMenuW(menu.get(), MF_STRING | MF_CHECKED, 40003, longText.c_str());

    const std::vector<winread::MenuItem> items = winread::MenuItems(menu.get());
    // Fatal on a mismatch, because the loop below indexes four items.
    ASSERT_EQ(items.size(), 4u);
    const UINT ids[] = {40001, 0, 40002, 40003};
    const std::wstring texts[] = {L"刷新(&R)\tF5", L"", L"删除", longText};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].id, ids[i]);
        EXPECT_EQ(items[i].text, texts[i]);
        EXPECT_EQ(items[i].position, i);
        EXPECT_EQ(items[i].Separator(), i == 1);
    }
    EXPECT_FALSE(items[0].state & MFS_GRAYED);
    EXPECT_TRUE(items[2].state & MFS_GRAYED);
    EXPECT_TRUE(items[3].state & MFS_CHECKED);

    // The tab and everything after it go, and so does the mark, but the parentheses around the
    // letter stay.
    EXPECT_EQ(winread::PlainText(L"刷新(&R)\tF5"), L"刷新(R)");
    EXPECT_EQ(winread::PlainText(L"&Open"), L"Open");
    // A doubled ampersand stands for one that is shown, so one of the two survives.
    EXPECT_EQ(winread::PlainText(L"A && B"), L"A & B");
    EXPECT_EQ(winread::PlainText(L"群信息"), L"群信息");
}

}  // namespace
