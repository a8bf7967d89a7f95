/*
 * Keeps the process-wide list of armed faults and the log of operations that the host's methods
 * report to. A host method enters through Enter, which logs the call, tells the observer and
 * returns the verdict to apply; Arm and its wrappers only queue faults for later calls. The plan
 * outlives a single host, so faults left unspent stay armed until Reset.
 */
#include "refhost/Faults.h"

#include <stdexcept>

namespace refhost {

FaultPlan& Faults() {
    static FaultPlan plan;
    return plan;
}

void FaultPlan::Reset() {
    const std::lock_guard guard(m_lock);
    m_armed.clear();
    m_calls.clear();
    m_callLog = true;
    m_observer = nullptr;
}

void FaultPlan::SetCallLog(bool on) {
    const std::lock_guard guard(m_lock);
    m_callLog = on;
}

void FaultPlan::Arm(std::string op, int nth, Verdict verdict) {
    // Without this check 0 would fall due on the first matching call, exactly as 1 does.
    if (nth < 1) throw std::invalid_argument("refhost: faults count calls from 1");
    const std::lock_guard guard(m_lock);
    m_armed.push_back({std::move(op), nth, verdict});
}

void FaultPlan::Fail(std::string op, int nth, HRESULT hr) {
    Arm(std::move(op), nth, {Verdict::Kind::Fail, hr});
}

void FaultPlan::Empty(std::string op, int nth) { Arm(std::move(op), nth, {Verdict::Kind::Empty, S_OK}); }

// The empty name matches every operation, so n counts all host calls made after arming, whatever
// they are.
void FaultPlan::FailNth(int n, HRESULT hr) { Arm({}, n, {Verdict::Kind::Fail, hr}); }

void FaultPlan::EmptyNth(int n) { Arm({}, n, {Verdict::Kind::Empty, S_OK}); }

void FaultPlan::BlankNth(int n) { Arm({}, n, {Verdict::Kind::Blank, S_OK}); }

void FaultPlan::SetObserver(std::function<void(const std::string& op)> observer) {
    const std::lock_guard guard(m_lock);
    m_observer = std::move(observer);
}

Verdict FaultPlan::Enter(const char* op) {
    const std::lock_guard guard(m_lock);
    if (m_callLog) m_calls.emplace_back(op);
    // A copy: the observer may call the host, which grows the log.
    if (m_observer) m_observer(std::string(op));
    // Every armed fault that matches counts this call; the first one due decides, and all that
    // are due are spent.
    Verdict verdict;
    bool decided = false;
    for (auto it = m_armed.begin(); it != m_armed.end();) {
        if (!it->op.empty() && it->op != op) {
            ++it;
            continue;
        }
        // A fault armed with 2 goes to 1 on the first match and stays; the second match takes it
        // to 0 and it is due.
        if (--it->remaining > 0) {
            ++it;
            continue;
        }
        if (!decided) {
            verdict = it->verdict;
            decided = true;
        }
        it = m_armed.erase(it);
    }
    return verdict;
}

}  // namespace refhost
