// The server program run as its own process, as a deployment runs it: its standard error is
// collected line by line, and the port it listens on is read from its "listening on" line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace plexaro::server::testing {

// Open-file limits the program starts with (lowering them needs no privilege).
struct OpenFiles {
    unsigned long long soft = 0;
    unsigned long long hard = 0;
};

// Another program than the server (a real peer a test needs), by its path.
struct Executable {
    std::string path;
};

class Program {
public:
    // Starts PLEXARO_SERVER_PROGRAM with arguments; input is written to its standard input,
    // which is then closed. When the suite runs over TLS, a serving command line gets the test
    // certificates.
    // environment: variables set for the program on top of the test's own.
    explicit Program(const std::vector<std::string>& arguments, const std::string& input = "",
                     const std::vector<std::pair<std::string, std::string>>& environment = {},
                     std::optional<OpenFiles> openFiles = std::nullopt);
    // Starts that program instead, with its standard error collected the same way; it is killed
    // when the test program ends, however it ends.
    Program(const Executable& executable, const std::vector<std::string>& arguments);
    ~Program();  // kills the process if it still runs
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The port from the "listening on" line; throws std::runtime_error when none came in time.
    std::uint16_t WaitListening(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Sends signal, then waits (bounded) for the process to end; returns its exit status
    // (128 + signal when a signal ended it).
    int Stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Sends signal and returns at once.
    void Signal(int signal);
    // Waits for the process to end by itself.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::vector<std::string> ErrorLines();
    pid_t Pid() const { return pid_; }
    // Standard error is no longer read (the pipe fills up and the program's writes block), or
    // its reading end is closed (the program's writes fail), as when the log's reader stops or
    // goes away. Lines read before stay in ErrorLines.
    void StopReadingErrors();
    void CloseErrors();
    // True when a line of standard error holds text within timeout.
    bool WaitForLine(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    void Start(const std::string& program, const std::vector<std::string>& arguments, const std::string& input,
               const std::vector<std::pair<std::string, std::string>>& environment, std::optional<OpenFiles> openFiles,
               bool killedWithTests);
    void Collect();
    void Interrupt(int mode);

    pid_t pid_ = -1;
    int errorPipe_ = -1;
    int wake_[2] = {-1, -1};  // tells the reader to stop
    int mode_ = 0;            // 0 reading, 1 stopped, 2 closed
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool ended_ = false;
    std::optional<int> status_;
};

}  // namespace plexaro::server::testing
