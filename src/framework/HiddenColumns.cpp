#include "framework/HiddenColumns.h"

#include <commctrl.h>

#include "framework/WindowSubclass.h"

namespace fw {
namespace {

constexpr UINT_PTR kSubclassId = 0x48434C53;

// Whether a press at lParam lands on the divider of a zero-wide column (the header's own hit
// test: the one it starts a drag or a sizing from).
bool OnHiddenDivider(HWND header, LPARAM lParam) {
    HDHITTESTINFO hit{};
    hit.pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    if (SendMessageW(header, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)) < 0) return false;
    if (!(hit.flags & (HHT_ONDIVIDER | HHT_ONDIVOPEN)) || hit.iItem < 0) return false;
    HDITEMW item{};
    item.mask = HDI_WIDTH;
    return SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(hit.iItem), reinterpret_cast<LPARAM>(&item)) &&
           item.cxy == 0;
}

LRESULT CALLBACK HeaderProc(HWND header, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    switch (message) {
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
