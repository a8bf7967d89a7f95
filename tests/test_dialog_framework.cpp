// The dialog framework every window of the module is built on, shown on the real templates.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "framework/ActivationContext.h"
#include "framework/AppLock.h"
#include "framework/ComError.h"
#include "framework/Dialog.h"
#include "framework/DialogKeyboard.h"
#include "framework/ModalSeam.h"
#include "framework/ModuleState.h"
#include "framework/WindowHold.h"
#include "framework/WindowRef.h"
#include "res/resource.h"
#include "support/DestroyAllDialogs.h"
#include "support/ScriptedModal.h"
#include "winread/WinRead.h"

namespace {

using Log = std::vector<std::wstring>;

// Commands that only the probes' tables map. The tests send them by WM_COMMAND, and each value
// fits the 16 bits MAKEWPARAM keeps of an id.
constexpr UINT ID_REFRESH = 40001;
constexpr UINT ID_FAIL = 40002;
constexpr UINT ID_DESTROY_SELF = 40003;

// The host's message loop as it is: it knows nothing of our dialogs (no IsDialogMessage).
// Runs until the queue is empty.
void PumpHostLoop() {
    // The peek leaves the message in the queue and GetMessageW then takes it out, so the loop ends
    // instead of blocking once nothing is waiting. A message hook of this thread is called for
    // both looks at the same message. WM_QUIT makes GetMessageW return 0 and ends the loop early.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        if (!GetMessageW(&msg, nullptr, 0, 0)) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// BM_CLICK is sent, not posted: the dialog's handler has run by the time Click returns, and with
// it whatever closing does at once. The handle passed in may therefore be dead afterwards.
void Click(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// High word 0 and lParam 0 are the form of a menu choice. A control's notification would carry the
// control's handle in lParam.
void Command(HWND dialog, UINT id) { SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, 0), 0); }

// A window of the group information kind (IDD_GROUP_INFO) that reports what happens to it in a
// log kept outside the object, which may be gone by the time the test looks.
class CInfoProbe : public fw::CDialog {
public:
    // The log is held by reference and must outlive the object. The tag tells several windows of
    // one test apart: a window tagged A leaves "~A" when its object goes, an untagged one just
    // "~".
    CInfoProbe(Log& log, std::wstring tag = L"")
        : CDialog(IDD_GROUP_INFO), m_log(log), m_tag(std::move(tag)) {}
    // This entry marks the end of the object, not of the window. The lifetime tests compare its
    // place in the log with the handlers' entries to see which came first.
    ~CInfoProbe() override { m_log.push_back(L"~" + m_tag); }

    fw::CButton m_ok;
    fw::CEdit m_id, m_name, m_notice, m_description;
    // Address of the header of the last NM_CLICK. It belongs to the sender, so it may be compared
    // after the call but not read through.
    const NMHDR* m_clicked = nullptr;

protected:
    // The base call comes first because setting the text needs m_id already bound to its control.
    // Filling m_id adds nothing to the log, since only IDC_INFO_NAME has an EN_CHANGE entry; tests
    // that compare the log without clearing it depend on that.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        CenterWindow();
        m_id.SetWindowText(L"1001");
        return TRUE;
    }
    // Ties each member to a control id of IDD_GROUP_INFO. An id the template lacks would make
    // creation fail with a ComError, as the CBindOne cases show.
    void DoDataExchange(fw::DataExchange& dx) override {
        DDX_Control(dx, IDOK, m_ok);
        DDX_Control(dx, IDC_INFO_ID, m_id);
        DDX_Control(dx, IDC_INFO_NAME, m_name);
        DDX_Control(dx, IDC_INFO_NOTICE, m_notice);
        DDX_Control(dx, IDC_INFO_DESCRIPTION, m_description);
    }
    // Logged before the base call, since that call closes the window and may lead to the end of
    // the object. This gives the order "ok", "~A" in the log.
    void OnOK() override {
        m_log.push_back(L"ok");
        CDialog::OnOK();
    }
    void OnCancel() override {
        m_log.push_back(L"cancel");
        CDialog::OnCancel();
    }
    // Both the entries and the map are static, so the returned pointer stays valid after the call.
    // The map holds this class's entries and a link to the base's table, where the search goes on
    // when no entry here fits.
    const fw::MessageMap* GetMessageMap() const override {
        static constexpr fw::MessageEntry entries[] = {
            ON_COMMAND(ID_REFRESH, &CInfoProbe::OnRefresh),
            ON_COMMAND(ID_FAIL, &CInfoProbe::OnFail),
            ON_COMMAND(ID_DESTROY_SELF, &CInfoProbe::OnDestroySelf),
            ON_CONTROL(EN_CHANGE, IDC_INFO_NAME, &CInfoProbe::OnNameChange),
            ON_NOTIFY(NM_CLICK, IDC_INFO_NOTICE, &CInfoProbe::OnClickNotice),
        };
        // The qualified call asks the base class directly. An unqualified one would be virtual and
        // enter this function again while its static is still being initialised.
        static const fw::MessageMap map{entries, CDialog::GetMessageMap()};
        return &map;
    }

    Log& m_log;

private:
    void OnRefresh() { m_log.push_back(L"refresh"); }
    // The entry is written before the throw, so the log shows that the handler was reached even
    // though it never returns normally.
    void OnFail() {
        m_log.push_back(L"fail");
        throw fw::ComError(E_ACCESSDENIED);
    }
    // DestroyWindow delivers its destruction messages before it returns, so the window is gone by
    // the next line. That line still reads m_log and m_tag through this, which works only if
    // deletion waits for the handler to end.
    void OnDestroySelf() {
        ::DestroyWindow(m_hWnd);
        m_log.push_back(L"after destroy " + m_tag);  // the object must still be there
    }
    // Runs for text set by a program as well as for typing: the SetDlgItemTextW case and the typed
    // letter both expect this entry.
    void OnNameChange() { m_log.push_back(L"name changed"); }
    // The 7 stands for no meaning of its own; it only has to differ from the 0 of an unhandled
    // notification, so that the sender can see the answer came from here.
    void OnClickNotice(NMHDR* header, LRESULT* result) {
        m_clicked = header;
        *result = 7;
    }

    std::wstring m_tag;
};

// One more level: its own table comes before CInfoProbe's, which comes before CDialog's.
class CRefreshOverride : public CInfoProbe {
public:
    using CInfoProbe::CInfoProbe;

protected:
    // A command is looked up through three tables. ID_REFRESH stops here at OnRefreshHere, ID_FAIL
    // finds nothing here and is taken from CInfoProbe, and IDOK goes on to CDialog, whose entry
    // calls the virtual OnOK.
    const fw::MessageMap* GetMessageMap() const override {
        static constexpr fw::MessageEntry entries[] = {
            ON_COMMAND(ID_REFRESH, &CRefreshOverride::OnRefreshHere),
        };
        static const fw::MessageMap map{entries, CInfoProbe::GetMessageMap()};
        return &map;
    }

private:
    void OnRefreshHere() { m_log.push_back(L"refresh here"); }
};

