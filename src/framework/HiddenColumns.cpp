#include "framework/HiddenColumns.h"

#include <commctrl.h>

#include "framework/WindowSubclass.h"

namespace fw {
namespace {

constexpr UINT_PTR kSubclassId = 0x48434C53;

bool IsHidden(HWND header, WPARAM index);

// Whether a press at lParam lands on the divider of a zero-wide column (the header's own hit
// test: the one it starts a drag or a sizing from).
bool OnHiddenDivider(HWND header, LPARAM lParam) {
    HDHITTESTINFO hit{};
    hit.pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    if (SendMessageW(header, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)) < 0) return false;
    if (!(hit.flags & (HHT_ONDIVIDER | HHT_ONDIVOPEN)) || hit.iItem < 0) return false;
    return IsHidden(header, static_cast<WPARAM>(hit.iItem));
}

bool IsHidden(HWND header, WPARAM index) {
    HDITEMW item{};
    item.mask = HDI_WIDTH;
    return SendMessageW(header, HDM_GETITEMW, index, reinterpret_cast<LPARAM>(&item)) && item.cxy == 0;
}

// A change of width to a hidden column (the list sets its columns' widths this way: sizing them
// all to their texts on Ctrl+NumPad+, a double click on a divider, LVM_SETCOLUMNWIDTH) loses its
// width; the rest of the change goes through.
template <class Item>
LRESULT SetItemKeepingHiddenClosed(HWND header, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto* asked = reinterpret_cast<const Item*>(lParam);
    if (!asked || !(asked->mask & HDI_WIDTH) || asked->cxy == 0 || !IsHidden(header, wParam))
        return CallNextSubclass(header, message, wParam, lParam);
    Item rest = *asked;
    rest.mask &= ~HDI_WIDTH;
    if (rest.mask == 0) return FALSE;
    return CallNextSubclass(header, message, wParam, reinterpret_cast<LPARAM>(&rest));
}

LRESULT CALLBACK HeaderProc(HWND header, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    switch (message) {
        case HDM_SETITEMW:
            return SetItemKeepingHiddenClosed<HDITEMW>(header, message, wParam, lParam);
        case HDM_SETITEMA:
            return SetItemKeepingHiddenClosed<HDITEMA>(header, message, wParam, lParam);
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (OnHiddenDivider(header, lParam)) return 0;
            break;
        case WM_NCDESTROY:
            RemoveSubclass(header, &HeaderProc, kSubclassId);
            break;
        default:
            break;
    }
    return CallNextSubclass(header, message, wParam, lParam);
}

}  // namespace

bool KeepHiddenColumnsClosed(HWND list) {
    const auto header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    return header && AddSubclass(header, &HeaderProc, kSubclassId, 0);
}

}  // namespace fw
