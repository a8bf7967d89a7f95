#include "ConnectionState.h"

namespace plexaro::server {
namespace {

using State = ConnectionState::State;
using Event = ConnectionState::Event;

constexpr int kEvents = static_cast<int>(Event::Closed) + 1;
constexpr State A = State::Arrived, H = State::Handshaking, N = State::NotSignedIn, P = State::CheckingPassword,
                S = State::SignedIn, D = State::Draining, C = State::Closing, X = State::Closed;

// The next state, by state (rows, in the order of State) and event (columns, in the order of
// Event). A connection that has not been secured yet has nothing to finish when the server stops;
// one that drains closes once no request of it runs (the connection says when: CloseWhenSent). A
// request's end while draining or closing leaves the connection where it is.
// clang-format off
constexpr State kNext[][kEvents] = {
    //                 HandshakeBegun Secured RequestBegun Rejected SignedIn Drain CloseWhenSent Closed
    /* Arrived     */ {H,             N,      A,           A,       A,       C,    C,            X},
    /* Handshaking */ {H,             N,      H,           H,       H,       C,    C,            X},
    /* NotSignedIn */ {N,             N,      P,           N,       N,       D,    C,            X},
    /* Checking    */ {P,             P,      P,           N,       S,       D,    C,            X},
    /* SignedIn    */ {S,             S,      S,           S,       S,       D,    C,            X},
    /* Draining    */ {D,             D,      D,           D,       D,       D,    C,            X},
    /* Closing     */ {C,             C,      C,           C,       C,       C,    C,            X},
    /* Closed      */ {X,             X,      X,           X,       X,       X,    X,            X},
};
// clang-format on

}  // namespace

void ConnectionState::On(Event event) noexcept {
    const State next = kNext[static_cast<int>(m_state)][static_cast<int>(event)];
    if (event == Event::SignedIn && next == State::SignedIn) m_signedIn = true;
    m_state = next;
}

bool ConnectionState::SignedIn() const noexcept { return m_signedIn; }

bool ConnectionState::Serving() const noexcept {
    return m_state == State::NotSignedIn || m_state == State::CheckingPassword || m_state == State::SignedIn;
}

bool ConnectionState::Silent() const noexcept {
    return m_state == State::Arrived || m_state == State::Handshaking || m_state == State::NotSignedIn;
}

}  // namespace plexaro::server
