/*
 * Plays a tour script against the live host, driven by the main window's ticker. Each Tick first
 * settles the pending wait, then runs steps until one has to wait. Steps that may open a modal
 * loop go through Act, and ticks arriving inside that loop re-enter Tick at a greater depth, where
 * only steps fit for a modal run. Fail records the first failure and closes what is open; Finish
 * reports the result once the depth is back to zero.
 */
#include "demohost/tour/TourRunner.h"

#include <algorithm>

#include "WindowPicture.h"
#include "demohost/Text.h"
#include "demohost/Transcript.h"
#include "demohost/tour/ControlNames.h"
#include "demohost/tour/WindowWork.h"
#include "res/resource.h"
#include "winread/WinRead.h"

namespace demohost::tour {
namespace {

using std::chrono::seconds;

constexpr seconds kWait{10};
constexpr seconds kSignInWait{30};
// How long a step may stay in a box or menu of its own while no step answers it.
constexpr seconds kActionBound{10};
// The list a step names none of: the windows with one list view (group share, members, board)
// all give it the same number.
constexpr int kDefaultList = IDC_MEMBERS_LIST;
// A step without a list name relies on this: the build stops if the resource header ever gives one
// of these lists another number.
static_assert(IDC_FILES_LIST == kDefaultList && IDC_INFOSHARE_LIST == kDefaultList);
constexpr int kTree = IDC_MEMBERS_TREE;  // the one tree: the members window's

// Throws on text that is not a number; Tick catches that around Run and turns it into a failed
// step.
int Number(const std::wstring& text) { return std::stoi(text); }
// A control by number or name; the tour was checked when it was read.
int Control(const std::wstring& text) { return ControlNumber(text).value_or(0); }

// Zero stands for an unknown name, which AnswerBox reports as a failure. The Chinese and English
// captions give the same id, so a tour need not match the language of the box.
int ButtonId(const std::wstring& name) {
    if (name == L"OK" || name == L"确定") return IDOK;
    if (name == L"Cancel" || name == L"取消") return IDCANCEL;
    if (name == L"Yes" || name == L"是") return IDYES;
    if (name == L"No" || name == L"否") return IDNO;
    return 0;
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

}  // namespace

TourRunner::TourRunner(MainWindow& main, Script script, TourOptions options,
                       std::function<void(int)> finished)
    : m_main(main),
      m_script(std::move(script)),
      m_options(std::move(options)),
      m_finished(std::move(finished)) {}

// The ticker's lambda holds this object's address, so it must be gone before the object is.
TourRunner::~TourRunner() { m_main.SetTicker(nullptr); }

void TourRunner::Start() {
    for (const auto& [name, on] : m_script.sections) {
        Transcript::Line(L"section " + name + (on ? L": on" : L": off (its steps are skipped)"));
    }
    m_main.SetTicker([this] { Tick(); });
}

// Re-entrant: while a step's action sits in a message box or menu, the ticker calls this again
// from the inner loop, with the outer call still on the stack. All progress therefore lives in
// members, and each pass of the loop reads it afresh.
void TourRunner::Tick() {
    if (m_done) return;
    ++m_ticks;
    for (;;) {
        if (m_failed) {
            m_wait.reset();
            // Inside a modal loop the tour is not ended yet. Fail has already asked the boxes and
            // menus to close; once the action has returned, a tick at depth zero finishes with 1.
            if (m_depth == 0) Finish(1);
            return;
        }
        if (m_wait) {
            // Asked before the condition, so that a hopeless wait ends at once: a refused sign-in
            // does not use up its 30 seconds.
            if (m_wait->failure) {
                if (std::wstring why = m_wait->failure(); !why.empty()) {
                    Fail(why);
                    continue;
                }
            }
            // The condition is tested before the deadline, so one that came true between two ticks
            // still passes even if the time has run out meanwhile.
            if (!m_wait->until()) {
                if (Clock::now() < m_wait->deadline) return;
                Fail(L"gave up waiting for " + m_wait->what);
                continue;
            }
            m_wait.reset();
        }
        if (m_index >= m_script.steps.size()) {
            // With the last step's action still in a modal loop, the end has to wait for that
            // action to return.
            if (m_depth == 0) Finish(0);
            return;
        }
        const Step& step = m_script.steps[m_index];
        // A step that cannot run inside a modal loop waits here, with m_index unchanged, until the
        // action returns. The bound counts from the start of the innermost action, not from the
        // last answer: after 8 seconds of answering boxes, 2 are left. The failure is charged to
        // the step that opened the loop, since m_step may already point to a later one.
        if (m_depth > 0 && !RunsInsideModal(step.verb)) {
            if (Clock::now() - m_actionStart > kActionBound) {
                m_step = m_acting;
                std::wstring open = L"nothing answered what it opened";
                if (auto box = m_driver.OpenBox())
                    open = L"the message box " + Quoted(box->caption) + L": " + box->text + L" is open";
                Fail(L"did not come back: " + open);
            }
            return;
        }
        // Raised before the step runs, because a nested Tick must go on with the following step
        // and not start this one again. It also makes the step numbers in the transcript begin at
        // 1.
        ++m_index;
        if (!step.enabled) {
            ++m_skipped;
            continue;
        }
        m_step = &step;
        Transcript::Line(L"step " + std::to_wstring(m_index) + L" (line " + std::to_wstring(step.line) +
                         L"): " + step.text);
        const unsigned ticksBefore = m_ticks;
        try {
            Run(step);
        } catch (const std::exception& e) {
            Fail(L"error: " + Utf16(e.what()));
        }
        // A step whose action ran a modal loop (a message box, a pop-up menu) may have left
        // posted messages behind, such as the command a menu choice posts to its owner: the next
        // step waits for the next tick, which comes only after every posted message.
        if (m_ticks != ticksBefore) return;
    }
}

// Runs an action that may not return until later steps have answered what it opened. The raised
// depth tells nested ticks to hold back other steps. The outer action and its start time are saved
// and put back, so actions can nest. An exception becomes an error text here, so the depth is
// lowered on that path too.
void TourRunner::Act(const Step& step, const std::function<std::wstring()>& action) {
    const Step* outer = m_acting;
    const Clock::time_point outerStart = m_actionStart;
    m_acting = &step;
    m_actionStart = Clock::now();
    ++m_depth;
    std::wstring error;
    try {
        error = action();
    } catch (const std::exception& e) {
        error = L"error: " + Utf16(e.what());
    }
    --m_depth;
    m_acting = outer;
    m_actionStart = outerStart;
    // If a nested step failed first, its message stands, as this error may only follow from it.
    // Otherwise m_step is set back, because nested ticks have moved it on.
    if (!error.empty() && !m_failed) {
        m_step = &step;
        Fail(error);
    }
}

// Only records the wait and returns; Tick evaluates it later, after Run has left. The callbacks
// must therefore copy whatever is local to the step, unlike those given to Act, which run before
// it returns. There is one slot, so a new wait replaces the old one.
void TourRunner::WaitFor(std::wstring what, seconds bound, std::function<bool()> until,
                         std::function<std::wstring()> failure) {
    m_wait = Wait{std::move(what), std::move(until), Clock::now() + bound, std::move(failure)};
}

// Does not throw or end the tour: the caller has to return by itself, and Tick acts on the flag.
// Later calls are ignored, so the transcript names the first cause.
void TourRunner::Fail(const std::wstring& why) {
    if (m_failed) return;
    // A wait that fails from inside its own check is dropped by Tick, after the check returned.
    m_failed = true;
    const std::wstring where =
        m_step ? L"step (line " + std::to_wstring(m_step->line) + L") " + m_step->text : L"tour";
    Transcript::Line(L"FAILED " + where + L": " + why);
    // Whatever the tour opened must not hold the host in a loop of its own.
    m_driver.DismissAll();
}

void TourRunner::Finish(int rc) {
    if (m_done) return;
    m_done = true;
    m_main.SetTicker(nullptr);
    // On success each step was either run or skipped: 40 steps with 3 skipped print "37 steps, 3
    // skipped". A failure has its line from Fail already.
    const size_t ran = m_script.steps.size() - static_cast<size_t>(m_skipped);
    if (rc == 0) {
        Transcript::Line(L"tour passed: " + std::to_wstring(ran) + L" steps, " + std::to_wstring(m_skipped) +
                         L" skipped");
    }
    if (m_finished) m_finished(rc);
}

// Returns an empty text when the window can be used. A window that still exists but is hidden
// counts as closed.
std::wstring TourRunner::NeedWindow() const {
    if (!m_window || !IsWindow(m_window)) return L"no window to work on: wait for one first";
    if (!IsWindowVisible(m_window)) return L"the window " + Quoted(winread::Text(m_window)) + L" is closed";
    return {};
}

int TourRunner::RowOfGroup(const std::wstring& group, std::wstring& error) const {
    const int row = m_main.RowOf(group);
    if (row < 0) error = L"the group list does not show " + Quoted(group);
    return row;
}

// Takes the outcome out of the driver, so it can be asked once per armed menu. An empty result
// means success. When only looking, any wanted word other than "greyed" is treated as enabled.
std::wstring TourRunner::CheckMenuOutcome(const std::wstring& item, bool choose, const std::wstring& wanted) {
    const std::optional<ModalDriver::MenuOutcome> outcome = m_driver.TakeMenuOutcome();
    if (!outcome || !outcome->seen) return L"no menu appeared";
    if (!outcome->found) return L"the menu has no item " + Quoted(item);
    if (choose) {
        if (outcome->greyed) return Quoted(item) + L" is greyed";
        if (!outcome->chosen) return Quoted(item) + L" could not be picked";
        return {};
    }
    const bool greyed = wanted == L"greyed";
    if (outcome->greyed != greyed) return Quoted(item) + L" is " + (outcome->greyed ? L"greyed" : L"enabled");
    return {};
}

// The two kinds of step order their arguments differently: choosing has the item, then the group;
// expecting has the item, the wanted state, then the group if there is one. With no group given,
// the empty name is looked up.
void TourRunner::MenuStep(const Step& step, LONG location, bool choose) {
    const std::wstring& item = step.args[0];
    const std::wstring group = choose ? step.args[1] : step.args.size() > 2 ? step.args[2] : L"";
    const std::wstring wanted = choose ? L"" : step.args[1];
    std::wstring error;
    const int row = RowOfGroup(group, error);
    if (row < 0) return Fail(error);
    // Armed before the menu is opened, because the menu runs its own loop inside the call below.
    // By the time that call returns the menu window is gone and its outcome can be checked.
    m_driver.ArmMenu(item, choose);
    Act(step, [&]() -> std::wstring {
        if (location == zebc::kLocationGroupList) {
            m_main.ShowGroupMenu(row, m_main.RowPoint(row));
        } else {
            ChatWindow* chat = m_main.OpenChat(row);
            if (!chat) return L"the chat window of " + Quoted(group) + L" did not open";
            chat->ShowMenu();
        }
        return CheckMenuOutcome(item, choose, wanted);
    });
}

// Empty code means a "Done" reply is expected; otherwise an "Error" reply carrying that code. Both
// must name the request.
void TourRunner::ExpectReply(const std::wstring& request, const std::wstring& code) {
    HostApp& app = m_main.App();
    WaitFor(L"the server's reply", kWait, [this, &app, request, code] {
        // Judged only when no request is outstanding, so a missing reply is reported at once with
        // the replies that did come, instead of after the full wait.
        if (app.Outstanding() > 0) return false;
        for (Json& reply : app.TakeReplies()) m_replies.push_back(std::move(reply));
        const std::string content = code.empty() ? "Done" : "Error";
        const auto it = std::find_if(m_replies.begin(), m_replies.end(), [&](const Json& reply) {
            return TextOf(reply, "Content") == content && Utf16(TextOf(reply, "Request")) == request &&
                   (code.empty() || Utf16(TextOf(reply, "Code")) == code);
        });
        if (it == m_replies.end()) {
            std::wstring seen;
            for (const Json& reply : m_replies) seen += L" " + Utf16(reply.dump());
            Fail(L"the server sent no " + Utf16(content) + L" for " + request +
                 (code.empty() ? L"" : L" with " + code) + L"; its replies:" +
                 (seen.empty() ? L" none" : seen));
            return true;
        }
        // Everything up to and including the match is dropped, so expectations must follow the
        // order of the replies. With Done A, Done B, Error C held, expecting B leaves only Error
        // C, and a later expectation of A finds nothing.
        m_replies.erase(m_replies.begin(), it + 1);
        return true;
    });
}

// The running number keeps the files in the order taken: a third picture named members becomes
// 03-members.png. It is raised even when saving fails.
void TourRunner::SavePicture(HWND window, const std::wstring& name) {
    wchar_t number[8] = {};
    swprintf(number, 8, L"%02d-", ++m_pictures);
    const std::wstring path = m_options.picturesDir + L"\\" + number + name + L".png";
    if (!picture::SavePng(window, path))
        return Fail(L"no picture of " + Quoted(winread::Text(window)) + L" at " + path);
    Transcript::Detail(L"picture of " + Quoted(winread::Text(window)) + L": " + std::wstring(number) + name +
                       L".png");
}

// A step ends in one of three ways: it checks or acts at once, it runs through Act because it may
// open a modal loop, or it leaves a wait for Tick. Returning without Fail or a wait lets the tour
// move on.
void TourRunner::Run(const Step& step) {
    HostApp& app = m_main.App();
    const std::vector<std::wstring>& a = step.args;
    switch (step.verb) {
        case Verb::SignIn:
        case Verb::StartSignIn:
        case Verb::SignInRefused: {
            const std::string password = a.size() > 1 ? Utf8(a[1]) : m_options.demoPassword;
            app.SignIn(a[0], password);
            // Leaves at once, so that the next steps run while the sign-in is still under way.
            if (step.verb == Verb::StartSignIn) return;
            if (step.verb == Verb::SignInRefused) {
                return WaitFor(
                    L"the sign-in to be refused", kSignInWait,
                    [&app] { return app.GetState() == HostApp::State::Refused; },
                    [&app]() -> std::wstring {
                        return app.GetState() == HostApp::State::SignedIn ? L"the sign-in was accepted" : L"";
                    });
            }
            return WaitFor(
                L"the sign-in, the organisation, the groups and the module's role record", kSignInWait,
                [&app] {
                    return app.GetState() == HostApp::State::SignedIn && app.Module().Loaded() &&
                           app.Outstanding() == 0;
                },
                [&app]() -> std::wstring {
                    if (app.GetState() == HostApp::State::Refused) return L"refused: " + app.Status();
                    // Signed in with nothing outstanding and still no module is taken as a failed
                    // load, so the tour reports the host's notice without waiting for the
                    // deadline.
                    if (app.GetState() == HostApp::State::SignedIn && app.Outstanding() == 0 &&
                        !app.Module().Loaded())
                        return L"the module did not load: " + app.Notice();
                    return L"";
                });
        }
        case Verb::SignOut:
            app.SignOut();
            return;
        case Verb::WaitConnectionLost:
            return WaitFor(L"the connection to be lost", kWait, [this, &app] {
                if (app.GetState() == HostApp::State::SignedIn) return false;
                // The count is taken when the loss is noticed. The wait for signing in again needs
                // a higher one, so with 1 recorded here it takes a second sign-in, and this step
                // has to come first.
                m_signInsAtLoss = app.SignIns();
                return true;
            });
        case Verb::WaitSignedInAgain:
            return WaitFor(L"the host to sign in again", kSignInWait, [this, &app] {
                return app.SignIns() > m_signInsAtLoss && app.GetState() == HostApp::State::SignedIn &&
                       app.Outstanding() == 0;
            });
        case Verb::WaitGroup:
            return WaitFor(L"the group list to show " + Quoted(a[0]), kWait,
                           [this, name = a[0]] { return m_main.RowOf(name) >= 0; });
        // Looks once, without waiting, so a group that is about to vanish needs a wait step before
        // this one.
        case Verb::ExpectNoGroup:
            if (m_main.RowOf(a[0]) >= 0) Fail(L"the group list still shows " + Quoted(a[0]));
            return;
        case Verb::ChooseMain:
        case Verb::ExpectStateMain: {
            // These entries come back as data and the choice is made by command id, so the driver
            // is not armed here.
            const std::vector<CommandEntry> entries = m_main.OpenGroupsMenu();
            Transcript::Detail(L"群 menu: " + DescribeCommands(entries));
            const auto it = std::find_if(entries.begin(), entries.end(),
                                         [&](const CommandEntry& e) { return e.caption == a[0]; });
            if (it == entries.end()) return Fail(L"the 群 menu has no item " + Quoted(a[0]));
            if (step.verb == Verb::ExpectStateMain) {
                if (it->greyed != (a[1] == L"greyed"))
                    Fail(Quoted(a[0]) + L" is " + (it->greyed ? L"greyed" : L"enabled"));
                return;
            }
            if (it->greyed) return Fail(Quoted(a[0]) + L" is greyed");
            const LONG id = it->commandId;
            return Act(step, [&] {
                m_main.ChooseFromGroupsMenu(id);
                return std::wstring();
            });
        }
        case Verb::ChooseOnGroup:
            return MenuStep(step, zebc::kLocationGroupList, true);
        case Verb::ExpectStateOnGroup:
            return MenuStep(step, zebc::kLocationGroupList, false);
        case Verb::ChooseInChat:
            return MenuStep(step, zebc::kLocationGroupChat, true);
        case Verb::ExpectStateInChat:
            return MenuStep(step, zebc::kLocationGroupChat, false);
        case Verb::Force: {
            std::wstring error;
            const int row = RowOfGroup(a[1], error);
            if (row < 0) return Fail(error);
            // The row of the group list also serves as the index into app.Groups(), so the two
            // must keep the same order.
            const LONG groupId = app.Groups()[static_cast<size_t>(row)].id;
            const std::vector<refhost::MenuItem> items = app.Module().ItemsAt(zebc::kLocationGroupList);
            const auto it = std::find_if(items.begin(), items.end(),
                                         [&](const refhost::MenuItem& item) { return item.caption == a[0]; });
            if (it == items.end()) return Fail(L"the group menu has no item " + Quoted(a[0]));
            const LONG id = it->commandId;
            const Microsoft::WRL::ComPtr<IUnknown> context = ModuleHost::ListContext(groupId);
            Transcript::Detail(L"QueryState for " + a[0] + L" answers " +
                               std::to_wstring(app.Module().QueryState(id, context.Get())) +
                               L"; the command runs anyway (OnCommand " + std::to_wstring(id) + L")");
            return Act(step, [&] {
                app.Module().Command(id, context.Get());
                return std::wstring();
            });
        }
        // Sets the window that later steps work on. Each poll overwrites it, so it is null until
        // the caption is found and stays null if the wait runs out.
        case Verb::WaitWindow:
            return WaitFor(L"the window " + Quoted(a[0]), kWait, [this, caption = a[0]] {
                m_window = FindWindowCaptioned(caption);
                return m_window != nullptr;
            });
        case Verb::ExpectNoWindow:
            if (FindWindowCaptioned(a[0])) Fail(L"the window " + Quoted(a[0]) + L" is open");
            return;
        case Verb::CloseWindow: {
            if (std::wstring error = NeedWindow(); !error.empty()) return Fail(error);
            // Copied because closing may raise a message box, and a step run meanwhile can point
            // m_window at another window. The wait below must follow the one that was told to
            // close.
            const HWND window = m_window;
            Act(step, [window] {
                SendMessageW(window, WM_CLOSE, 0, 0);
                return std::wstring();
            });
            return WaitFor(L"the window to close", kWait,
                           [window] { return !IsWindow(window) || !IsWindowVisible(window); });
        }
        case Verb::Type:
            if (std::wstring error = NeedWindow(); !error.empty()) return Fail(error);
            if (std::wstring error = TypeInto(m_window, Control(a[1]), a[0]); !error.empty()) Fail(error);
            return;
        case Verb::Click: {
            if (std::wstring error = NeedWindow(); !error.empty()) return Fail(error);
            const HWND window = m_window;
            // Goes through Act because the button's handler may show a message box and not return
            // until a later step answers it.
            return Act(step, [window, id = Control(a[0])] { return ClickButton(window, id); });
        }
        case Verb::SelectTreeItem:
            if (std::wstring error = NeedWindow(); !error.empty()) return Fail(error);
            if (std::wstring error = SelectTreeItem(m_window, kTree, a[0]); !error.empty()) Fail(error);
            return;
        case Verb::SelectListRow:
        case Verb::RightClickListRow: {
            if (std::wstring error = NeedWindow(); !error.empty()) return Fail(error);
            const HWND window = m_window;
            const int list = a.size() > 1 ? Control(a[1]) : kDefaultList;
            const bool right = step.verb == Verb::RightClickListRow;
            return Act(step,
                       [window, list, right, row = a[0]] { return ClickListRow(window, list, row, right); });
        }
        case Verb::ChoosePopupItem:
            // For a menu that an earlier step has opened or will open. The request stays armed
            // until the menu window is destroyed, so the check below sees a finished outcome.
            m_driver.ArmMenu(a[0], true);
            return WaitFor(L"a pop-up menu with " + Quoted(a[0]), kWait, [this, item = a[0]] {
                if (m_driver.MenuArmed()) return false;
                if (std::wstring error = CheckMenuOutcome(item, true, L""); !error.empty()) Fail(error);
                return true;
            });
        case Verb::SetDate:
            if (std::wstring error = NeedWindow(); !error.empty()) return Fail(error);
            if (std::wstring error = SetDatePicker(m_window, Control(a[0]), a[1]); !error.empty())
                Fail(error);
            return;
        case Verb::AnswerBox: {
            const int button = ButtonId(a[0]);
            if (!button) return Fail(L"a message box is answered OK, Cancel, Yes or No");
            // Null marks the first half of the wait, finding and pressing. Once a button is
            // pressed it holds the box, and the wait goes on until that window is gone; otherwise
            // the next step could meet the same box again. The one time limit covers both halves.
            m_pressedBox = nullptr;
            const std::optional<std::wstring> expected = a.size() > 1 ? std::optional(a[1]) : std::nullopt;
            return WaitFor(L"a message box", kWait, [this, button, expected, name = a[0]] {
                if (m_pressedBox) return !IsWindow(m_pressedBox);
                const std::optional<ModalDriver::Box> box = m_driver.OpenBox();
                if (!box) return false;
                Transcript::Detail(L"message box " + Quoted(box->caption) + L": " + box->text);
                if (expected && box->text != *expected) {
                    Fail(L"the box reads " + Quoted(box->text) + L", not " + Quoted(*expected));
                    return true;
                }
                if (!ModalDriver::Press(*box, button)) {
                    Fail(L"the box has no button " + name);
                    return true;
                }
                Transcript::Detail(L"pressed " + name);
                m_pressedBox = box->window;
                return false;
            });
        }
        case Verb::ExpectText: {
            if (std::wstring error = NeedWindow(); !error.empty()) return Fail(error);
            // Tells a missing control apart from one whose text is empty.
            bool found = false;
            const std::wstring text = ControlText(m_window, Control(a[0]), &found);
            if (!found) return Fail(L"the window has no control " + a[0]);
            if (text != a[1]) Fail(L"control " + a[0] + L" reads " + Quoted(text));
            return;
        }
        case Verb::ExpectControlState: {
            if (std::wstring error = NeedWindow(); !error.empty()) return Fail(error);
            bool found = false;
            const bool enabled = ControlEnabled(m_window, Control(a[0]), &found);
            if (!found) return Fail(L"the window has no control " + a[0]);
            if (enabled != (a[1] == L"enabled"))
                Fail(L"control " + a[0] + L" is " + (enabled ? L"enabled" : L"disabled"));
            return;
        }
        case Verb::ExpectListShows:
        case Verb::ExpectListRows: {
            if (std::wstring error = NeedWindow(); !error.empty()) return Fail(error);
            HWND list = GetDlgItem(m_window, Control(a[0]));
            if (!list) return Fail(L"the window has no list " + a[0]);
            if (step.verb == Verb::ExpectListShows) {
                if (winread::FindRow(list, a[1]) < 0) Fail(L"list " + a[0] + L" shows no row " + Quoted(a[1]));
            } else if (winread::RowCount(list) != Number(a[1])) {
                Fail(L"list " + a[0] + L" has " + std::to_wstring(winread::RowCount(list)) + L" rows");
            }
            return;
        }
        case Verb::Picture:
            if (std::wstring error = NeedWindow(); !error.empty()) return Fail(error);
            return SavePicture(m_window, a[0]);
        case Verb::PictureMain:
            return SavePicture(m_main.Handle(), a[0]);
        case Verb::PictureChat: {
            std::wstring error;
            const int row = RowOfGroup(a[0], error);
            if (row < 0) return Fail(error);
            // Opens the chat window if need be and leaves m_window alone, so the steps after it
            // still work on the window chosen before.
            ChatWindow* chat = m_main.OpenChat(row);
            if (!chat) return Fail(L"the chat window of " + Quoted(a[0]) + L" did not open");
            return SavePicture(chat->Handle(), a[1]);
        }
        case Verb::PictureBox:
            // The box stays open after the picture, for an AnswerBox step to close.
            return WaitFor(L"a message box", kWait, [this, name = a[0]] {
                const std::optional<ModalDriver::Box> box = m_driver.OpenBox();
                if (box) SavePicture(box->window, name);
                return box.has_value();
            });
        case Verb::WaitReply:
            // Takes no replies out, so they remain for a later step that expects one of them.
            return WaitFor(L"the server's reply", kWait, [&app] { return app.Outstanding() == 0; });
        case Verb::ExpectDone:
            return ExpectReply(a[0], L"");
        case Verb::ExpectRefused:
            return ExpectReply(a[0], a[1]);
        case Verb::ExpectStatus:
        case Verb::ExpectNotice: {
            const int part = step.verb == Verb::ExpectStatus ? 0 : 1;
            // A part of the text is enough, and the wait gives the window time to show it; part 0
            // is the status and part 1 the notice.
            return WaitFor((part == 0 ? L"the status to contain " : L"the notice to contain ") + Quoted(a[0]),
                           kWait, [this, part, text = a[0]] {
                               const std::wstring shown = m_main.StatusText(part);
                               if (shown.find(text) == std::wstring::npos) return false;
                               Transcript::Detail(L"the window says: " + shown);
                               return true;
                           });
        }
        case Verb::Checkpoint:
            Transcript::Line(L"checkpoint: " + a[0]);
            return;
    }
}

}  // namespace demohost::tour
