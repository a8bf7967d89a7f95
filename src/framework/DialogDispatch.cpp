// CDialog's window procedure: every message of our dialogs comes in here, runs inside the
// module's context and the comctl32 version 6 context, and goes to the handler its message
// table names; nothing a handler throws leaves it.
#include "framework/Dialog.h"

#include <windowsx.h>

#include <cwchar>

#include "framework/ActivationContext.h"
#include "framework/ComError.h"
#include "framework/Dpi.h"
#include "framework/DpiLayout.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace fw {

BOOL CDialog::OnInitDialog() {
    DataExchange dx(*this);
    DoDataExchange(dx);
    return TRUE;
}

void CDialog::DoDataExchange(DataExchange&) {}

void CDialog::OnOK() { EndDialog(IDOK); }

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

bool CDialog::OnContextMenu(HWND, POINT) { return false; }

void CDialog::OnSettingChange() {}

namespace {
BOOL CALLBACK RescaleList(HWND child, LPARAM change) {
    const auto* dpis = reinterpret_cast<const UINT*>(change);
    wchar_t kind[32] = {};
    if (GetClassNameW(child, kind, 32) && std::wcscmp(kind, WC_LISTVIEWW) == 0)
        RescaleListColumns(child, dpis[0], dpis[1]);
    return TRUE;
}
}  // namespace

void CDialog::OnDpiChanged(UINT dpi, const RECT& suggested) {
    const UINT change[] = {m_dpi, dpi};
    EnumChildWindows(m_hWnd, &RescaleList, reinterpret_cast<LPARAM>(change));
    if (!SystemScalesDialog(m_hWnd)) {
        if (!m_layout) m_layout = std::make_unique<DpiLayout>(m_hWnd, m_dpi);
        m_layout->ScaleTo(dpi);
    }
    m_dpi = dpi;
    SetWindowPos(m_hWnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

const MessageMap* CDialog::GetMessageMap() const {
    static constexpr MessageEntry entries[] = {
        ON_BN_CLICKED(IDOK, &CDialog::OnOK),
        ON_BN_CLICKED(IDCANCEL, &CDialog::OnCancel),
    };
    static constexpr MessageMap map{entries, nullptr};
    return &map;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    // Messages before WM_INITDIALOG (WM_SETFONT) get the defaults: no object is attached yet.
    if (!self && message == WM_INITDIALOG) self = reinterpret_cast<CDialog*>(lParam);
    if (!self) return FALSE;
    // A notification no table names gets the defaults at once: a list view tells its parent of
    // every row inserted, and a fill of tens of thousands of rows would otherwise set up the
    // module's contexts for each one.
    if (message == WM_NOTIFY) {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (!self->Handles(WM_NOTIFY, header->code, static_cast<UINT>(header->idFrom))) return FALSE;
    }
    AFX_MANAGE_STATE(self->m_pModuleState);
    // The object stays while its handler runs, whatever the handler does to it.
    self->Lifetime(WindowLifetime::Event::Entered);
    INT_PTR handled = FALSE;
    const HRESULT hr = Boundary([&] {
        const ActivationScope comctl6;
        if (message == WM_INITDIALOG) self->Attach(hwnd);
        handled = self->OnMessage(message, wParam, lParam);
    });
    if (FAILED(hr)) {
        // The window stays usable; only a failed WM_INITDIALOG fails Create.
        if (message == WM_INITDIALOG) self->m_initResult = hr;
        handled = FALSE;
        wchar_t trace[96];
        swprintf(trace, 96, L"Plexaro: dialog %u, message 0x%04X failed: 0x%08lX\n", self->m_templateId,
                 message, static_cast<unsigned long>(hr));
        OutputDebugStringW(trace);
    }
    self->Lifetime(WindowLifetime::Event::Left);
    return handled;
}

INT_PTR CDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            m_dpi = DpiOf(m_hWnd);
            return OnInitDialog();
        case WM_COMMAND: {
            LRESULT unused = 0;
            // Without a control (lParam 0) it is a menu item or an accelerator: a command either
            // way. The window system hands the command id over whole, so an id above 0xFFFF
            // leaves its high bits in HIWORD; only the low 16 bits name the command.
            const UINT code = lParam ? HIWORD(wParam) : 0;
            return Dispatch(WM_COMMAND, code, LOWORD(wParam), lParam, &unused);
        }
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            LRESULT result = 0;
            if (!Dispatch(WM_NOTIFY, header->code, static_cast<UINT>(header->idFrom), lParam, &result))
                return FALSE;
            if (m_hWnd) SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
            return TRUE;
        }
        case WM_DPICHANGED:
            if (const auto* suggested = reinterpret_cast<const RECT*>(lParam))
                OnDpiChanged(HIWORD(wParam), *suggested);
            // The system's own re-layout of the dialog (where it has one) runs only when the
            // dialog leaves the message to it.
            return !SystemScalesDialog(m_hWnd);
        case WM_SETTINGCHANGE:
            OnSettingChange();
            return FALSE;
        case WM_CONTEXTMENU:
            return OnContextMenu(reinterpret_cast<HWND>(wParam),
                                 POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        case WM_WINDOWPOSCHANGING:
            // An ended window is never shown again, whoever asks.
            if (IsEnded()) reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~SWP_SHOWWINDOW;
            return FALSE;
        case WM_WINDOWPOSCHANGED:
            if (reinterpret_cast<const WINDOWPOS*>(lParam)->flags & SWP_SHOWWINDOW)
                Lifetime(WindowLifetime::Event::Shown);
            return FALSE;
        case WM_NCDESTROY:
            Detach();
            Lifetime(WindowLifetime::Event::Destroyed);
            return FALSE;
        default:
            return FALSE;
    }
}

bool CDialog::Handles(UINT message, UINT code, UINT id) const {
    for (const MessageMap* map = GetMessageMap(); map; map = map->base) {
        for (const MessageEntry& e : map->entries) {
            if (e.message == message && e.code == code && e.id == id) return true;
        }
    }
    return false;
}

bool CDialog::Dispatch(UINT message, UINT code, UINT id, LPARAM lParam, LRESULT* result) {
    for (const MessageMap* map = GetMessageMap(); map; map = map->base) {
        for (const MessageEntry& e : map->entries) {
            if (e.message == message && e.code == code && e.id == id) {
                e.call(this, lParam, result);
                return true;
            }
        }
    }
    return false;
}

}  // namespace fw
