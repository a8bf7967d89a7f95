// A protocol client as a host would be one: a TCP connection that sends frames and reads them,
// every read bounded by a time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Frame.h"

namespace plexaro::server::testing {

using namespace std::chrono_literals;

class Client {
public:
    // Connects to 127.0.0.1:port; throws std::runtime_error when it cannot.
    explicit Client(std::uint16_t port);
    // The same from another loopback address (from "127.0.0.2", say), as a second machine would.
    Client(std::uint16_t port, const std::string& from);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void Send(const Json& frame);
    // Bytes as they are (a line feed is not added).
    void SendRaw(const std::string& bytes);
    // As SendRaw, but gives up when the bytes cannot all go out within timeout (the server does
    // not read them) or the connection fails; true when all went out.
    bool TrySend(const std::string& bytes, std::chrono::milliseconds timeout);

    // The next line, or nullopt when none came within timeout or the server closed.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = 10s);
    // The next frame, parsed; throws std::runtime_error on time-out or close.
    Json Read(std::chrono::milliseconds timeout = 10s);
    // Lines up to and including the closing frame of a request named content ("Done", "Error"
    // or its answer; board rows and notices come before it).
    std::vector<std::string> ReadReply(const std::string& content, std::chrono::milliseconds timeout = 10s);
    // Send, then ReadReply.
    std::vector<std::string> Request(const Json& frame, std::chrono::milliseconds timeout = 10s);
    // Signs in; throws std::runtime_error when the answer is not a LoginResult.
    void Login(const std::string& account, const std::string& password);
    // True when the server closes the connection within timeout (lines before that are dropped).
    bool WaitClosed(std::chrono::milliseconds timeout = 10s);
    // Caps what the system buffers for this end, as for a peer that stops reading.
    void LimitReceiveBuffer(int bytes);

private:
    void Connect(std::uint16_t port, const char* from);

    int socket_ = -1;
    std::string buffer_;
    std::size_t scanned_ = 0;  // buffer_ holds no line feed before this
    bool closed_ = false;
};

// True when line is the closing frame of a request whose "Content" was content.
bool IsClosing(const std::string& content, const Json& frame);

}  // namespace plexaro::server::testing
