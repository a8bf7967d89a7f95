// Runs a tour in the host, step after step, on the user-interface thread: a short timer moves
// it on, so the host's message loop (and every modal loop a step opens) keeps running. Each
// wait is bounded; a step that fails names itself and ends the tour with a non-zero result.
//
// A step that opens something modal (a command asking for confirmation, a pop-up menu) is still
// inside it while the steps after it that answer it (RunsInsideModal) run; the other steps wait
// until it has come back, which it must do within a bound too.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "demohost/Frames.h"
#include "demohost/MainWindow.h"
#include "demohost/tour/ModalDriver.h"
#include "demohost/tour/TourScript.h"

namespace demohost::tour {

struct TourOptions {
    std::wstring picturesDir;  // where "save a picture" writes its PNG files
    std::string demoPassword;  // for "sign in as A" without a password of its own
};

class TourRunner {
public:
    // finished gets 0 when every step passed, 1 otherwise; it is called on the UI thread, outside
    // every step.
    TourRunner(MainWindow& main, Script script, TourOptions options, std::function<void(int)> finished);
    ~TourRunner();
    TourRunner(const TourRunner&) = delete;
    TourRunner& operator=(const TourRunner&) = delete;

    void Start();

private:
    using Clock = std::chrono::steady_clock;
    struct Wait {
        std::wstring what;
        std::function<bool()> until;
        Clock::time_point deadline;
        std::function<std::wstring()> failure;  // a reason to give up at once, or empty
    };

    void Tick();
    void Run(const Step& step);
    // Runs a step's action, which may stay in a modal loop a while; its error text fails the step.
    void Act(const Step& step, const std::function<std::wstring()>& action);
    void WaitFor(std::wstring what, std::chrono::seconds bound, std::function<bool()> until,
                 std::function<std::wstring()> failure = {});
    void Fail(const std::wstring& why);
    void Finish(int rc);

    // Step helpers.
    std::wstring NeedWindow() const;
    int RowOfGroup(const std::wstring& group, std::wstring& error) const;
    void MenuStep(const Step& step, LONG location, bool choose);
    std::wstring CheckMenuOutcome(const std::wstring& item, bool choose, const std::wstring& wanted);
    void ExpectReply(const std::wstring& request, const std::wstring& code);
    void SavePicture(HWND window, const std::wstring& name);

    MainWindow& m_main;
    Script m_script;
    TourOptions m_options;
    std::function<void(int)> m_finished;
    ModalDriver m_driver;
    size_t m_index = 0;
    const Step* m_step = nullptr;  // the step started last
    std::optional<Wait> m_wait;
    int m_depth = 0;
    const Step* m_acting = nullptr;
    Clock::time_point m_actionStart;
    bool m_failed = false;
    bool m_done = false;
    int m_skipped = 0;
    int m_pictures = 0;
    int m_signInsAtLoss = 0;
    HWND m_window = nullptr;  // the window the control steps work on
    HWND m_pressedBox = nullptr;
    std::vector<Json> m_replies;
};

}  // namespace demohost::tour
