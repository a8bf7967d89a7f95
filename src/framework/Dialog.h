// CDialog: the base of every window of the module. A derived class names its template, binds
// its controls in DoDataExchange, lists its commands and notifications in its message table
// (framework/DialogMessageMap.h) and overrides OnInitDialog, OnOK and OnCancel as needed:
//
//     class CNoticeDlg : public fw::CDialog {
//     public:
//         CNoticeDlg() : CDialog(IDD_GROUP_NOTICE) {}
//     protected:
//         BOOL OnInitDialog() override {
//             CDialog::OnInitDialog();  // binds the controls
//             CenterWindow();
//             return TRUE;
//         }
//         void DoDataExchange(fw::DataExchange& dx) override { DDX_Control(dx, IDC_NOTICE_TEXT, m_text); }
//     private:
//         fw::CEdit m_text;
//     };
//
//     fw::WindowRef<CNoticeDlg> m_notice;  // in the module: the newest notice window
//     // A new window in place of the previous one, filled, then shown (framework/OpenWindow.h).
//     fw::OpenWindow(m_notice, [&](CNoticeDlg& dlg) { dlg.FillNotice(m_pSite, notice); });
//
// Every window of the module is laid out alike, so that one reads like the next:
//   - public: the constructor, then the set-up the opener calls once after creation and before
//     showing (FillInfo, InitMembers, InitBoard, ...). It takes the site as the caller's counted
//     reference (a ComPtr by value, released when the call ends), and a null site keeps the one
//     stored before. Then what the module or an answer calls later.
//   - protected: the overrides, declared in the order OnInitDialog, DoDataExchange,
//     GetMessageMap, OnOK, then the others; private: the message table's handlers and the
//     helpers, then the controls, then the fields.
//   - the .cpp defines the constructor, DoDataExchange, GetMessageMap, OnInitDialog, the set-up,
//     then the rest.
//   - DoDataExchange binds OK first when the window binds it, then its numbered controls from
//     the highest number down; the control members are declared in the same order.
//   - OnInitDialog: CDialog::OnInitDialog, CenterWindow, accessible names for controls without a
//     label, then a list view's extended style (added to what it has: grid lines, header drag and
//     drop, full-row selection) and one InsertColumn per column, its width for 96 DPI scaled to
//     the window's (fw::ScaleToDpi(width, Dpi())).
//   - message boxes go through the modal seam (fw::MessageBoxSeam), caption "提示", the icon
//     spelt MB_ICONWARNING for a refusal and MB_ICONQUESTION for a question.
// A window that differs says why in its header.
#pragma once

#include <windows.h>

#include <memory>
#include <utility>

#include "framework/Controls.h"
#include "framework/DialogMessageMap.h"
#include "framework/ModuleState.h"
#include "framework/WindowLifetime.h"

