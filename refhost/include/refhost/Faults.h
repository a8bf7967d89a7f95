// Fault injection and the call log of the reference host: one global plan that every host
// operation consults before it does anything.
//
// An operation is one method of one host interface (IUnknown and IDispatch methods are not),
// named "Interface::Method", e.g. "IZEBCRoot::CreateData", "IZEBCData::SetString",
// "IConnectionPoint::Advise". The events the host fires at the module are not operations.
// Operations may come from any thread; read Calls() while the module is idle.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace refhost {

// What an operation does after consulting the plan.
struct Verdict {
    enum class Kind { Run, Fail, Empty, Blank };
    Kind kind = Kind::Run;
    HRESULT hr = S_OK;  // for Fail
};

class FaultPlan {
public:
    // Clears the armed faults, the call log and the observer.
    void Reset();

    // The nth call (1-based, counted from now) of operation op returns hr and writes no out value.
    void Fail(std::string op, int nth, HRESULT hr);
    // The nth call of op returns S_OK with its out values empty (null reference, null text, 0);
    // an operation without out values then returns S_OK doing nothing.
    void Empty(std::string op, int nth);
    // The nth host call of any operation (counted from now) returns hr.
    void FailNth(int n, HRESULT hr);
    // The nth host call of any operation returns S_OK with its out values empty, as Empty.
    void EmptyNth(int n);
    // The nth host call of any operation returns S_OK with an empty but present text where it
    // gives a text, and its other out values empty: what a host holding an empty value gives.
    void BlankNth(int n);

    // Every operation called since the last Reset, in order.
    const std::vector<std::string>& Calls() const { return m_calls; }
    // Off: operations are no longer logged (a long-running host or a benchmark, whose log would
    // grow for ever and cost more than the calls). Reset turns it back on.
    void SetCallLog(bool on);
    // Called with the operation's name at every operation, before its fault check.
    void SetObserver(std::function<void(const std::string& op)> observer);

    // For the host objects: logs op, tells the observer and counts the armed faults down.
    Verdict Enter(const char* op);

private:
    struct Armed {
        std::string op;  // empty: any operation
        int remaining;
        Verdict verdict;
    };
    void Arm(std::string op, int nth, Verdict verdict);

    // Recursive: the observer may call the host.
    std::recursive_mutex m_lock;
    std::vector<Armed> m_armed;
    std::vector<std::string> m_calls;
    bool m_callLog = true;
    std::function<void(const std::string&)> m_observer;
};

// The one plan of the process.
FaultPlan& Faults();

}  // namespace refhost
