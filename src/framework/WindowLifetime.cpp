#include "framework/WindowLifetime.h"

#include <iterator>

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

// When an object in each state is destroyed, by state (in the order of State): never, once no
// WindowRef refers to it, or at once. Either way only while no call is inside it: a handler of
// its own that runs, or a call of the module that holds it (fw::WindowHold), defers it until the
// last of them leaves, so that what is inside may go on using the object whatever happened to
// its window meanwhile.
enum End { kNever, kOnceUnreferenced, kAlways };
// clang-format off
constexpr End kEnd[] = {
    /* Made   */ kNever,
    /* Hidden */ kNever,
    /* Open   */ kNever,
    /* Closed */ kOnceUnreferenced,
    /* Gone   */ kAlways,
};
// clang-format on
static_assert(std::size(kEnd) == std::size(kNext));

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
        case Event::Entered:
            ++m_inside;
            break;
        case Event::Left:
            --m_inside;
            break;
    }
    const End end = kEnd[static_cast<int>(m_state)];
    const bool done = end == kAlways || (end == kOnceUnreferenced && m_refs == 0);
    if (m_inside > 0 || !done) return false;
    m_state = State::Deleting;
    return true;
}

}  // namespace fw
