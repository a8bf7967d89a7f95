#include "framework/HiddenColumns.h"

#include <commctrl.h>

namespace fw {
namespace {

constexpr UINT_PTR kSubclassId = 0x48434C53;  // one subclass of ours per list

bool IsHidden(HWND list, int column) {
    return column >= 0 && SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0) == 0;
}

// The item pointer is the same in both character sets as far as mask and width go.
bool Widens(const NMHEADERW& header) {
    return header.pitem && (header.pitem->mask & HDI_WIDTH) && header.pitem->cxy != 0;
}

LRESULT CALLBACK ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == WM_NOTIFY) {
        const auto* header = reinterpret_cast<const NMHEADERW*>(lParam);
        if (header->hdr.hwndFrom == reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0))) {
            switch (header->hdr.code) {
                case HDN_BEGINTRACKW:
                case HDN_BEGINTRACKA:
                    if (IsHidden(list, header->iItem)) return TRUE;  // no tracking
                    break;
                case HDN_DIVIDERDBLCLICKW:
                case HDN_DIVIDERDBLCLICKA:
                    if (IsHidden(list, header->iItem)) return 0;  // the list view would size it
                    break;
                case HDN_ITEMCHANGINGW:
                case HDN_ITEMCHANGINGA:
                    if (Widens(*header) && IsHidden(list, header->iItem)) return TRUE;
                    break;
                default:
                    break;
            }
        }
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(list, &ListProc, kSubclassId);
    }
    return DefSubclassProc(list, message, wParam, lParam);
}

}  // namespace

bool KeepHiddenColumnsClosed(HWND list) { return SetWindowSubclass(list, &ListProc, kSubclassId, 0) != FALSE; }

}  // namespace fw
