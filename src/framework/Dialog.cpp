// CDialog's creation, its window's own calls, and the hand-over of what happens to it to its
// lifetime (framework/WindowLifetime.h).
#include "framework/Dialog.h"

#include <algorithm>
#include <atomic>

#include "framework/ActivationContext.h"
#include "framework/ComError.h"
#include "framework/CommonControls.h"
#include "framework/DpiLayout.h"
#include "framework/LiveDialogs.h"

namespace fw {
namespace {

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
    Lifetime(WindowLifetime::Event::Created);
    // Shown by its own OnInitDialog: the object's lifetime counts that from here.
    if (IsWindowVisible(hwnd)) Lifetime(WindowLifetime::Event::Shown);
}

// Attached at WM_INITDIALOG, so that OnInitDialog finds the window and its controls.
void CDialog::Attach(HWND hwnd) {
    SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(this));
    m_hWnd = hwnd;
    Asked();
    AddLiveDialog(*this);
}

void CDialog::Asked() noexcept {
    static std::atomic<unsigned long long> asks{0};
    m_asked = ++asks;
}

void CDialog::Detach() noexcept {
    if (!m_hWnd) return;
    SetWindowLongPtrW(m_hWnd, DWLP_USER, 0);
    m_hWnd = nullptr;
    RemoveLiveDialog(*this);
}

void CDialog::Lifetime(WindowLifetime::Event event) noexcept {
    if (!m_lifetime.On(event)) return;
    if (m_hWnd) ::DestroyWindow(m_hWnd);
    delete this;
}

void CDialog::EndDialog(int result) {
    m_result = result;
    if (m_hWnd) ::ShowWindow(m_hWnd, SW_HIDE);
    Lifetime(WindowLifetime::Event::Ended);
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

void CDialog::BringForward() {
    if (IsIconic(m_hWnd)) ::ShowWindow(m_hWnd, SW_RESTORE);
    SetForegroundWindow(m_hWnd);
}

void CDialog::GotoDlgCtrl(HWND control) {
    SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

}  // namespace fw
