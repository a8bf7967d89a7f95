// The stage one connection is at, as a small state machine: what happens to the connection moves
// it from state to state (the table is in ConnectionState.cpp). Connection feeds it on the event
// loop and asks it what the connection may do now: read, take requests, count as signed in.
#pragma once

namespace plexaro::server {

class ConnectionState {
public:
    enum class State {
        Arrived,           // accepted and admitted; nothing has happened on it yet
        Handshaking,       // its TLS handshake is under way (a plain connection passes at once)
        NotSignedIn,       // it may send "Login" and "Ping"
        CheckingPassword,  // a request of it is under way while it is not signed in (a "Login")
        SignedIn,          // it acts for an account
        Draining,          // the server stops: the running request ends, its reply goes out
        Closing,           // its last frames go out, then it closes; nothing more is read
        Closed,            // its socket is closed; it has left the server's registers
    };
    enum class Event {
        HandshakeBegun,
        Secured,         // the handshake is done
        RequestBegun,    // a request went to a worker
        Rejected,        // the request ended without a sign-in
        SignedIn,        // the request ended with the connection signed in
        Drain,           // the server stops
        CloseWhenSent,   // the connection is to close once its queue is out
        Closed,
    };

    void On(Event event) noexcept;
    State state() const noexcept { return m_state; }

    bool SignedIn() const noexcept;  // acts for an account (Draining and Closing keep what it was)
    bool Open() const noexcept { return m_state != State::Closed; }
    // Reads and takes requests: neither while it drains, closes or is closed.
    bool Serving() const noexcept;
    // Waits for a peer's frame and can be let go for a newcomer: admitted, not signed in and no
    // request of it under way.
    bool Silent() const noexcept;

private:
    State m_state = State::Arrived;
    bool m_signedIn = false;
};

}  // namespace plexaro::server
