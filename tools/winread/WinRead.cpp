/*
 * Reads the content of windows, list views, tree views and menus by asking the system or the
 * control itself. It keeps no state between calls, so each result is a snapshot. The control
 * messages carry pointers to local buffers and structures, so lists and trees have to belong to
 * this process. Window texts, cells and tree labels go through one growing-buffer loop, while
 * menus report a length first. The tree searches are built on a few single-step moves from item to
 * item, and the item handles they return stay valid only while the tree keeps those items.
 */
#include "winread/WinRead.h"

#include <algorithm>

namespace winread {
namespace {

// A reader that fills a buffer and tells how many characters it wrote: the buffer grows until
// the text fits with room to spare, since a full buffer may hold a text cut short.
template <class Read>
std::wstring ReadGrowing(Read read) {
    // A text is accepted only if at least two places stay free. With 256 places, 254 characters
    // pass; 255, the most that fits beside the terminating zero, may be a cut text and leads to a
    // try with 512. The reader can therefore run several times and has to bear being repeated.
    for (size_t size = 256;; size *= 2) {
        std::wstring text(size, L'\0');
        // Clamping keeps a count larger than the buffer from making the text longer than what was
        // read.
        const size_t n = std::min(read(text.data(), static_cast<int>(size)), size);
        // The limit of 2^24 characters ends the loop even for a reader that fills every buffer; a
        // text that long may come back cut.
        if (n + 1 < size || size >= (size_t{1} << 24)) {
            text.resize(n);
            return text;
        }
    }
}

// Every move through a tree goes through here. Null means that there is no such relative, which is
// what ends the loops of the callers.
HTREEITEM Next(HWND tree, HTREEITEM item, UINT relation) {
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(item)));
}

// Each item is recorded before its children, and the children before the next sibling, which gives
// the order from top to bottom. Recursion goes one call deeper per level, while siblings are
// handled by the loop.
void Walk(HWND tree, HTREEITEM first, int depth, std::vector<Placed>& out) {
    for (HTREEITEM item = first; item; item = NextSibling(tree, item)) {
        out.push_back({item, depth});
        Walk(tree, Child(tree, item), depth + 1, out);
    }
}

// Returning TRUE keeps the enumeration going. The vector behind the parameter belongs to the
// caller, which waits until the enumeration is over.
BOOL CALLBACK Collect(HWND window, LPARAM found) {
    reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
    return TRUE;
}

}  // namespace

// ---- Windows ----

std::wstring ClassName(HWND window) {
    wchar_t name[257] = {};  // a class name has at most 256 characters
    return std::wstring(name, static_cast<size_t>(GetClassNameW(window, name, 257)));
}

std::wstring Text(HWND window) {
    return ReadGrowing([&](wchar_t* buffer, int size) {
        // A negative count would turn into a huge one in the cast, so it is raised to 0 first.
        return static_cast<size_t>(std::max(GetWindowTextW(window, buffer, size), 0));
    });
}

std::vector<HWND> ThreadWindows() {
    std::vector<HWND> found;
    EnumThreadWindows(GetCurrentThreadId(), &Collect, reinterpret_cast<LPARAM>(&found));
    return found;
}

// Other dialogs share the class, so the child with the message text's id has to be there too.
bool IsMessageBox(HWND window) {
    return ClassName(window) == kDialogClass && GetDlgItem(window, kMessageBoxTextId) != nullptr;
}

// ---- List views ----

int RowCount(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

int ColumnCount(HWND list) {
    const HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    const int columns = header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
    // A list without a header still shows its items' labels, so it counts as having one column.
    return std::max(columns, 1);
}

std::vector<int> ColumnWidths(HWND list) {
    std::vector<int> widths;
    const int count = ColumnCount(list);
    for (int i = 0; i < count; ++i) widths.push_back(static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, i, 0)));
    return widths;
}

// The row travels in the message parameter and only the column in the structure. The returned
// count tells ReadGrowing whether the cell fitted.
std::wstring Cell(HWND list, int row, int column) {
    return ReadGrowing([&](wchar_t* buffer, int size) {
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = buffer;
        item.cchTextMax = size;
        return static_cast<size_t>(SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                                                reinterpret_cast<LPARAM>(&item)));
    });
}

// A negative count means all columns; 0 gives an empty row.
std::vector<std::wstring> Row(HWND list, int row, int columns) {
    if (columns < 0) columns = ColumnCount(list);
    std::vector<std::wstring> cells;
    for (int column = 0; column < columns; ++column) cells.push_back(Cell(list, row, column));
    return cells;
}

Table Rows(HWND list, int columns) {
    // Settled once here, so that Row does not ask the header again for every row.
    if (columns < 0) columns = ColumnCount(list);
    Table rows;
    const int n = RowCount(list);
    for (int row = 0; row < n; ++row) rows.push_back(Row(list, row, columns));
    return rows;
}

// The match is exact and case-sensitive, and the first of several equal rows wins.
int FindRow(HWND list, std::wstring_view text) {
    const int n = RowCount(list);
    for (int row = 0; row < n; ++row) {
        if (Cell(list, row, 0) == text) return row;
    }
    return -1;
}

std::vector<int> SelectedRows(HWND list) {
    std::vector<int> rows;
    // The search begins after the given row, so -1 lets row 0 be found. With only row 1 selected,
    // the steps are -1, 1, then -1 again, which ends the loop.
    for (int row = -1; (row = ListView_GetNextItem(list, row, LVNI_SELECTED)) >= 0;) rows.push_back(row);
    return rows;
}