// Binds one control of one template.
class CBindOne : public fw::CDialog {
public:
    // Template and control are chosen at run time, so one class serves both for a binding that
    // works and for one that must fail.
    CBindOne(UINT templateId, int controlId) : CDialog(templateId), m_controlId(controlId) {}

    fw::CWnd m_control;

protected:
    // Runs during creation, when m_controlId is already set by the constructor. A failure to bind
    // leaves Create as an exception.
    void DoDataExchange(fw::DataExchange& dx) override { DDX_Control(dx, m_controlId, m_control); }

private:
    int m_controlId;
};

// Every test ends as the module does at unload, and leaves nothing held behind.
class DialogTest : public ::testing::Test {
protected:
    // Windows a test leaves open are destroyed here while m_log still exists, because the probes'
    // destructors write to it. The queue is emptied next, so that no message of this test reaches
    // the following one, and only then are the lock count and the keyboard checked.
    void TearDown() override {
        DestroyAllDialogs();
        PumpHostLoop();
        EXPECT_EQ(fw::AfxOleLockCount(), m_locksBefore);
        EXPECT_FALSE(fw::DialogKeyboard::IsInstalled());
    }

    // Taken when the fixture is built, before the test makes a window. The tests compare against
    // this value and not against 0, so locks held by something else do not disturb them.
    const long m_locksBefore = fw::AfxOleLockCount();
    Log m_log;
};

using DialogFramework = DialogTest;
using DialogLifetime = DialogTest;
using DialogKeys = DialogTest;
using DialogModalSeam = DialogTest;
using DialogControls = DialogTest;
using DialogTemplates = DialogTest;

TEST_F(DialogFramework, CreatesHiddenUnownedAndCentredWithItsControlsBound) {
    // The test gets a plain pointer and never deletes it: the object goes with its window, here at
    // the latest in TearDown.
    CInfoProbe* dlg = fw::MakeDialog<CInfoProbe>(m_log);
    const HWND hwnd = dlg->m_hWnd;
    ASSERT_TRUE(IsWindow(hwnd));
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_EQ(GetWindow(hwnd, GW_OWNER), nullptr);
    // For a popup window GetParent returns the owner, so this asks the same question as the line
    // above by another route.
    EXPECT_EQ(GetParent(hwnd), nullptr);

    RECT work{}, window{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(hwnd, &window);
    // left + right is twice the centre, so a tolerance of 2 allows the centre to be one pixel off.
    // In a work area from 0 to 1920 a window from 761 to 1161 gives 1922 against 1920 and still
    // passes.
    EXPECT_NEAR(window.left + window.right, work.left + work.right, 2);
    EXPECT_NEAR(window.top + window.bottom, work.top + work.bottom, 2);

    EXPECT_EQ(dlg->m_id.GetDlgCtrlID(), IDC_INFO_ID);
    EXPECT_EQ(dlg->m_description.GetDlgCtrlID(), IDC_INFO_DESCRIPTION);
    wchar_t text[16] = {};
    // Text written through the wrapper is read back by Win32 here; further down text written by
    // Win32 is read through the wrapper. A wrapper bound to the wrong control would fail in one
    // direction or the other.
    GetDlgItemTextW(hwnd, IDC_INFO_ID, text, 16);
    EXPECT_STREQ(text, L"1001");
    EXPECT_TRUE(dlg->m_id.IsReadOnly());
    EXPECT_FALSE(dlg->m_name.IsReadOnly());
    dlg->m_name.SetReadOnly(true);
    EXPECT_TRUE(GetWindowLongW(GetDlgItem(hwnd, IDC_INFO_NAME), GWL_STYLE) & ES_READONLY);
    SetDlgItemTextW(hwnd, IDC_INFO_NAME, L"研发部");
    EXPECT_EQ(dlg->m_name.GetWindowText(), L"研发部");
    dlg->m_notice.EnableWindow(false);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(hwnd, IDC_INFO_NOTICE)));
    EXPECT_FALSE(dlg->m_notice.IsWindowEnabled());
}

// The two cases fail at different moments. Without a template no window ever comes into being;
// with a missing control the window already exists when the binding throws, and it has to be taken
// down again along with its application lock.
TEST_F(DialogFramework, CreateFailsWithComErrorAndLeavesNoWindow) {
    struct Case {
        const char* what;
        UINT templateId;
        int controlId;
        HRESULT expected;
    };
    const Case cases[] = {
        {"no such template", 4242, IDC_NOTICE_TEXT, HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND)},
        {"a control the template lacks", IDD_GROUP_NOTICE, IDC_FILES_LIST,
         HRESULT_FROM_WIN32(ERROR_CONTROL_ID_NOT_FOUND)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An object on the stack will do here because creation is expected to fail, so no window
        // is left that would have to delete it.
        CBindOne dlg(c.templateId, c.controlId);
        try {
            dlg.Create();
            ADD_FAILURE() << "Create succeeded";
        } catch (const fw::ComError& e) {
            EXPECT_EQ(e.hr(), c.expected);
        }
        // The object outlives the failed Create, so its handle can be asked: it must be null and
        // not point to a window already destroyed.
        EXPECT_EQ(dlg.m_hWnd, nullptr);
        EXPECT_EQ(fw::AfxOleLockCount(), m_locksBefore);
    }
}

