// The host's connection to the server: a TCP client whose socket work runs on a thread of its
// own (an asio io_context), so that the user-interface thread never waits for the network.
// Frames are lines of UTF-8 text, over TLS when the server address has a CA file (see
// ServerAddress.h). What happens on the connection is queued as events and announced to a
// window with a posted message; the user-interface thread takes them from there.
// A connection that cannot be made or is lost is tried again after a growing pause (half a
// second, doubling up to five seconds) until Close. A TLS server whose certificate does not
// pass, or whose handshake fails, is not tried again: that does not mend itself, and nothing is
// ever sent to it, in plain text or otherwise.
#pragma once

#include <windows.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "demohost/ServerAddress.h"

namespace demohost {

class Connection {
public:
    struct Event {
        enum class Kind { Connected, Frame, Unreachable, Lost, Untrusted };
        Kind kind;
        // Connected: how ("TLS 1.2", empty for plain text); Frame: the line without its LF;
        // Unreachable, Lost, Untrusted: the reason (UTF-8).
        std::string text;
    };

    // Events are announced by posting message (no parameters) to window.
    Connection(HWND window, UINT message);
    ~Connection();  // closes and stops the thread
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects to the server (closing any earlier connection), and again whenever it is lost.
    void Open(const ServerAddress& server);
    // Closes the connection and stops trying; events already queued stay.
    void Close();
    // Queues a line (without LF) for writing. Dropped when there is no connection at that moment.
    void Send(std::string line);
    // The events since the last call, oldest first.
    std::deque<Event> Take();

private:
    struct Worker;
    void Push(Event event);

    HWND m_window;
    UINT m_message;
    std::mutex m_lock;
    std::deque<Event> m_events;
    std::unique_ptr<Worker> m_worker;
    std::thread m_thread;
};

}  // namespace demohost