namespace fw {

class CDialog;
class DpiLayout;
class WindowRefBase;
class WindowHold;

// What DoDataExchange works on.
class DataExchange {
public:
    explicit DataExchange(CDialog& dialog) noexcept : m_dialog(dialog) {}
    CDialog& Dialog() const noexcept { return m_dialog; }

private:
    CDialog& m_dialog;
};

// Attaches control to the dialog's control with id. A template without it is a programming
// error: throws ComError(HRESULT_FROM_WIN32(ERROR_CONTROL_ID_NOT_FOUND)), which fails Create.
void DDX_Control(DataExchange& dx, int id, CWnd& control);

// Window lifetime: the rule every window of the module follows, enforced here.
//
// A dialog object is made with new (fw::MakeDialog does it and calls Create; the module's openers
// use fw::OpenWindow, framework/OpenWindow.h); once Create has succeeded the object belongs to
// the framework, which destroys it (DestroyWindow, then delete) as soon as
//   - it is closed (EndDialog: OnOK, OnCancel, Enter, Escape, the close box) and no WindowRef
//     refers to it, or
//   - it was never shown and the last WindowRef lets go of it (superseded or released, for
//     instance when its fill failed): nobody could ever close it, so that ends it like closing, or
//   - its window is gone (DestroyWindow from anyone).
// The module keeps one WindowRef to the newest window of each kind. That keeps the newest one
// alive after closing (until it is superseded or the WindowRef goes away, for instance with the
// module object); assigning a newer window to the WindowRef lets the old one go once it is
// closed, or at once when it already is or was never shown. A window that is shown and open
// stays open on its own when superseded. A WindowRef never dangles: it reads null as soon as
// the object is deleted.
//
// An object is never deleted while a call is inside it: one of its own handlers, or a call of
// the module into it. Its deletion waits until the last of them has returned, so a handler may
// close, supersede or destroy its own window and still use its members, and so may a call of the
// module when a message the host runs inside one of its calls does it. The module calls into a
// window from outside only through the one guarded entry that holds it for the whole call
// (fw::WindowHold and fw::EnterWindow, framework/WindowHold.h; fw::OpenWindow holds the window it
// opens): its set-up, the rows an answer brings, a request asked again. The rule is kept as a
// small state machine in framework/WindowLifetime.h, where a hold counts as a running handler.
//
// Answers that fill a window go to the window of their kind that asked last for their group
// (framework/AnswerTarget.h): a window asks when it is made, when a command for its group that
// finds it open brings it forward and asks again instead of opening a second one, and when a
// request of its own brings rows (Asked).
//
// While any window of ours exists the module holds one application lock (DllCanUnloadNow
// answers S_FALSE: a window procedure in an unloaded DLL would crash the host) and the dialog
// keyboard hook (framework/DialogKeyboard.h).
class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId);
    virtual ~CDialog();
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Creates the window from the template in AfxGetResourceHandle(): modeless, without owner,
    // hidden until shown, with comctl32 version 6 controls. Throws ComError on failure (also
    // when OnInitDialog threw); the object is then still the caller's.
    void Create();

    // Hides the window for good (a later ShowWindow is ignored) and closes it in the sense of
    // the lifetime rule; called with no handler running and no hold it may delete the object at
    // once. Before Create has returned (in OnInitDialog) it only hides the window.
    void EndDialog(int result);
    bool IsEnded() const noexcept { return m_lifetime.state() == WindowLifetime::State::Closed; }
    // Shown and not closed (minimised counts as open).
    bool IsOpen() const noexcept { return m_lifetime.state() == WindowLifetime::State::Open; }
    int EndResult() const noexcept { return m_result; }

    // The window has just asked for answers that are to fill it (framework/AnswerTarget.h): it
    // is now the one of its kind that asked last. Creation counts as asking.
    void Asked() noexcept;
    // Larger for a later ask, among all windows of ours.
    unsigned long long AskedOrder() const noexcept { return m_asked; }

    // Centres the window on the work area of its screen.
    void CenterWindow();
    // Restores the window when it is minimised, puts it above the others and activates it.
    void BringForward();
    // Moves the focus to control as Tab does (WM_NEXTDLGCTL), so that the default-button look
    // follows: a push button that gets the focus looks like the default one, any other control
    // gives the look back to the template's default button. SetFocus alone leaves it behind.
    void GotoDlgCtrl(HWND control);
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    // The DPI the window is shown at (framework/Dpi.h), as of its creation or its last
    // WM_DPICHANGED.
    UINT Dpi() const noexcept { return m_dpi; }

protected:
    // Binds the controls (DoDataExchange); TRUE lets the system focus the first tab stop.
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(DataExchange& dx);
    virtual void OnOK();      // the default button and Enter: EndDialog(IDOK)
    virtual void OnCancel();  // Escape and the close box: EndDialog(IDCANCEL)
    // WM_CONTEXTMENU: window is the child (or the dialog) it is for; at is where, in screen
    // coordinates, or (-1, -1) when the keyboard asked (the context-menu key, Shift+F10). True
    // when handled; by default nothing is.
    virtual bool OnContextMenu(HWND window, POINT at);
    // WM_DPICHANGED, which a top-level window gets when a per-monitor aware host's window moves
    // to a monitor of another scale: by default every list view's columns are scaled to dpi, the
    // controls and their font follow the new scale (framework/DpiLayout.h: the system's own
    // re-layout where it has one, ours elsewhere), and the window takes the rectangle the system
    // suggests. An override scales what else it has in pixels first, then calls this one.
    virtual void OnDpiChanged(UINT dpi, const RECT& suggested);
    // WM_SETTINGCHANGE: the user changed a setting of the system (the locale's formats, ...);
    // a window that keeps something it read of them reads it again. By default nothing.
    virtual void OnSettingChange();
    // The class's own table, chained to its base's (see framework/DialogMessageMap.h).
    virtual const MessageMap* GetMessageMap() const;

private:
    friend class WindowRefBase;
    friend class WindowHold;

    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    bool Dispatch(UINT message, UINT code, UINT id, LPARAM lParam, LRESULT* result);
    // Whether the message table names a handler for this message, code and id.
    bool Handles(UINT message, UINT code, UINT id) const;
    void Attach(HWND hwnd);
    void Detach() noexcept;
    // Tells the lifetime what happened; destroys the object when that was its end.
    void Lifetime(WindowLifetime::Event event) noexcept;

    UINT m_templateId;
    ModuleState* m_pModuleState;
    std::shared_ptr<CDialog*> m_anchor;  // what WindowRefs read; null once this object is gone
    WindowLifetime m_lifetime;
    HRESULT m_initResult = S_OK;
    int m_result = 0;
    UINT m_dpi = 96;
    std::unique_ptr<DpiLayout> m_layout;  // made at the first DPI change the system leaves to us
    unsigned long long m_asked = 0;
};

// Makes a dialog and creates its window; the object then follows the lifetime rule.
template <class T, class... Args>
T* MakeDialog(Args&&... args) {
    auto dialog = std::make_unique<T>(std::forward<Args>(args)...);
    dialog->Create();
    return dialog.release();
}

}  // namespace fw
