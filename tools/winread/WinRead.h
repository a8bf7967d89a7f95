// Reading windows we did not make: a window's class and text, the system's message box, a list
// view's cells, a tree view's labels and paths, a menu's items. One reader for the tests, the demo
// host's tour, the benchmarks and the tools, so that a fault in reading (a cut-off text, a
// separator taken for an item) is mended once.
//
//     const HWND list = GetDlgItem(window, IDC_MEMBERS_LIST);
//     for (int row = 0; row < winread::RowCount(list); ++row) use(winread::Cell(list, row, 0));
//
// Texts are read whole, however long. Class names and captions read alike from any process; the
// list, tree and menu readers hand the control a buffer of this process, so they read windows and
// menus of this process only: the module's windows in a test, a benchmark or the demo host, which
// loads the module into its own process.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <string_view>
#include <vector>

namespace winread {

// ---- Windows ----

std::wstring ClassName(HWND window);
// The window's text (WM_GETTEXT): a caption, a label, an edit's contents.
std::wstring Text(HWND window);
// The top-level windows of this thread, topmost first.
std::vector<HWND> ThreadWindows();

// The window class of every dialog, message boxes included.
inline constexpr wchar_t kDialogClass[] = L"#32770";
// The system's message box: a dialog with the message in its static 0xFFFF.
constexpr int kMessageBoxTextId = 0xFFFF;
bool IsMessageBox(HWND window);
// The window class of an open pop-up menu.
inline constexpr wchar_t kMenuWindowClass[] = L"#32768";

// ---- List views ----

int RowCount(HWND list);
// The columns the list's header shows (1 for a list without a header).
int ColumnCount(HWND list);
// Each column's width in pixels, in the order of their numbers.
std::vector<int> ColumnWidths(HWND list);
std::wstring Cell(HWND list, int row, int column);
// Cells 0 to columns - 1 of one row; every column when columns is negative.
std::vector<std::wstring> Row(HWND list, int row, int columns = -1);
using Table = std::vector<std::vector<std::wstring>>;
// Every row, each with the same columns as Row.
Table Rows(HWND list, int columns = -1);
// The first row whose first column reads text, or -1.
int FindRow(HWND list, std::wstring_view text);
// The selected rows, in order.
std::vector<int> SelectedRows(HWND list);
// A row's label (its first cell) in the list's client coordinates; empty when there is no such row.
RECT RowLabelRect(HWND list, int row);

// ---- Tree views ----

struct TreeItem {
    std::wstring label;
    int image;
    int selectedImage;
    UINT state;  // TVIS_EXPANDED, TVIS_SELECTED, ...
    bool read;   // false when the tree has no such item
};

// The size of the tree's item images ({0, 0} without an image list).
SIZE TreeImageSize(HWND tree);
// How many items the tree holds, at every depth.
int TreeItemCount(HWND tree);
// The first root item (null for an empty tree), an item's first child and next sibling.
HTREEITEM Root(HWND tree);
HTREEITEM Child(HWND tree, HTREEITEM item);
HTREEITEM NextSibling(HWND tree, HTREEITEM item);
std::wstring Label(HWND tree, HTREEITEM item);
TreeItem ReadItem(HWND tree, HTREEITEM item);
// Every item with its depth (0 for a root), in the order the tree shows them expanded: each item
// before its children, children before the next sibling.
struct Placed {
    HTREEITEM item;
    int depth;
};
std::vector<Placed> InOrder(HWND tree);
// The first item in that order with this label; null when none.
HTREEITEM Find(HWND tree, std::wstring_view label);
// The child of parent (null: among the roots) with this label; null when none.
HTREEITEM FindChild(HWND tree, HTREEITEM parent, std::wstring_view label);
// The item reached from the roots by these labels, one a level; null when a level has none.
HTREEITEM FindPath(HWND tree, const std::vector<std::wstring>& labels);
// The labels from the root down to the item.
std::vector<std::wstring> PathOf(HWND tree, HTREEITEM item);

// ---- Menus ----

struct MenuItem {
    UINT id;  // 0 for a separator
    std::wstring text;  // as the menu holds it, "&" marks and a tab's shortcut included
    UINT state;         // MFS_GRAYED, MFS_CHECKED, ...
    UINT type = 0;      // MFT_SEPARATOR, ...
    int position = 0;   // the item's place in the menu, from 0
    bool Separator() const { return (type & MFT_SEPARATOR) != 0; }
};

// Every item of the menu in order, separators included.
std::vector<MenuItem> MenuItems(HMENU menu);
// An item's text as the user reads it: without "&" marks and without the shortcut after a tab.
std::wstring PlainText(std::wstring_view text);

}  // namespace winread
