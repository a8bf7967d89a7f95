// Thin typed wrappers over the controls of a dialog. A wrapper does not own its window (the
// dialog does); DDX_Control attaches it in OnInitDialog. Texts are std::wstring.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <optional>
#include <string>
#include <string_view>

namespace fw {

class CWnd {
public:
    CWnd() noexcept = default;
    explicit CWnd(HWND hwnd) noexcept : m_hWnd(hwnd) {}

    std::wstring GetWindowText() const;
    void SetWindowText(std::wstring_view text);
    void EnableWindow(bool enable = true) { ::EnableWindow(m_hWnd, enable); }
    bool IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    // Returns whether the window was visible before.
    bool ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }

    HWND m_hWnd = nullptr;
};

class CEdit : public CWnd {
public:
    bool SetReadOnly(bool readOnly = true) { return SendMessage(EM_SETREADONLY, readOnly); }
    bool IsReadOnly() const { return (GetWindowLongW(m_hWnd, GWL_STYLE) & ES_READONLY) != 0; }
};

class CButton : public CWnd {};

class CStatic : public CWnd {};

// A list view; items and subitems by index, as the control counts them.
class CListCtrl : public CWnd {
public:
    DWORD GetExtendedStyle() const { return static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE)); }
    DWORD SetExtendedStyle(DWORD styles) {
        return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, styles));
    }
    // Returns the new column's index, -1 on failure.
    int InsertColumn(int index, std::wstring_view heading, int width, int subItem);
    // Returns the new item's index, -1 on failure.
    int InsertItem(int index, std::wstring_view text);
    bool SetItemText(int item, int subItem, std::wstring_view text);
    // The same for a text that ends in a null already (a std::wstring's, a BSTR): handed to the
    // control as it is, without a copy (a bulk fill of tens of thousands of rows).
    int InsertItem(int index, const wchar_t* text);
    bool SetItemText(int item, int subItem, const wchar_t* text);
    std::wstring GetItemText(int item, int subItem) const;
    // The same read into a text the caller keeps: its capacity is reused, so reading many cells
    // allocates only while the texts grow longer than any read before. Returns into.
    const std::wstring& GetItemText(int item, int subItem, std::wstring& into) const;
    int GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }
    UINT GetItemState(int item, UINT mask) const {
        return static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, item, mask));
    }
    bool SetItemState(int item, UINT state, UINT mask);
    bool DeleteItem(int item) { return SendMessage(LVM_DELETEITEM, item); }
    bool DeleteAllItems() { return SendMessage(LVM_DELETEALLITEMS); }
};

class CTreeCtrl : public CWnd {
public:
    // Returns the previous list; the control does not own either.
    HIMAGELIST SetImageList(HIMAGELIST images, int which = TVSIL_NORMAL) {
        return reinterpret_cast<HIMAGELIST>(
            SendMessage(TVM_SETIMAGELIST, which, reinterpret_cast<LPARAM>(images)));
    }
    // Returns the new item, null on failure. after: TVI_LAST, TVI_FIRST, or the sibling under
    // parent that the new item follows.
    HTREEITEM InsertItem(std::wstring_view text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                         HTREEITEM after = TVI_LAST);
    // The same with item data: a value of the window's own (for instance an index into its table
    // of what the items stand for), read back with GetItemData.
    HTREEITEM InsertItem(std::wstring_view text, int image, int selectedImage, HTREEITEM parent,
                         HTREEITEM after, LPARAM data);
    // The item's data; 0 for an item inserted without, or when the item cannot be read.
    LPARAM GetItemData(HTREEITEM item) const;
    bool DeleteAllItems() { return SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)); }
    HTREEITEM GetSelectedItem() const { return Next(nullptr, TVGN_CARET); }
    HTREEITEM GetRootItem() const { return Next(nullptr, TVGN_ROOT); }
    HTREEITEM GetChildItem(HTREEITEM item) const { return Next(item, TVGN_CHILD); }
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const { return Next(item, TVGN_NEXT); }
    bool ItemHasChildren(HTREEITEM item) const { return GetChildItem(item) != nullptr; }
    std::wstring GetItemText(HTREEITEM item) const;
    // The label read into a text the caller keeps, reusing its capacity (see CListCtrl).
    const std::wstring& GetItemText(HTREEITEM item, std::wstring& into) const;
    bool GetItemImage(HTREEITEM item, int& image, int& selectedImage) const;
    bool Expand(HTREEITEM item, UINT code = TVE_EXPAND) {
        return SendMessage(TVM_EXPAND, code, reinterpret_cast<LPARAM>(item));
    }

private:
    HTREEITEM Insert(TVINSERTSTRUCTW& insert, std::wstring_view text, int image, int selectedImage);
    HTREEITEM Next(HTREEITEM item, UINT relation) const {
        return reinterpret_cast<HTREEITEM>(
            SendMessage(TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(item)));
    }
};

class CDateTimeCtrl : public CWnd {
public:
    bool SetTime(const SYSTEMTIME& time) {
        return SendMessage(DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&time));
    }
    // Empty when the control holds no date.
    std::optional<SYSTEMTIME> GetTime() const;
};

}  // namespace fw
