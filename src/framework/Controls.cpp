#include "framework/Controls.h"

#include <algorithm>

namespace fw {
namespace {

// Reads a text through a fixed-size buffer call into text, growing it while the text fills it.
// The buffer is text's whole capacity, so a text kept by the caller is read without allocating.
template <class Read>
const std::wstring& ReadGrowing(std::wstring& text, Read read) {
    // At least 128 characters, so that an empty string starts with a usable buffer.
    text.resize(std::max<size_t>(text.capacity(), 128));
    for (;;) {
        const int size = static_cast<int>(text.size());
        const int length = read(text.data(), size);
        // A length of size - 1 may be a text cut to fit: with 128 characters, 126 is accepted,
        // while 127 is read again at 256.
        if (length < size - 1) {
            // Zero or a negative result ends the loop with an empty text, so a failed read looks
            // like an empty one.
            text.resize(length > 0 ? static_cast<size_t>(length) : 0);
            return text;
        }
        text.resize(text.size() * 2);
    }
}

}  // namespace

std::wstring CWnd::GetWindowText() const {
    // One extra character for the terminator: a title of 5 needs 6. The second call returns the
    // count actually copied, which trims the terminator and any excess in the first estimate.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(m_hWnd)) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(m_hWnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The view need not end in a null character, so a terminated copy is passed.
void CWnd::SetWindowText(std::wstring_view text) { ::SetWindowTextW(m_hWnd, std::wstring(text).c_str()); }

int CListCtrl::InsertColumn(int index, std::wstring_view heading, int width, int subItem) {
    // The structure wants a writable, null-terminated pointer, which the view cannot give.
    std::wstring text(heading);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = text.data();
    column.cx = width;
    column.iSubItem = subItem;
    return static_cast<int>(SendMessage(LVM_INSERTCOLUMNW, index, reinterpret_cast<LPARAM>(&column)));
}

int CListCtrl::InsertItem(int index, std::wstring_view text) { return InsertItem(index, std::wstring(text).c_str()); }

bool CListCtrl::SetItemText(int item, int subItem, std::wstring_view text) {
    return SetItemText(item, subItem, std::wstring(text).c_str());
}

// The control only reads the text it is given (LVIF_TEXT on an insert or a set).
int CListCtrl::InsertItem(int index, const wchar_t* text) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = index;
    item.pszText = const_cast<wchar_t*>(text ? text : L"");
    return static_cast<int>(SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

bool CListCtrl::SetItemText(int item, int subItem, const wchar_t* text) {
    LVITEMW lv{};
    lv.iSubItem = subItem;
    lv.pszText = const_cast<wchar_t*>(text ? text : L"");
    return SendMessage(LVM_SETITEMTEXTW, item, reinterpret_cast<LPARAM>(&lv));
}

std::wstring CListCtrl::GetItemText(int item, int subItem) const {
    std::wstring text;
    GetItemText(item, subItem, text);
    return text;
}

const std::wstring& CListCtrl::GetItemText(int item, int subItem, std::wstring& into) const {
    return ReadGrowing(into, [&](wchar_t* buffer, int size) {
        LVITEMW lv{};
        lv.iSubItem = subItem;
        lv.pszText = buffer;
        lv.cchTextMax = size;
        return static_cast<int>(SendMessage(LVM_GETITEMTEXTW, item, reinterpret_cast<LPARAM>(&lv)));
    });
}

// Only the bits in mask change, each to its value in state. An item of -1 applies the change to
// all items.
bool CListCtrl::SetItemState(int item, UINT state, UINT mask) {
    LVITEMW lv{};
    lv.state = state;
    lv.stateMask = mask;
    return SendMessage(LVM_SETITEMSTATE, item, reinterpret_cast<LPARAM>(&lv));
}

HTREEITEM CTreeCtrl::InsertItem(std::wstring_view text, int image, int selectedImage, HTREEITEM parent,
                                HTREEITEM after) {
    TVINSERTSTRUCTW insert{};
    insert.hParent = parent;
    insert.hInsertAfter = after;
    return Insert(insert, text, image, selectedImage);
}

HTREEITEM CTreeCtrl::InsertItem(std::wstring_view text, int image, int selectedImage, HTREEITEM parent,
                                HTREEITEM after, LPARAM data) {
    TVINSERTSTRUCTW insert{};
    insert.hParent = parent;
    insert.hInsertAfter = after;
    insert.item.mask = TVIF_PARAM;
    insert.item.lParam = data;
    return Insert(insert, text, image, selectedImage);
}

// Shared end of both InsertItem overloads: the caller sets the position and, if it has data,
// TVIF_PARAM; the text and images are added here.
HTREEITEM CTreeCtrl::Insert(TVINSERTSTRUCTW& insert, std::wstring_view text, int image, int selectedImage) {
    std::wstring copy(text);
    // Or-ed in, because plain assignment would drop the caller's TVIF_PARAM and lose the item
    // data.
    insert.item.mask |= TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    insert.item.pszText = copy.data();
    insert.item.iImage = image;
    insert.item.iSelectedImage = selectedImage;
    return reinterpret_cast<HTREEITEM>(SendMessage(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

LPARAM CTreeCtrl::GetItemData(HTREEITEM item) const {
    TVITEMW tv{};
    tv.mask = TVIF_PARAM;
    tv.hItem = item;
    if (!SendMessage(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv))) return 0;
    return tv.lParam;
}

std::wstring CTreeCtrl::GetItemText(HTREEITEM item) const {
    std::wstring text;
    GetItemText(item, text);
    return text;
}

const std::wstring& CTreeCtrl::GetItemText(HTREEITEM item, std::wstring& into) const {
    return ReadGrowing(into, [&](wchar_t* buffer, int size) {
        TVITEMW tv{};
        tv.mask = TVIF_TEXT;
        tv.hItem = item;
        tv.pszText = buffer;
        tv.cchTextMax = size;
        // Zero stops ReadGrowing at once, leaving the text empty for an item that cannot be read.
        if (!SendMessage(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv))) return 0;
        // The message reports success rather than a length, so the characters are counted, never
        // past the buffer. A full buffer counts as size - 1 and triggers another, larger read.
        return static_cast<int>(wcsnlen(buffer, static_cast<size_t>(size)));
    });
}

bool CTreeCtrl::GetItemImage(HTREEITEM item, int& image, int& selectedImage) const {
    TVITEMW tv{};
    tv.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    tv.hItem = item;
    // On failure both output arguments keep their previous values.
    if (!SendMessage(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv))) return false;
    image = tv.iImage;
    selectedImage = tv.iSelectedImage;
    return true;
}

std::optional<SYSTEMTIME> CDateTimeCtrl::GetTime() const {
    SYSTEMTIME time{};
    // Anything but GDT_VALID gives an empty result, so an error is not told apart from a control
    // without a date.
    if (SendMessage(DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&time)) != GDT_VALID) return std::nullopt;
    return time;
}

}  // namespace fw
