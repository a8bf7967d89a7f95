#include "framework/Dialog.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <vector>

#include "framework/ActivationContext.h"
#include "framework/AppLock.h"
#include "framework/ComError.h"
#include "framework/DialogKeyboard.h"
#include "framework/WindowRef.h"

namespace fw {
namespace {

// The host may never have registered the common controls our templates use (list and tree views,
// date pickers): register the version 6 classes once, inside our activation context.
void RegisterCommonControls() {
    static const bool registered = [] {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES |
                                                 ICC_DATE_CLASSES | ICC_WIN95_CLASSES};
        return InitCommonControlsEx(&icc) != FALSE;
    }();
    (void)registered;
}

// The windows of ours that exist, and what is held while there is any.
struct LiveDialogs {
    std::vector<CDialog*> dialogs;
    std::optional<DialogKeyboard> keyboard;
    std::optional<AppLock> lock;
};

LiveDialogs& Live() {
    static LiveDialogs live;
    return live;
}

HWND FindOurDialog(HWND target) {
    for (const CDialog* d : Live().dialogs) {
        if (d->m_hWnd == target || IsChild(d->m_hWnd, target)) return d->m_hWnd;
    }
    return nullptr;
}

HRESULT LastError() {
    const DWORD e = GetLastError();
    return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

}  // namespace

void DDX_Control(DataExchange& dx, int id, CWnd& control) {
    const HWND hwnd = dx.Dialog().GetDlgItem(id);
    if (!hwnd) throw ComError(HRESULT_FROM_WIN32(ERROR_CONTROL_ID_NOT_FOUND));
    control.m_hWnd = hwnd;
}

CDialog::CDialog(UINT templateId)
    : m_templateId(templateId),
      m_pModuleState(StaticModuleState()),
      m_anchor(std::make_shared<CDialog*>(this)) {}

CDialog::~CDialog() {
    *m_anchor = nullptr;
    // Only when deleted by hand rather than by the lifetime rule: the window must not call
    // into the half-destroyed object.
    if (const HWND hwnd = m_hWnd) {
        Detach();
        ::DestroyWindow(hwnd);
    }
}

void CDialog::Create() {
    if (m_hWnd) throw ComError(E_UNEXPECTED);
    AFX_MANAGE_STATE(m_pModuleState);
    const ActivationScope comctl6;
    RegisterCommonControls();
    m_initResult = S_OK;
    SetLastError(0);
    const HWND hwnd = CreateDialogParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(m_templateId), nullptr,
                                         &DialogProc, reinterpret_cast<LPARAM>(this));
    if (!hwnd) throw ComError(FAILED(m_initResult) ? m_initResult : LastError());
    if (FAILED(m_initResult)) {
        ::DestroyWindow(hwnd);
        throw ComError(m_initResult);
    }
    m_owned = true;
}

void CDialog::EndDialog(int result) {
    m_result = result;
    m_ended = true;
    if (m_hWnd) ::ShowWindow(m_hWnd, SW_HIDE);
    ReleaseIfDone();
}

void CDialog::CenterWindow() {
    RECT window{};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetWindowRect(m_hWnd, &window) ||
        !GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor))
        return;
    const RECT& work = monitor.rcWork;
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    // A window larger than the work area keeps its top-left corner on screen.
    const int x = std::max(work.left, work.left + (work.right - work.left - width) / 2);
    const int y = std::max(work.top, work.top + (work.bottom - work.top - height) / 2);
    SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CDialog::OnInitDialog() {
    DataExchange dx(*this);
    DoDataExchange(dx);
    return TRUE;
}

void CDialog::DoDataExchange(DataExchange&) {}

void CDialog::OnOK() { EndDialog(IDOK); }

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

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
    AFX_MANAGE_STATE(self->m_pModuleState);
    ++self->m_handlerDepth;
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
    --self->m_handlerDepth;
    self->ReleaseIfDone();
    return handled;
}

INT_PTR CDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            return OnInitDialog();
        case WM_COMMAND: {
            LRESULT unused = 0;
            return Dispatch(WM_COMMAND, HIWORD(wParam), LOWORD(wParam), lParam, &unused);
        }
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            LRESULT result = 0;
            if (!Dispatch(WM_NOTIFY, header->code, static_cast<UINT>(header->idFrom), lParam, &result))
                return FALSE;
            if (m_hWnd) SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
            return TRUE;
        }
        case WM_WINDOWPOSCHANGING:
            // An ended window is never shown again, whoever asks.
            if (m_ended) reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~SWP_SHOWWINDOW;
            return FALSE;
        case WM_NCDESTROY:
            Detach();
            return FALSE;
        default:
            return FALSE;
    }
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

void CDialog::Attach(HWND hwnd) {
    SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(this));
    m_hWnd = hwnd;
    LiveDialogs& live = Live();
    live.dialogs.push_back(this);
    if (live.dialogs.size() == 1) {
        try {
            live.keyboard.emplace(&FindOurDialog);
        } catch (...) {
            live.dialogs.pop_back();
            throw;
        }
        live.lock.emplace();
    }
}

void CDialog::Detach() noexcept {
    if (!m_hWnd) return;
    SetWindowLongPtrW(m_hWnd, DWLP_USER, 0);
    m_hWnd = nullptr;
    LiveDialogs& live = Live();
    const auto found = std::ranges::find(live.dialogs, this);
    if (found == live.dialogs.end()) return;
    live.dialogs.erase(found);
    if (live.dialogs.empty()) {
        live.keyboard.reset();
        live.lock.reset();
    }
}

void CDialog::ReleaseWindowRef() noexcept {
    --m_windowRefs;
    ReleaseIfDone();
}

void CDialog::ReleaseIfDone() noexcept {
    if (!m_owned || m_handlerDepth > 0 || m_disposing) return;
    if (m_hWnd && !(m_ended && m_windowRefs == 0)) return;
    m_disposing = true;
    if (m_hWnd) ::DestroyWindow(m_hWnd);
    delete this;
}

void DestroyAllDialogs() noexcept {
    LiveDialogs& live = Live();
    while (!live.dialogs.empty()) {
        CDialog* dialog = live.dialogs.back();
        if (!::DestroyWindow(dialog->m_hWnd)) {
            // Not destroyable from here (another thread's window): forget it rather than loop.
            dialog->Detach();
            dialog->ReleaseIfDone();
        }
    }
}

void WindowRefBase::Assign(CDialog* window) noexcept {
    CDialog* const previous = Get();
    if (window == previous) return;
    if (window) ++window->m_windowRefs;
    m_anchor = window ? window->m_anchor : nullptr;
    if (previous) previous->ReleaseWindowRef();
}

void WindowRefBase::Reset() noexcept { Assign(nullptr); }

}  // namespace fw
