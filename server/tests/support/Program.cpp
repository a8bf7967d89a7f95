/*
 * Starts a program with fork and execv, with pipes on its standard input and standard error. A
 * reader thread collects standard error into shared lines, and the waiting methods sleep on a
 * condition variable until a line or the end of the output satisfies them. A second pipe wakes
 * that thread when a test wants reading to stop. The mutex guards the lines, the end flag and the
 * mode; the exit status is kept once the process has been reaped.
 */
#include "Program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Certificates.h"
#include "Client.h"

namespace plexaro::server::testing {

Program::Program(const std::vector<std::string>& arguments, const std::string& input,
                 const std::vector<std::pair<std::string, std::string>>& environment,
                 std::optional<OpenFiles> openFiles) {
    // Made before the fork: the child only runs the program.
    std::vector<std::string> copies = arguments;
    const auto has = [&](const char* option) { return std::find(copies.begin(), copies.end(), option) != copies.end(); };
    if (TestsOverTls() && has("--db") && !has("--add-user") && !has("admin") && !has("--tls-cert") &&
        !has("--insecure-plaintext")) {
        copies.insert(copies.end(), {"--tls-cert", Certificates().server.certificate, "--tls-key",
                                     Certificates().server.key});
    }
    Start(PLEXARO_SERVER_PROGRAM, copies, input, environment, openFiles, false);
}

Program::Program(const Executable& executable, const std::vector<std::string>& arguments) {
    Start(executable.path, arguments, "", {}, std::nullopt, true);
}

void Program::Start(const std::string& path, const std::vector<std::string>& arguments, const std::string& input,
                    const std::vector<std::pair<std::string, std::string>>& environment,
                    std::optional<OpenFiles> openFiles, bool killedWithTests) {
    int in[2];
    int err[2];
    // With O_CLOEXEC the pipe ends vanish at execv, while the copies dup2 makes on descriptors 0
    // and 2 stay open. A write end of standard input left open in the child would keep it from
    // seeing end of file.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> copies = arguments;
    std::string program = path;
    // Taken before the fork, so the child can tell by getppid whether the parent died before prctl
    // took effect; no signal would come for that death.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(in[0]);
        close(in[1]);
        close(err[0]);
        close(err[1]);
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        if (openFiles) {
            const rlimit limit{static_cast<rlim_t>(openFiles->soft), static_cast<rlim_t>(openFiles->hard)};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
        }
        // A peer outlives no test program, even one that crashed.
        if (killedWithTests && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)) _exit(126);
        std::vector<char*> argv;
        argv.push_back(program.data());
        for (std::string& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    // While this copy of the write end is open, the reader cannot see end of file when the program
    // exits.
    close(err[1]);
    errorPipe_ = err[0];
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = write(in[1], input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    close(in[1]);
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    reader_ = std::thread([this] { Collect(); });
}

void Program::Interrupt(int mode) {
    {
        // The mode is set before the byte is written, since the reader looks at it on waking. The
        // first mode stays: a later call returns with nothing changed.
        std::lock_guard lock(mutex_);
        if (mode_ != 0) return;
        mode_ = mode;
    }
    const char byte = 1;
    if (write(wake_[1], &byte, 1) != 1) throw std::runtime_error("cannot stop the reader");
    if (reader_.joinable()) reader_.join();
}

void Program::StopReadingErrors() { Interrupt(1); }

void Program::CloseErrors() { Interrupt(2); }

Program::~Program() {
    // Killing comes before the join, because the reader may be waiting for output from a live
    // process. A known status means the process is already reaped and its number may belong to
    // another.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (errorPipe_ >= 0) close(errorPipe_);
    for (const int fd : wake_) {
        if (fd >= 0) close(fd);
    }
}

void Program::Collect() {
    std::string pending;
    char chunk[4096];
    for (;;) {
        pollfd ready[2] = {{errorPipe_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Checked before the pipe, so a stop wins over waiting output. Returning here drops an
        // unfinished line and leaves ended_ false.
        if (ready[1].revents) {
            std::lock_guard lock(mutex_);
            if (mode_ == 2) {
                close(errorPipe_);
                errorPipe_ = -1;
            }
            return;
        }
        const ssize_t n = read(errorPipe_, chunk, sizeof chunk);
        if (n <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(n));
        std::lock_guard lock(mutex_);
        // For "ab\ncd" this stores "ab" and keeps "cd" until a later chunk completes it or the
        // output ends.
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            lines_.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    if (!pending.empty()) lines_.push_back(pending);
    ended_ = true;
    changed_.notify_all();
}

std::uint16_t Program::WaitListening(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<std::uint16_t> port;
    changed_.wait_for(lock, timeout, [&] {
        for (const std::string& line : lines_) {
            const auto at = line.find("listening on ");
            if (at != std::string::npos) port = static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
        }
        return port.has_value() || ended_;
    });
    if (!port) throw std::runtime_error("the server did not start listening");
    return *port;
}

int Program::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!status_) {
        // A pidfd turns readable when the process ends but does not reap it, which allows a wait
        // with a time-out and leaves the status for waitpid below.
        const int process = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        if (process < 0) throw std::runtime_error("pidfd_open failed");
        pollfd ended{process, POLLIN, 0};
        const int ready = poll(&ended, 1, static_cast<int>(timeout.count()));
        close(process);
        if (ready <= 0) throw std::runtime_error("the server did not end in time");
    }
    {
        // Then what it wrote last, while standard error is read.
        std::unique_lock lock(mutex_);
        // After an Interrupt the reader may have left without setting ended_, so the mode has to
        // satisfy this wait too.
        if (!changed_.wait_until(lock, deadline, [&] { return ended_ || mode_ != 0; })) {
            throw std::runtime_error("the server's standard error did not end in time");
        }
    }
    if (!status_) {
        int status = 0;
        waitpid(pid_, &status, 0);
        // An exit code of 3 gives 3, and an end by SIGKILL (9) gives 128 + 9 = 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return *status_;
}

void Program::Signal(int signal) { kill(pid_, signal); }

int Program::Stop(int signal, std::chrono::milliseconds timeout) {
    kill(pid_, signal);
    return Wait(timeout);
}

std::vector<std::string> Program::ErrorLines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool Program::WaitForLine(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::size_t seen = 0;
    bool found = false;
    changed_.wait_for(lock, timeout, [&] {
        // seen keeps its value between wake-ups, so a call looks at a line once, starting with
        // those collected before it.
        for (; seen < lines_.size() && !found; ++seen) found = lines_[seen].find(text) != std::string::npos;
        return found || ended_;
    });
    return found;
}

}  // namespace plexaro::server::testing