RECT RowLabelRect(HWND list, int row) {
    RECT r{};
    // On the way in, the left field tells the control which part is wanted. On failure it would
    // still hold that code, so a fresh empty rectangle is returned instead.
    r.left = LVIR_LABEL;
    if (!SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r))) return {};
    return r;
}

// ---- Tree views ----

int TreeItemCount(HWND tree) { return static_cast<int>(SendMessageW(tree, TVM_GETCOUNT, 0, 0)); }

SIZE TreeImageSize(HWND tree) {
    const auto images = reinterpret_cast<HIMAGELIST>(SendMessageW(tree, TVM_GETIMAGELIST, TVSIL_NORMAL, 0));
    int cx = 0, cy = 0;
    if (!images || !ImageList_GetIconSize(images, &cx, &cy)) return {0, 0};
    return {cx, cy};
}

HTREEITEM Root(HWND tree) { return Next(tree, nullptr, TVGN_ROOT); }
HTREEITEM Child(HWND tree, HTREEITEM item) { return Next(tree, item, TVGN_CHILD); }
HTREEITEM NextSibling(HWND tree, HTREEITEM item) { return Next(tree, item, TVGN_NEXT); }

// Label, images and state come from the same message, so a retry with a larger buffer refreshes
// them together. If the control refuses the item, the label is empty and the read flag stays
// false.
TreeItem ReadItem(HWND tree, HTREEITEM item) {
    TreeItem read{};
    // The control tells no length: the label is whole when it leaves room in the buffer.
    read.label = ReadGrowing([&](wchar_t* buffer, int size) {
        TVITEMW tv{};
        tv.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE;
        tv.hItem = item;
        tv.pszText = buffer;
        tv.cchTextMax = size;
        tv.stateMask = static_cast<UINT>(-1);
        buffer[0] = L'\0';
        if (!SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv))) return size_t{0};
        read.image = tv.iImage;
        read.selectedImage = tv.iSelectedImage;
        read.state = tv.state;
        read.read = true;
        // The control may hand back a pointer of its own instead of filling ours.
        if (tv.pszText != buffer) lstrcpynW(buffer, tv.pszText, size);
        // A buffer without a terminating zero counts as full, which makes ReadGrowing try a larger
        // one.
        return wcsnlen(buffer, static_cast<size_t>(size));
    });
    return read;
}

std::wstring Label(HWND tree, HTREEITEM item) { return ReadItem(tree, item).label; }

std::vector<Placed> InOrder(HWND tree) {
    std::vector<Placed> items;
    Walk(tree, Root(tree), 0, items);
    return items;
}

// Takes the first match from top to bottom, at whatever depth; closed branches are searched too.
HTREEITEM Find(HWND tree, std::wstring_view label) {
    for (const Placed& placed : InOrder(tree)) {
        if (Label(tree, placed.item) == label) return placed.item;
    }
    return nullptr;
}

HTREEITEM FindChild(HWND tree, HTREEITEM parent, std::wstring_view label) {
    for (HTREEITEM item = parent ? Child(tree, parent) : Root(tree); item; item = NextSibling(tree, item)) {
        if (Label(tree, item) == label) return item;
    }
    return nullptr;
}

// The null start makes the first label a top-level one; each later label is sought among the
// children of the item just found. Among siblings with equal labels only the first is followed. An
// empty path gives null.
HTREEITEM FindPath(HWND tree, const std::vector<std::wstring>& labels) {
    HTREEITEM item = nullptr;
    for (const std::wstring& label : labels) {
        item = FindChild(tree, item, label);
        if (!item) return nullptr;
    }
    return item;
}

// Climbs from the item to the top level and then reverses, so the outermost label comes first. A
// null item gives an empty path.
std::vector<std::wstring> PathOf(HWND tree, HTREEITEM item) {
    std::vector<std::wstring> labels;
    for (; item; item = Next(tree, item, TVGN_PARENT)) labels.push_back(Label(tree, item));
    std::reverse(labels.begin(), labels.end());
    return labels;
}

// ---- Menus ----

std::vector<MenuItem> MenuItems(HMENU menu) {
    std::vector<MenuItem> items;
    // The count is -1 on failure, so the loop does not run and the result is empty.
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_STATE | MIIM_FTYPE | MIIM_STRING;
        // First the length (cch comes back without the terminating zero), then the text.
        if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
        std::wstring text(static_cast<size_t>(info.cch) + 1, L'\0');
        // Separators and items without text have length 0 and need no second call.
        if (info.cch) {
            info.dwTypeData = text.data();
            // On input this is the room in the buffer, terminating zero included.
            info.cch = static_cast<UINT>(text.size());
            if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
        }
        text.resize(wcsnlen(text.c_str(), text.size()));
        // The position is the index in the menu, not in the result; the two differ once an item
        // could not be read.
        items.push_back({info.wID, std::move(text), info.fState, info.fType, i});
    }
    return items;
}

std::wstring PlainText(std::wstring_view text) {
    // Without a tab, find gives npos and the whole text is kept.
    text = text.substr(0, text.find(L'\t'));
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Skips the mark and takes the next character as it is, so the second of two ampersands is
        // kept: "A && B" becomes "A & B". One at the very end has nothing to mark and stays.
        if (text[i] == L'&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

}  // namespace winread
