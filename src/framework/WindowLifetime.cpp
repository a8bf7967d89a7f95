#include "framework/WindowLifetime.h"

namespace fw {
namespace {

using State = WindowLifetime::State;

// What moves the state: the events that name a transition, and the last WindowRef letting go.
enum Transition { kCreated, kShown, kEnded, kUnreferenced, kDestroyed, kTransitions };

constexpr State M = State::Made, H = State::Hidden, O = State::Open, C = State::Closed, G = State::Gone;

// The next state, by state (rows, in the order of State) and transition (columns). A window let go
// of before it was ever shown (its fill failed) could never be closed by the user: that ends it.
// clang-format off
constexpr State kNext[][kTransitions] = {
    //            Created  Shown  Ended  Unreferenced  Destroyed
    /* Made   */ {H,       M,     M,     M,            M},
    /* Hidden */ {H,       O,     C,     C,            G},
    /* Open   */ {O,       O,     C,     O,            G},
    /* Closed */ {C,       C,     C,     C,            G},
    /* Gone   */ {G,       G,     G,     G,            G},
};
// clang-format on

}  // namespace

bool WindowLifetime::On(Event event) noexcept {
    if (m_state == State::Deleting) return false;
    const auto move = [this](Transition t) { m_state = kNext[static_cast<int>(m_state)][t]; };
    switch (event) {
        case Event::Created:
            move(kCreated);
            break;
        case Event::Shown:
            move(kShown);
            break;
        case Event::Ended:
            move(kEnded);
            break;
        case Event::Destroyed:
            move(kDestroyed);
            break;
        case Event::RefAdded:
            ++m_refs;
            break;
        case Event::RefReleased:
            if (--m_refs == 0) move(kUnreferenced);
            break;
        case Event::HandlerEntered:
            ++m_running;
            break;
        case Event::HandlerLeft:
            --m_running;
            break;
    }
    const bool done = m_state == State::Gone || (m_state == State::Closed && m_refs == 0);
    if (m_running > 0 || !done) return false;
    m_state = State::Deleting;
    return true;
}

}  // namespace fw