TEST_F(DialogFramework, MessageTablesRouteToTypedHandlersDerivedClassFirst) {
    struct Case {
        const char* what;
        std::function<void(HWND)> send;
        Log expected;
    };
    // The large id works out as 40001 + 65536 = 105537, whose low word is again 40001 and whose
    // high word is 1. That is the same wParam an accelerator for ID_REFRESH gives, so with lParam
    // 0 the low word alone must decide.
    const Case cases[] = {
        {"the class's own entry wins over its base's",
         [](HWND h) { Command(h, ID_REFRESH); },
         {L"refresh here"}},
        {"an entry of the base class", [](HWND h) { Command(h, ID_FAIL); }, {L"fail"}},
        {"a control notification by WM_COMMAND",
         [](HWND h) { SetDlgItemTextW(h, IDC_INFO_NAME, L"x"); },
         {L"name changed"}},
        {"the framework's own entry, to the virtual", [](HWND h) { Click(h, IDOK); }, {L"ok"}},
        {"a command nobody maps", [](HWND h) { Command(h, 40099); }, {}},
        {"a menu item whose id is above 0xFFFF, as the menu posts it",
         [](HWND h) { SendMessageW(h, WM_COMMAND, ID_REFRESH + 0x10000, 0); },
         {L"refresh here"}},
        {"an accelerator", [](HWND h) { SendMessageW(h, WM_COMMAND, MAKEWPARAM(ID_FAIL, 1), 0); }, {L"fail"}},
        {"a control's notification is no command",
         [](HWND h) {
             // The wParam has the accelerator's form, high word 1, but lParam names a control. The
             // 1 is then a notification code, and the ON_COMMAND entry for the same id must not
             // answer.
             SendMessageW(h, WM_COMMAND, MAKEWPARAM(ID_REFRESH, 1), reinterpret_cast<LPARAM>(GetDlgItem(h, IDOK)));
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fw::WindowRef<CRefreshOverride> dlg;
        dlg = fw::MakeDialog<CRefreshOverride>(m_log);
        // Drops what creation and the end of the previous case's window have written, so the
        // comparison sees only what the one message caused.
        m_log.clear();
        c.send(dlg->m_hWnd);
        EXPECT_EQ(m_log, c.expected);
    }
}

TEST_F(DialogFramework, NotificationHandlerGetsTheHeaderAndAnswers) {
    CInfoProbe* dlg = fw::MakeDialog<CInfoProbe>(m_log);
    // The header is built by hand and sent directly, so no real click is needed. The control id
    // stands both in the header and in wParam, as a control would send it.
    NMHDR click{dlg->m_notice.m_hWnd, IDC_INFO_NOTICE, static_cast<UINT>(NM_CLICK)};
    EXPECT_EQ(SendMessageW(dlg->m_hWnd, WM_NOTIFY, IDC_INFO_NOTICE, reinterpret_cast<LPARAM>(&click)), 7);
    EXPECT_EQ(dlg->m_clicked, &click);

    dlg->m_clicked = nullptr;
    // Same control, other code: the entry is keyed by both, so the handler must not run and the
    // unhandled notification answers 0.
    NMHDR other{dlg->m_notice.m_hWnd, IDC_INFO_NOTICE, static_cast<UINT>(NM_DBLCLK)};
    EXPECT_EQ(SendMessageW(dlg->m_hWnd, WM_NOTIFY, IDC_INFO_NOTICE, reinterpret_cast<LPARAM>(&other)), 0);
    EXPECT_EQ(dlg->m_clicked, nullptr);
}

TEST_F(DialogFramework, ClosingHidesTheWindowForGood) {
    struct Case {
        const char* what;
        std::function<void(HWND)> close;
        const wchar_t* handler;
        int result;
    };
    const Case cases[] = {
        {"OK button", [](HWND h) { Click(h, IDOK); }, L"ok", IDOK},
        {"Cancel button", [](HWND h) { Click(h, IDCANCEL); }, L"cancel", IDCANCEL},
        {"close box", [](HWND h) { SendMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0); }, L"cancel", IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fw::WindowRef<CInfoProbe> dlg;  // keeps the closed window, so that it can be asked
        dlg = fw::MakeDialog<CInfoProbe>(m_log);
        const HWND hwnd = dlg->m_hWnd;
        // The window has to be visible first, or its being hidden after the close would prove
        // nothing.
        dlg->ShowWindow(SW_SHOW);
        ASSERT_TRUE(IsWindowVisible(hwnd));
        m_log.clear();
        c.close(hwnd);
        // The dialog manager can answer a close by posting the IDCANCEL command instead of calling
        // the handler at once, so the queue is emptied before the log is read.
        PumpHostLoop();
        EXPECT_EQ(m_log, Log{c.handler});
        EXPECT_FALSE(IsWindowVisible(hwnd));
        EXPECT_TRUE(dlg->IsEnded());
        EXPECT_EQ(dlg->EndResult(), c.result);
        // Two ways back are tried, the wrapper's ShowWindow and the Win32 call on the bare handle.
        // Neither may bring an ended window to the screen again.
        dlg->ShowWindow(SW_SHOW);
        ShowWindow(hwnd, SW_SHOWNORMAL);
        EXPECT_FALSE(IsWindowVisible(hwnd));
    }
}

TEST_F(DialogFramework, AnExceptionInAHandlerStaysInsideAndTheWindowGoesOn) {
    CInfoProbe* dlg = fw::MakeDialog<CInfoProbe>(m_log);
    const HWND hwnd = dlg->m_hWnd;
    m_log.clear();
    // The exception must not pass through SendMessageW, as it would unwind frames of Windows
    // itself. The second command shows that the window still takes messages after the first one
    // threw.
    Command(hwnd, ID_FAIL);
    Command(hwnd, ID_REFRESH);
    EXPECT_EQ(m_log, (Log{L"fail", L"refresh"}));
    EXPECT_FALSE(dlg->IsEnded());
}

TEST_F(DialogFramework, ControlsGetCommonControlsVersion6) {
    CInfoProbe* dlg = fw::MakeDialog<CInfoProbe>(m_log);
    SIZE ideal{};
    // BCM_GETIDEALSIZE and EM_SETCUEBANNER are known only to version 6 of the common controls;
    // older controls leave the result at 0. A TRUE answer therefore shows which version the dialog
    // manager created.
    EXPECT_TRUE(SendMessageW(dlg->m_ok.m_hWnd, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)));
    EXPECT_TRUE(
        SendMessageW(dlg->m_name.m_hWnd, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(L"群名称")));

    // The probe tells the versions apart: a button made outside the context answers FALSE.
    const HWND plain =
        CreateWindowW(L"Button", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(SendMessageW(plain, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)));
    DestroyWindow(plain);
}

TEST_F(DialogLifetime, WindowRefReadsNullOnceTheWindowIsGone) {
    fw::WindowRef<CInfoProbe> dlg;
    dlg = fw::MakeDialog<CInfoProbe>(m_log, L"A");
    ASSERT_TRUE(dlg);
    // The window is destroyed behind the reference's back. The object is deleted along with it, so
    // the reference has to turn null by itself; a plain pointer would dangle here.
    DestroyWindow(dlg->m_hWnd);
    EXPECT_FALSE(dlg);
    EXPECT_EQ(m_log, Log{L"~A"});
}

TEST_F(DialogLifetime, NewestStaysAfterClosingUntilSuperseded) {
    fw::WindowRef<CInfoProbe> newest;
    newest = fw::MakeDialog<CInfoProbe>(m_log, L"A");
    const HWND a = newest->m_hWnd;
    // Cancel ends and hides window A, but A is still the one the reference names, so window and
    // object both stay and can be asked for their state.
    Click(a, IDCANCEL);
    EXPECT_TRUE(IsWindow(a));
    EXPECT_EQ(newest->m_hWnd, a);

    // Giving the reference a new window releases A. Since A was already closed, it is destroyed
    // during this assignment, and "~A" follows "cancel" in the log.
    newest = fw::MakeDialog<CInfoProbe>(m_log, L"B");
    EXPECT_FALSE(IsWindow(a));
    EXPECT_EQ(m_log, (Log{L"cancel", L"~A"}));

    Click(newest->m_hWnd, IDOK);
    // B was closed one line earlier and lives only through the reference, so letting go of it is
    // what adds "~B".
    newest.reset();
    EXPECT_EQ(m_log, (Log{L"cancel", L"~A", L"ok", L"~B"}));
}

TEST_F(DialogLifetime, SupersededWindowGoesWhenClosed) {
    fw::WindowRef<CInfoProbe> newest;
    newest = fw::MakeDialog<CInfoProbe>(m_log, L"A");
    const HWND a = newest->m_hWnd;
    // Being shown is what makes the difference: the next assignment leaves a shown, open window
    // alone, where it would destroy one never shown.
    newest->ShowWindow(SW_SHOW);
    newest = fw::MakeDialog<CInfoProbe>(m_log, L"B");
    EXPECT_TRUE(IsWindow(a));  // still open: the user may be working in it
    Click(a, IDOK);
    EXPECT_FALSE(IsWindow(a));
    EXPECT_EQ(m_log, (Log{L"ok", L"~A"}));
    // Closing the old window must not touch the reference, which has named B since the assignment.
    EXPECT_TRUE(newest);
}

// Superseded before it was ever shown, a window goes at once; shown by its own OnInitDialog, it
// counts as shown.
TEST_F(DialogLifetime, SupersededBeforeEverShownItGoesAtOnce) {
    // Shows itself during creation, before MakeDialog has returned and before any reference names
    // the window. The framework must have noted the showing by then.
    class CShowsItself : public CInfoProbe {
    public:
        using CInfoProbe::CInfoProbe;

    protected:
        BOOL OnInitDialog() override {
            CInfoProbe::OnInitDialog();
            ShowWindow(SW_SHOW);
            return TRUE;
        }
    };
    fw::WindowRef<CInfoProbe> newest;
    newest = fw::MakeDialog<CInfoProbe>(m_log, L"A");
    const HWND a = newest->m_hWnd;
    // A was never shown and is destroyed by this assignment. B has been visible since its own
    // OnInitDialog, so the later assignment of C leaves it open and the log stays at "~A".
    newest = fw::MakeDialog<CShowsItself>(m_log, L"B");
    const HWND b = newest->m_hWnd;
    EXPECT_FALSE(IsWindow(a));
    EXPECT_EQ(m_log, Log{L"~A"});
    newest = fw::MakeDialog<CInfoProbe>(m_log, L"C");
    EXPECT_TRUE(IsWindow(b));
    EXPECT_TRUE(IsWindowVisible(b));
    EXPECT_EQ(m_log, Log{L"~A"});
}

TEST_F(DialogLifetime, AHandlerMayDestroyItsOwnWindow) {
    fw::WindowRef<CInfoProbe> dlg;
    dlg = fw::MakeDialog<CInfoProbe>(m_log, L"A");
    // The order in the log is the point: the handler's last entry comes before "~A", so the object
    // was deleted after the handler returned, yet before the sent command came back here.
    Command(dlg->m_hWnd, ID_DESTROY_SELF);
    EXPECT_EQ(m_log, (Log{L"after destroy A", L"~A"}));
    EXPECT_FALSE(dlg);
}

// A call of the module into a window from outside holds it as a running handler would: whatever
// ends the window during the call, the object goes only when the call is done.
TEST_F(DialogLifetime, AGuardedCallKeepsTheObjectUntilItReturns) {
    // One way of ending a window while it is being called. The functions are plain pointers and
    // can capture nothing, so the reference, the handle and the log are handed in.
    struct Case {
        const char* what;
        bool shown;
        void (*during)(fw::WindowRef<CInfoProbe>& newest, HWND w, Log& log);
        bool goneAfter;
    };
    // In the first three cases nothing keeps the window any more once the call is over. In the
    // last one the reference still names it, so closing only hides it and the object stays.
    const Case cases[] = {
        {"destroyed", true, [](fw::WindowRef<CInfoProbe>&, HWND w, Log&) { DestroyWindow(w); }, true},
        {"closed while no longer the newest", true,
         [](fw::WindowRef<CInfoProbe>& newest, HWND w, Log& log) {
             newest = fw::MakeDialog<CInfoProbe>(log, L"B");
             Click(w, IDCANCEL);
         },
         true},
        {"superseded before it was shown", false,
         [](fw::WindowRef<CInfoProbe>& newest, HWND, Log& log) { newest = fw::MakeDialog<CInfoProbe>(log, L"B"); },
         true},
        {"closed, still the newest", true, [](fw::WindowRef<CInfoProbe>&, HWND w, Log&) { Click(w, IDCANCEL); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the log for each case is needed: the DestroyAllDialogs at the end of the case
        // before can leave its own "~A", which would be taken for this case's window.
        m_log.clear();
        fw::WindowRef<CInfoProbe> newest;
        newest = fw::MakeDialog<CInfoProbe>(m_log, L"A");
        // Pointer and handle are kept apart from the reference, because two of the cases make the
        // reference name window B during the call.
        CInfoProbe* const a = newest.get();
        const HWND w = a->m_hWnd;
        if (c.shown) a->ShowWindow(SW_SHOW);
        bool inside = false;
        EXPECT_TRUE(fw::EnterWindow(a, [&](CInfoProbe& dlg) {
            c.during(newest, w, m_log);
            dlg.m_clicked = nullptr;  // the object must still be there
            // Looked at while EnterWindow is still running: "~A" must not be in the log yet, even
            // if the window has already been destroyed. The same search after the call must match
            // goneAfter.
            inside = std::ranges::find(m_log, L"~A") == m_log.end();
        }));
        EXPECT_TRUE(inside);
        EXPECT_EQ(std::ranges::find(m_log, L"~A") != m_log.end(), c.goneAfter);
        EXPECT_EQ(IsWindow(w) == FALSE, c.goneAfter);
        DestroyAllDialogs();
    }
    // A window already destroyed is not entered.
    CInfoProbe* const gone = fw::MakeDialog<CInfoProbe>(m_log, L"C");
    bool ran = false;
    {
        // The hold keeps the object after its window is destroyed, so EnterWindow gets a valid
        // object without a window and must refuse it by returning false. Once this block ends the
        // pointer may no longer be used.
        const fw::WindowHold outer(*gone);
        DestroyWindow(gone->m_hWnd);
        EXPECT_FALSE(fw::EnterWindow(gone, [&](CInfoProbe&) { ran = true; }));
    }
    EXPECT_FALSE(ran);
    // A null pointer is refused in the same way, without running the function. The cast gives the
    // template the window type, which a bare nullptr would not.
    EXPECT_FALSE(fw::EnterWindow(static_cast<CInfoProbe*>(nullptr), [&](CInfoProbe&) { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST_F(DialogLifetime, OneApplicationLockAndTheKeyboardWhileAnyWindowExists) {
    EXPECT_FALSE(fw::DialogKeyboard::IsInstalled());
    CInfoProbe* a = fw::MakeDialog<CInfoProbe>(m_log);
    CInfoProbe* b = fw::MakeDialog<CInfoProbe>(m_log);
    // Two windows add one lock, not two. Closing the first changes nothing; closing the last gives
    // back the lock and removes the keyboard handling. No reference names these windows, so each
    // pointer is used for the last time in its own click.
    EXPECT_EQ(fw::AfxOleLockCount(), m_locksBefore + 1);
    EXPECT_TRUE(fw::DialogKeyboard::IsInstalled());
    Click(a->m_hWnd, IDOK);
    EXPECT_EQ(fw::AfxOleLockCount(), m_locksBefore + 1);
    Click(b->m_hWnd, IDOK);
    EXPECT_EQ(fw::AfxOleLockCount(), m_locksBefore);
    EXPECT_FALSE(fw::DialogKeyboard::IsInstalled());
}

TEST_F(DialogKeys, TabEnterAndEscapeWorkInAHostLoopThatKnowsNothingOfDialogs) {
    struct Case {
        const char* what;
        WPARAM key;
        int focused;
        int focusAfter;  // 0: the window is closed
        Log expected;
        const wchar_t* nameAfter;  // a key handled once reaches no edit a second time
    };
    const Case cases[] = {
        {"Tab moves to the next tab stop", VK_TAB, IDC_INFO_ID, IDC_INFO_NAME, {}, L""},
        {"Enter presses the default button", VK_RETURN, IDC_INFO_NAME, 0, {L"ok"}, L""},
        {"Escape cancels", VK_ESCAPE, IDC_INFO_NAME, 0, {L"cancel"}, L""},
        {"a letter is typed once", 'A', IDC_INFO_NAME, IDC_INFO_NAME, {L"name changed"}, L"a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fw::WindowRef<CInfoProbe> dlg;
        dlg = fw::MakeDialog<CInfoProbe>(m_log);
        const HWND hwnd = dlg->m_hWnd;
        dlg->ShowWindow(SW_SHOW);
        SetForegroundWindow(hwnd);
        SetFocus(GetDlgItem(hwnd, c.focused));
        PumpHostLoop();
        // The key below is posted to whatever window has the focus, so the case is only worth
        // running if the focus really arrived.
        ASSERT_EQ(GetFocus(), GetDlgItem(hwnd, c.focused));
        m_log.clear();

        // The key is posted, since a sent message would bypass the loop. TranslateMessage turns
        // the key A into a character, typed as a small a because no Shift is down; a key handled
        // twice would leave "aa" in the name.
        PostMessageW(GetFocus(), WM_KEYDOWN, c.key, 1);
        PumpHostLoop();
        EXPECT_EQ(m_log, c.expected);
        // A closed window can still be asked, because the reference keeps it until the end of the
        // case.
        EXPECT_EQ(dlg->IsEnded(), c.focusAfter == 0);
        EXPECT_EQ(dlg->m_name.GetWindowText(), c.nameAfter);
        if (c.focusAfter) {
            EXPECT_EQ(GetFocus(), GetDlgItem(hwnd, c.focusAfter));
        }
    }
}

TEST_F(DialogKeys, GotoDlgCtrlMovesTheFocusAndTheDefaultButtonLookFollows) {
    fw::WindowRef<CInfoProbe> dlg;
    dlg = fw::MakeDialog<CInfoProbe>(m_log);
    const HWND hwnd = dlg->m_hWnd;
    dlg->ShowWindow(SW_SHOW);
    SetForegroundWindow(hwnd);
    PumpHostLoop();
    const HWND ok = GetDlgItem(hwnd, IDOK);
    const HWND cancel = GetDlgItem(hwnd, IDCANCEL);
    // The push button types are values in the low bits of the style and not separate flags, so the
    // whole type field is compared instead of testing one bit.
    const auto looksDefault = [](HWND button) {
        return (GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
    };

    dlg->GotoDlgCtrl(dlg->m_name.m_hWnd);
    EXPECT_EQ(GetFocus(), dlg->m_name.m_hWnd);
    EXPECT_TRUE(looksDefault(ok));
    EXPECT_FALSE(looksDefault(cancel));

    dlg->GotoDlgCtrl(cancel);
    EXPECT_EQ(GetFocus(), cancel);
    EXPECT_TRUE(looksDefault(cancel));
    EXPECT_FALSE(looksDefault(ok));

    dlg->GotoDlgCtrl(dlg->m_notice.m_hWnd);  // back to an edit: the template's default again
    EXPECT_EQ(GetFocus(), dlg->m_notice.m_hWnd);
    EXPECT_TRUE(looksDefault(ok));
    EXPECT_FALSE(looksDefault(cancel));
    // The answer of DM_GETDEFID holds the id in its low word and a flag in the high word, so only
    // the low word is compared. The focus had changed the look of the buttons, while the default
    // id is IDOK again.
    EXPECT_EQ(LOWORD(SendMessageW(hwnd, DM_GETDEFID, 0, 0)), IDOK);

    // Enter presses the button that has the focus.
    dlg->GotoDlgCtrl(cancel);
    m_log.clear();
    // The template's default is OK, so "cancel" in the log shows that Enter went to the focused
    // button and not to the default one.
    PostMessageW(cancel, WM_KEYDOWN, VK_RETURN, 1);
    PumpHostLoop();
    EXPECT_EQ(m_log, Log{L"cancel"});
}

TEST_F(DialogModalSeam, ScriptedBoxesAreRecordedAndAnswered) {
    ScriptedModal modal;
    modal.AnswerBoxes({IDOK});
    const HWND owner = fw::MakeDialog<CInfoProbe>(m_log)->m_hWnd;
    EXPECT_EQ(fw::MessageBoxSeam(owner, L"确定要解散该群吗？", L"提示", MB_OKCANCEL | MB_ICONQUESTION), IDOK);
    // With no answer left the script returns IDCANCEL, even for a box that has only an OK button.
    // Code that asks a question is thus never told yes by accident.
    EXPECT_EQ(fw::MessageBoxSeam(nullptr, L"解散失败", L"错误", MB_OK), IDCANCEL);  // script ran out
    ASSERT_EQ(modal.boxes.size(), 2u);
    EXPECT_EQ(modal.boxes[0].owner, owner);
    EXPECT_EQ(modal.boxes[0].text, L"确定要解散该群吗？");
    EXPECT_EQ(modal.boxes[0].caption, L"提示");
    EXPECT_EQ(modal.boxes[0].flags, static_cast<UINT>(MB_OKCANCEL | MB_ICONQUESTION));
    EXPECT_EQ(modal.boxes[1].text, L"解散失败");
}

TEST_F(DialogModalSeam, ScriptedMenusAreRecordedAndAnswered) {
    const HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, ID_REFRESH, L"刷新");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING | MF_GRAYED, ID_FAIL, L"删除");
    CInfoProbe* dlg = fw::MakeDialog<CInfoProbe>(m_log);
    m_log.clear();
    {
        ScriptedModal modal;
        // Two answers for three menus: the third call finds the script empty and returns 0, as a
        // menu closed without a choice does.
        modal.AnswerMenus({ID_FAIL, ID_REFRESH});
        // The item chosen is greyed, yet its id comes back: the script returns its answer without
        // regard to an item's state. A test that needs the state has to read it from the recorded
        // items.
        EXPECT_EQ(fw::TrackPopupMenuSeam(menu, TPM_RETURNCMD, 10, 20, dlg->m_hWnd), ID_FAIL);
        // Without TPM_RETURNCMD the choice arrives as a command to the owner.
        EXPECT_TRUE(fw::TrackPopupMenuSeam(menu, TPM_RIGHTBUTTON, 30, 40, dlg->m_hWnd));
        EXPECT_EQ(fw::TrackPopupMenuSeam(menu, TPM_RETURNCMD, 0, 0, dlg->m_hWnd), 0u);  // dismissed
        PumpHostLoop();
        // A single entry for three menus: the two calls with TPM_RETURNCMD handed their result to
        // the caller and sent no command to the window.
        EXPECT_EQ(m_log, Log{L"refresh"});

        ASSERT_EQ(modal.menus.size(), 3u);
        const ScriptedModal::Menu& first = modal.menus[0];
        EXPECT_EQ(first.owner, dlg->m_hWnd);
        EXPECT_EQ(first.flags, static_cast<UINT>(TPM_RETURNCMD));
        EXPECT_EQ(first.at.x, 10);
        EXPECT_EQ(first.at.y, 20);
        ASSERT_EQ(first.items.size(), 3u);
        EXPECT_EQ(first.items[0].id, ID_REFRESH);
        EXPECT_EQ(first.items[0].text, L"刷新");
        // A separator is recorded as an item of its own with id 0, so the items after it keep the
        // positions they have in the menu.
        EXPECT_EQ(first.items[1].id, 0u);
        EXPECT_EQ(first.items[2].id, ID_FAIL);
        EXPECT_EQ(first.items[2].text, L"删除");
        EXPECT_TRUE(first.items[2].state & MFS_GRAYED);
        EXPECT_FALSE(first.items[0].state & MFS_GRAYED);
    }
    DestroyMenu(menu);
}

TEST_F(DialogControls, ListControlWrapperRoundTrips) {
    CBindOne* dlg = fw::MakeDialog<CBindOne>(IDD_GROUP_SHARE, IDC_FILES_LIST);
    fw::CListCtrl list;
    // The wrapper borrows the handle of the control that belongs to the dialog. No second window
    // is made, and the control goes with its dialog.
    list.m_hWnd = dlg->m_control.m_hWnd;
    list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    EXPECT_EQ(list.GetExtendedStyle() & (LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES),
              static_cast<DWORD>(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES));
    EXPECT_EQ(list.InsertColumn(0, L"文件名", 120, 0), 0);
    EXPECT_EQ(list.InsertColumn(1, L"大小", 60, 1), 1);
    EXPECT_EQ(list.InsertItem(0, L"报告.doc"), 0);
    EXPECT_EQ(list.InsertItem(1, L"b.txt"), 1);
    EXPECT_TRUE(list.SetItemText(0, 1, L"20 K"));
    // 300 characters are more than a buffer of MAX_PATH, 260, would hold, so GetItemText has to
    // fetch the text in a way that copes with any such length.
    const std::wstring longName(300, L'长');
    EXPECT_TRUE(list.SetItemText(1, 1, longName));
    EXPECT_EQ(list.GetItemText(0, 0), L"报告.doc");
    EXPECT_EQ(list.GetItemText(0, 1), L"20 K");
    EXPECT_EQ(list.GetItemText(1, 1), longName);
    EXPECT_EQ(list.GetItemCount(), 2);

    EXPECT_TRUE(list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED));
    EXPECT_EQ(list.GetItemState(1, LVIS_SELECTED), static_cast<UINT>(LVIS_SELECTED));
    EXPECT_EQ(list.GetItemState(0, LVIS_SELECTED), 0u);

    // Deleting row 0 moves the row behind it up, so "b.txt", inserted at index 1, is now read at
    // index 0.
    EXPECT_TRUE(list.DeleteItem(0));
    EXPECT_EQ(list.GetItemCount(), 1);
    EXPECT_EQ(list.GetItemText(0, 0), L"b.txt");
    EXPECT_TRUE(list.DeleteAllItems());
    EXPECT_EQ(list.GetItemCount(), 0);
}

// Tree and date controls come with later templates; made here as children of a dialog.
HWND MakeChild(HWND parent, const wchar_t* windowClass, DWORD style) {
    // The activation context has to be active while the window is created, as that is when the
    // class name is resolved to a version of the common controls. The scope ends when the function
    // returns; the window keeps the class it got.
    const fw::ActivationScope comctl6;
    return CreateWindowExW(0, windowClass, L"", WS_CHILD | style, 0, 0, 100, 100, parent, nullptr,
                           fw::AfxGetInstanceHandle(), nullptr);
}

TEST_F(DialogControls, TreeControlWrapperRoundTripsWithTheModuleIcons) {
    const HWND parent = fw::MakeDialog<CInfoProbe>(m_log)->m_hWnd;
    fw::CTreeCtrl tree;
    tree.m_hWnd = MakeChild(parent, WC_TREEVIEWW, TVS_HASBUTTONS | TVS_HASLINES);
    ASSERT_TRUE(tree.m_hWnd);

    const HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 4, 4);
    // The order of the ids sets the indexes used below: 0 closed folder, 1 open folder, 2
    // hierarchy, 3 person.
    for (const int icon : {IDI_FOLDER_CLOSED, IDI_FOLDER_OPEN, IDI_HIERARCHY, IDI_PERSON}) {
        const HICON h = static_cast<HICON>(
            LoadImageW(fw::AfxGetResourceHandle(), MAKEINTRESOURCEW(icon), IMAGE_ICON, 16, 16, 0));
        ASSERT_TRUE(h) << icon;
        ImageList_AddIcon(images, h);
        // The image list has taken its own copy, so the icon is destroyed at once and nothing
        // needs it later.
        DestroyIcon(h);
    }
    EXPECT_EQ(ImageList_GetImageCount(images), 4);
    // SetImageList returns the list that was set before, and a new tree has none.
    EXPECT_EQ(tree.SetImageList(images), nullptr);

    const HTREEITEM group = tree.InsertItem(L"研发部", 0, 1);
    const HTREEITEM first = tree.InsertItem(L"张三", 3, 3, group);
    const HTREEITEM second = tree.InsertItem(L"李四", 3, 3, group);
    // The other two were appended in the order of their calls; TVI_FIRST puts this one in front.
    // The children now read 王五, 张三, 李四, which the child and sibling checks below follow.
    const HTREEITEM before = tree.InsertItem(L"王五", 3, 3, group, TVI_FIRST);
    ASSERT_TRUE(group && first && second && before);
    EXPECT_EQ(tree.GetRootItem(), group);
    EXPECT_TRUE(tree.ItemHasChildren(group));
    EXPECT_FALSE(tree.ItemHasChildren(first));
    EXPECT_EQ(tree.GetChildItem(group), before);
    EXPECT_EQ(tree.GetNextSiblingItem(before), first);
    EXPECT_EQ(tree.GetNextSiblingItem(second), nullptr);
    EXPECT_EQ(tree.GetItemText(second), L"李四");
    // Both start at -1, which is no index of the list, so a call that left them untouched would
    // not pass for the expected 0 and 1.
    int image = -1, selected = -1;
    EXPECT_TRUE(tree.GetItemImage(group, image, selected));
    EXPECT_EQ(image, 0);
    EXPECT_EQ(selected, 1);
    EXPECT_TRUE(tree.Expand(group));
    EXPECT_TRUE(TreeView_GetItemState(tree.m_hWnd, group, TVIS_EXPANDED) & TVIS_EXPANDED);
    TreeView_SelectItem(tree.m_hWnd, second);
    EXPECT_EQ(tree.GetSelectedItem(), second);

    EXPECT_TRUE(tree.DeleteAllItems());
    EXPECT_EQ(tree.GetRootItem(), nullptr);
    // A tree view does not free the image list it was given. The window that uses the list goes
    // first, then the list is destroyed by its owner, this test.
    DestroyWindow(tree.m_hWnd);
    ImageList_Destroy(images);
}

TEST_F(DialogControls, DateTimeWrapperRoundTrips) {
    const HWND parent = fw::MakeDialog<CInfoProbe>(m_log)->m_hWnd;
    fw::CDateTimeCtrl date;
    date.m_hWnd = MakeChild(parent, DATETIMEPICK_CLASSW, DTS_SHORTDATEFORMAT);
    ASSERT_TRUE(date.m_hWnd);
    // The fields are year, month, day of the week, day, hour, minute, second, millisecond: the 4
    // is a Thursday, the 29 a leap day. Mixing up the two day fields would show in the check of
    // wDay.
    EXPECT_TRUE(date.SetTime(SYSTEMTIME{2024, 2, 4, 29, 13, 45, 10, 0}));
    const auto time = date.GetTime();
    ASSERT_TRUE(time);
    EXPECT_EQ(time->wYear, 2024);
    EXPECT_EQ(time->wMonth, 2);
    EXPECT_EQ(time->wDay, 29);
    EXPECT_EQ(time->wHour, 13);
    EXPECT_EQ(time->wMinute, 45);
}

// The check every template gets: caption, size, and each control in tab order with its class,
// id, text, the styles that matter, and, where the layout is fixed, its place in dialog units.
struct Place {
    int x, y, cx, cy;  // cx 0: laid out freely (the control must lie inside the client area)
};
struct ControlRow {
    int id;
    const wchar_t* windowClass;
    const wchar_t* text;
    DWORD style;
    Place place;
};
// The controls are listed in the order of the template, which is also the tab order, so swapping
// two rows counts as a difference. The size is that of the client area in dialog units.
struct TemplateRow {
    UINT id;
    const wchar_t* caption;
    SIZE size;
    std::vector<ControlRow> controls;
};

// BS_PUSHBUTTON is 0, so after masking an ordinary button compares as WS_TABSTOP alone; a default
// button differs from it in the type field.
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kDefault = BS_DEFPUSHBUTTON | WS_TABSTOP;
constexpr DWORD kEdit = WS_BORDER | WS_TABSTOP;
constexpr Place kFree{0, 0, 0, 0};

const TemplateRow kTemplates[] = {
    {IDD_CREATE_GROUP,
     L"创建群",
     {186, 98},
     {
         {IDOK, L"Button", L"确  定", kDefault, kFree},
         {IDCANCEL, L"Button", L"取  消", kPush, kFree},
         {IDC_STATIC, L"Static", L"群名称：", SS_RIGHT, kFree},
         {19000, L"Edit", L"", ES_AUTOHSCROLL | kEdit, kFree},
         {IDC_STATIC, L"Static", L"群描述：", SS_RIGHT, kFree},
         {19002, L"Edit", L"", ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | kEdit, kFree},
     }},
    {IDD_GROUP_INFO,
     L"群信息设置",
     {240, 151},
     {
         {IDOK, L"Button", L"确  定", kDefault, {117, 130, 50, 14}},
         {IDCANCEL, L"Button", L"取  消", kPush, {183, 130, 50, 14}},
         {IDC_STATIC, L"Static", L"群ID：", SS_RIGHT, {15, 7, 29, 11}},
         {19000, L"Edit", L"", ES_READONLY | ES_AUTOHSCROLL | kEdit, {51, 7, 43, 13}},
         {IDC_STATIC, L"Static", L"群名称：", SS_RIGHT, {133, 7, 35, 11}},
         {19002, L"Edit", L"", ES_AUTOHSCROLL | kEdit, {171, 7, 61, 14}},
         {IDC_STATIC, L"Static", L"群公告：", SS_LEFT, {15, 24, 46, 9}},
         {19003,
          L"Edit",
          L"",
          ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL | kEdit,
          {18, 35, 215, 33}},
         {IDC_STATIC, L"Static", L"群描述：", SS_LEFT, {15, 75, 44, 9}},
         {19004, L"Edit", L"", ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL | kEdit, {19, 88, 214, 34}},
     }},
    {IDD_SHARE_SETTINGS,
     L"共享文件设置",
     {243, 148},
     {
         {IDOK, L"Button", L"确  定", kDefault, {119, 127, 50, 14}},
         {IDCANCEL, L"Button", L"取  消", kPush, {186, 127, 50, 14}},
         {IDC_STATIC, L"Button", L"空间限制", BS_GROUPBOX, {7, 7, 229, 62}},
         {IDC_STATIC, L"Static", L"空间大小限制：", SS_RIGHT, {20, 19, 65, 11}},
         {19000, L"Edit", L"", ES_AUTOHSCROLL | kEdit, {88, 19, 57, 12}},
         {IDC_STATIC, L"Static", L"M", SS_LEFT, {149, 20, 10, 8}},
         {IDC_STATIC, L"Static", L"已用空间：", SS_RIGHT, {18, 35, 67, 10}},
         {19002, L"Edit", L"", ES_AUTOHSCROLL | kEdit, {88, 36, 58, 12}},
         {IDC_STATIC, L"Static", L"M", SS_LEFT, {149, 39, 16, 9}},
         {IDC_STATIC, L"Static", L"剩余空间：", SS_RIGHT, {14, 52, 70, 11}},
         {19003, L"Edit", L"", ES_AUTOHSCROLL | kEdit, {87, 53, 59, 11}},
         {IDC_STATIC, L"Static", L"M", SS_LEFT, {150, 55, 9, 7}},
         {IDC_STATIC, L"Button", L"文件限制", BS_GROUPBOX, {7, 76, 229, 44}},
         {IDC_STATIC, L"Static", L"大小限制：", SS_RIGHT, {27, 89, 58, 9}},
         {19004, L"Edit", L"", ES_AUTOHSCROLL | kEdit, {87, 86, 57, 12}},
         {IDC_STATIC, L"Static", L"M", SS_LEFT, {149, 88, 11, 10}},
         {IDC_STATIC, L"Static", L"类型限制：", SS_RIGHT, {28, 103, 57, 12}},
         {19006, L"Edit", L"", ES_AUTOHSCROLL | kEdit, {87, 101, 142, 12}},
     }},
    {IDD_GROUP_NOTICE,
     L"群公告",
     {173, 95},
     {
         {IDCANCEL, L"Button", L"关  闭", kPush, {116, 74, 50, 14}},
         {19000,
          L"Edit",
          L"",
          ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | kEdit,
          {7, 7, 159, 61}},
     }},
    {IDD_GROUP_SHARE,
     L"群共享",
     {309, 175},
     {
         {IDCANCEL, L"Button", L"取  消", kPush, kFree},
         {IDC_STATIC, L"Static", L"空间大小：2048  M   (剩余：2048  M)", SS_LEFT, kFree},
         {IDC_STATIC, L"Static", L"文件大小限制：20 M", SS_RIGHT, kFree},
         {19005, L"SysListView32", L"", LVS_REPORT | LVS_SINGLESEL | kEdit, kFree},
         {19007, L"Button", L"下  载", kPush, kFree},
         {19008, L"Button", L"删  除", kPush, kFree},
         {19009, L"Button", L"上  传", kPush, kFree},
     }},
};

// The style bits a row states, by class: the rest (WS_CHILD, WS_VISIBLE, ...) are the same for all.
// The dialog manager draws an edit's WS_BORDER as WS_EX_CLIENTEDGE.
DWORD StatedStyle(HWND control, const std::wstring& windowClass) {
    // The low style bits mean something different for each window class, so each class needs its
    // own mask.
    DWORD style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
    if (GetWindowLongW(control, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) style |= WS_BORDER;
    if (windowClass == L"Button") return style & (BS_TYPEMASK | WS_TABSTOP);
    if (windowClass == L"Static") return style & SS_TYPEMASK;
    if (windowClass == L"Edit")
        return style & (ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | ES_AUTOVSCROLL | ES_WANTRETURN |
                        WS_VSCROLL | WS_BORDER | WS_TABSTOP);
    // Whatever is not a button, static or edit is read as a list view. A template with another
    // class of control needs a line of its own above.
    return style & (LVS_TYPEMASK | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP);
}

// Position and size convert separately, as the dialog manager places controls.
RECT InPixels(HWND dialog, Place p) {
    // The width and height go through the conversion in the places of right and bottom and are
    // added afterwards. With 6 pixels per 4 units, x 15 gives 23 and width 29 gives 44, so the
    // right edge is 67; converting 44 units in one step would give 66.
    RECT r{p.x, p.y, p.cx, p.cy};
    MapDialogRect(dialog, &r);
    return {r.left, r.top, r.left + r.right, r.top + r.bottom};
}

TEST_F(DialogTemplates, EveryTemplateReadsBackFromItsWindow) {
    for (const TemplateRow& t : kTemplates) {
        SCOPED_TRACE(t.id);
        const HWND dialog = fw::MakeDialog<fw::CDialog>(t.id)->m_hWnd;
        EXPECT_EQ(fw::CWnd(dialog).GetWindowText(), t.caption);
        constexpr DWORD kDialogStyle = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
        const DWORD dialogStyle = static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE));
        EXPECT_EQ(dialogStyle & kDialogStyle, kDialogStyle);
        // Any one of these bits is an error: the dialog must start hidden, stand on its own and
        // have no sizing border.
        EXPECT_FALSE(dialogStyle & (WS_VISIBLE | WS_CHILD | WS_THICKFRAME));
        RECT client{};
        GetClientRect(dialog, &client);
        const RECT size = InPixels(dialog, {0, 0, static_cast<int>(t.size.cx), static_cast<int>(t.size.cy)});
        EXPECT_EQ(client.right, size.right);
        EXPECT_EQ(client.bottom, size.bottom);

        // The dialog manager creates the controls in template order, and walking the children from
        // the first one gives that order back.
        HWND child = GetWindow(dialog, GW_CHILD);
        for (size_t i = 0; i < t.controls.size(); ++i, child = GetWindow(child, GW_HWNDNEXT)) {
            const ControlRow& row = t.controls[i];
            SCOPED_TRACE(testing::Message() << "control " << i << " (" << row.id << ")");
            // Stops the whole test if the window has fewer controls than rows, since the calls
            // below need a real child.
            ASSERT_TRUE(child);
            const std::wstring windowClass = winread::ClassName(child);
            EXPECT_EQ(windowClass, row.windowClass);
            EXPECT_EQ(GetDlgCtrlID(child), row.id);
            EXPECT_EQ(fw::CWnd(child).GetWindowText(), row.text);
            EXPECT_EQ(StatedStyle(child, windowClass), row.style);
            // The style bit is read instead of IsWindowVisible, which would answer FALSE for every
            // control as long as the dialog itself is hidden.
            EXPECT_TRUE(GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE);

            RECT placed{};
            GetWindowRect(child, &placed);
            // Converts from screen to client coordinates; the rectangle is passed as its two
            // corner points, hence the count of 2.
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&placed), 2);
            if (row.place.cx) {
                const RECT expected = InPixels(dialog, row.place);
                EXPECT_EQ(placed.left, expected.left);
                EXPECT_EQ(placed.top, expected.top);
                EXPECT_EQ(placed.right, expected.right);
                EXPECT_EQ(placed.bottom, expected.bottom);
            } else {
                EXPECT_TRUE(placed.left >= 0 && placed.top >= 0 && placed.right <= client.right &&
                            placed.bottom <= client.bottom);
            }
        }
        // After the last row the loop has already moved to the next sibling, so a null handle here
        // means that the window has no control beyond those listed.
        EXPECT_EQ(child, nullptr) << "more controls than listed";
    }
}

}  // namespace
