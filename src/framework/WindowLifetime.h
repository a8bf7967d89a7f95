// The lifetime of one dialog object as a small state machine: what happens to the object and its
// window moves it from state to state (the table is in WindowLifetime.cpp), and after each event
// it answers whether the object is to be destroyed now. CDialog feeds it, and so does the one way
// the module calls into a window from outside, fw::WindowHold (framework/WindowHold.h), whose
// hold counts as a running handler; the rule in words is at CDialog (framework/Dialog.h).
#pragma once

namespace fw {

class WindowLifetime {
public:
    enum class State {
        Made,      // Create has not succeeded (yet): the object is its maker's
        Hidden,    // created, never shown
        Open,      // shown at least once, not closed
        Closed,    // closed (EndDialog): hidden for good
        Gone,      // its window is destroyed
        Deleting,  // the object is being destroyed: no event counts any more
    };
    enum class Event {
        Created,         // Create succeeded
        Shown,           // the window became visible
        Ended,           // EndDialog
        Destroyed,       // the window received WM_NCDESTROY
        RefAdded,        // a WindowRef refers to the object
        RefReleased,     // a WindowRef stops referring; the last one makes it unreferenced
        Entered,         // a call is inside the object: its window procedure starts a message for
                         // it, or the module holds it for a call from outside (fw::WindowHold)
        Left,            // ... and that call has finished
    };

    // Applies event. True when the object is to be destroyed now: once no call is inside it (no
    // handler runs, no module call holds it), when it is Gone, or Closed with no WindowRef.
    // Answered once (the state is then Deleting).
    bool On(Event event) noexcept;

    State state() const noexcept { return m_state; }

private:
    State m_state = State::Made;
    int m_refs = 0;     // WindowRefs referring to the object
    int m_inside = 0;   // calls inside the object now: handlers and holds (nested ones count each)
};

}  // namespace fw
