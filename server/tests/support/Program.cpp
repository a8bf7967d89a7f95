#include "Program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Certificates.h"
#include "Client.h"

namespace plexaro::server::testing {

Program::Program(const std::vector<std::string>& arguments, const std::string& input) {
    int in[2];
    int err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Made before the fork: the child only runs the program.
    std::vector<std::string> copies = arguments;
    const auto has = [&](const char* option) { return std::find(copies.begin(), copies.end(), option) != copies.end(); };
    if (TestsOverTls() && has("--db") && !has("--add-user") && !has("--tls-cert") && !has("--insecure-plaintext")) {
        copies.insert(copies.end(), {"--tls-cert", Certificates().server.certificate, "--tls-key",
                                     Certificates().server.key});
    }
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(in[0]);
        close(in[1]);
        close(err[0]);
        close(err[1]);
        std::vector<char*> argv;
        std::string program = PLEXARO_SERVER_PROGRAM;
        argv.push_back(program.data());
        for (std::string& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(err[1]);
    errorPipe_ = err[0];
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = write(in[1], input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    close(in[1]);
    reader_ = std::thread([this] { Collect(); });
}

Program::~Program() {
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (errorPipe_ >= 0) close(errorPipe_);
}

void Program::Collect() {
    std::string pending;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(errorPipe_, chunk, sizeof chunk);
        if (n <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(n));
        std::lock_guard lock(mutex_);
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
    {
        // Standard error closes when the process ends.
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return ended_; })) {
            throw std::runtime_error("the server did not end in time");
        }
    }
    if (!status_) {
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return *status_;
}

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
        for (; seen < lines_.size() && !found; ++seen) found = lines_[seen].find(text) != std::string::npos;
        return found || ended_;
    });
    return found;
}

}  // namespace plexaro::server::testing
