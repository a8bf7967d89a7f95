/*
 * Runs a real slapd as a child process and drives it with the OpenLDAP command line tools. The
 * constructor writes the configuration, gives the folder to the user slapd will run as, starts the
 * watchdog and then slapd, sends slapd's process id down the watchdog's pipe and polls until a
 * search succeeds. Add and Change pass their LDIF through a file in the same folder and turn a
 * failing tool into an exception carrying its output. The two process ids and the pipe descriptor
 * are -1 while there is nothing to end, so Stop can run after a failure halfway through the
 * constructor and again after Halt.
 */
#include "Slapd.h"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace plexaro::server::testing {
namespace {

using namespace std::chrono_literals;

// A free loopback port at this moment.
std::uint16_t FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, which asks the kernel to pick an unused one;
    // getsockname then reads back which it was.
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

// An ldapi URI carries the socket's path in its host part, where a plain slash would end it:
// /tmp/x/ldapi becomes %2Ftmp%2Fx%2Fldapi. Other characters pass through unchanged, so the path
// must hold none that a URI needs escaped.
std::string Encoded(const std::string& path) {
    std::string out;
    for (const char c : path) {
        if (c == '/') {
            out += "%2F";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Starts a program (found on PATH) with its output going to outputFile.
pid_t Spawn(std::vector<std::string> arguments, const std::string& outputFile) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // O_TRUNC makes each run replace the output of the one before, so an error message built
        // from the file shows the last run alone.
        const int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        // execvp wants a null-terminated array of mutable char pointers, which is why the
        // arguments are taken by value: the pointers go into this function's own strings.
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit leaves out the exit handlers and the unwritten
        // stream buffers the child inherited from the test program; Run then reports 127, a
        // failure like any other nonzero status.
        _exit(127);
    }
    return pid;
}

// Runs a program to its end (bounded); returns its exit status (-1: killed or ended by a signal).
int Run(const std::vector<std::string>& arguments, const std::string& outputFile, std::chrono::milliseconds bound) {
    const pid_t pid = Spawn(arguments, outputFile);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    // With WNOHANG, waitpid returns 0 as long as the child is still running, so the loop can check
    // the deadline between looks.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // The killed child still has to be waited for, or it would stay behind as a zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as empty text, so building an error message from it does not
// fail in turn.
std::string Read(const std::string& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A process in a session of its own that holds the reading end of a pipe whose writing end only
// this program has. When the pipe closes (the program ended, however it ended) it stops the
// slapd whose process id came down the pipe (or the pid file names) and removes the folder.
// slapd runs as another user, so a parent-death signal would not reach it.
pid_t StartWatchdog(const std::string& folder, const std::string& pidFile, int& input) {
    int ends[2];
    // Without O_CLOEXEC slapd and the command line tools would inherit the writing end, and the
    // watchdog would not see the pipe close while one of them lived. The copy dup2 puts on the
    // watchdog's standard input does not carry the flag, so that one survives the exec.
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // $0 is the folder and $1 the pid file. The first read takes the process id, the loop then
    // blocks until the pipe closes. The look at /proc guards against signalling another process
    // that has since been given the same id. After TERM it waits up to 100 times 0.1 s, so about
    // 10 s, before KILL. When Stop has already ended slapd, only the removal of the folder is left
    // to do.
    static const char* program =
        "read -r pid; while read -r _; do :; done; [ -n \"$pid\" ] || pid=$(cat \"$1\" 2>/dev/null); "
        "if [ -n \"$pid\" ] && grep -qa slapd \"/proc/$pid/cmdline\" 2>/dev/null; then "
        "kill -TERM \"$pid\"; for _ in $(seq 100); do kill -0 \"$pid\" 2>/dev/null || break; sleep 0.1; done; "
        "kill -KILL \"$pid\" 2>/dev/null; fi; rm -rf \"$0\"";
    const pid_t watchdog = fork();
    if (watchdog < 0) throw std::runtime_error("fork failed");
    if (watchdog == 0) {
        // A session of its own keeps a Ctrl-C at the test's terminal from ending the watchdog
        // together with the test program.
        setsid();
        dup2(ends[0], STDIN_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl("/bin/bash", "bash", "-c", program, folder.c_str(), pidFile.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[0]);
    input = ends[1];
    return watchdog;
}

}  // namespace

Slapd::Slapd(const std::string& tlsCertificate, const std::string& tlsKey) {
    namespace fs = std::filesystem;
    const bool root = geteuid() == 0;
    // getpwnam returns static storage that a later call may overwrite, so no other user lookup may
    // come before the last use of user below. Null means slapd keeps the test program's own user.
    const passwd* user = root ? (getpwnam("plexaro-ldap") ? getpwnam("plexaro-ldap") : getpwnam("nobody")) : nullptr;
    const std::string db = dir_.File("db");
    fs::create_directories(db);
    std::string tls;
    if (!tlsCertificate.empty()) {
        fs::copy_file(tlsCertificate, dir_.File("server.pem"));
        fs::copy_file(tlsKey, dir_.File("server.key"));
        tls = "TLSCertificateFile " + dir_.File("server.pem") + "\nTLSCertificateKeyFile " + dir_.File("server.key") +
              "\n";
        tlsPort_ = FreePort();
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before slapd reads it. maxsize is 100 * 1024 * 1024 bytes.
    std::ofstream(dir_.File("slapd.conf")) << "include /etc/ldap/schema/core.schema\n"
                                              "include /etc/ldap/schema/cosine.schema\n"
                                              "include /etc/ldap/schema/inetorgperson.schema\n"
                                              "include /etc/ldap/schema/nis.schema\n"
                                              "include /etc/ldap/schema/msuser.schema\n"
                                           << "pidfile " << dir_.File("slapd.pid") << "\n"
                                           << "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
                                           << tls << "database mdb\nsuffix \"" << kBase << "\"\nrootdn \"" << kAdminDn
                                           << "\"\nrootpw " << kAdminPassword << "\ndirectory " << db
                                           << "\nmaxsize 104857600\n"
                                           << "limits * size.soft=100 size.hard=100 size.pr=100 size.prtotal=unlimited\n";
    if (user) {
        // This has to come after the files above are written and before slapd starts, as slapd
        // creates its socket, pid file and database as that user. The iterator does not yield the
        // folder it starts from, hence the separate chown after the loop.
        for (const auto& entry : fs::recursive_directory_iterator(dir_.File(""))) {
            chown(entry.path().c_str(), user->pw_uid, user->pw_gid);
        }
        chown(dir_.File("").c_str(), user->pw_uid, user->pw_gid);
    }
    std::string listen = LdapiUri();
    if (tlsPort_) {
        listen += " ldaps://127.0.0.1:" + std::to_string(tlsPort_) + "/";
    }
    // Given -d, even with level 0, slapd stays in the foreground instead of detaching, so the
    // process Spawn returns is slapd itself and can be waited for.
    std::vector<std::string> arguments{"/usr/sbin/slapd", "-f", dir_.File("slapd.conf"), "-h", listen, "-d", "0"};
    if (user) {
        const group* group = getgrgid(user->pw_gid);
        arguments.insert(arguments.end(), {"-u", user->pw_name, "-g", group ? group->gr_name : user->pw_name});
    }
    const std::string log = dir_.File("slapd.log");
    // Started before slapd, so that there is no moment at which slapd runs unwatched.
    watchdog_ = StartWatchdog(dir_.File(""), dir_.File("slapd.pid"), watchdogInput_);
    pid_ = Spawn(arguments, log);
    // The watchdog's read takes a whole line, so the id needs its line break.
    const std::string line = std::to_string(pid_) + "\n";
    if (write(watchdogInput_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        Stop();
        throw std::runtime_error("cannot tell the watchdog slapd's process");
    }
    // Ready once a search of the root entry is answered.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (Run({"ldapsearch", "-x", "-H", LdapiUri(), "-b", "", "-s", "base"}, dir_.File("probe.out"), 5s) != 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has just reaped the process, so its id may be given to another one; clearing
            // pid_ keeps Stop from signalling it.
            pid_ = -1;
            // The log is read before Stop, because Stop waits for the watchdog to remove the
            // folder with the log in it.
            const std::string text = Read(log);
            Stop();
            throw std::runtime_error("slapd ended at its start: " + text);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            const std::string text = Read(log);
            Stop();
            throw std::runtime_error("slapd did not answer in time: " + text);
        }
        std::this_thread::sleep_for(20ms);
    }
    try {
        // The suffix entry itself: entries added later need it as their ancestor.
        Add(std::string("dn: ") + kBase + "\nobjectClass: dcObject\nobjectClass: organization\no: Example\ndc: example\n");
    } catch (...) {
        // A constructor that throws does not get its destructor run, so the processes have to be
        // ended here.
        Stop();
        throw;
    }
}

Slapd::~Slapd() { Stop(); }

void Slapd::Stop() {
    StopSlapd();
    // Closing the pipe is what lets the watchdog go on, so it must come before the wait; the other
    // way round the two would wait for each other. When the wait returns, the watchdog has
    // finished with the folder.
    if (watchdogInput_ >= 0) close(watchdogInput_);
    watchdogInput_ = -1;
    if (watchdog_ > 0) {
        int status = 0;
        waitpid(watchdog_, &status, 0);
    }
    watchdog_ = -1;
}

void Slapd::StopSlapd() {
    // Besides making a second call harmless, this matters because kill with -1 would signal every
    // process the user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
}

std::string Slapd::Folder() const { return dir_.File(""); }

std::string Slapd::LdapiUri() const { return "ldapi://" + Encoded(dir_.File("ldapi")); }

// ldapadd stops at the first entry it cannot add, so after an exception the entries before that
// one are in the directory. A run past 60 s is killed and comes back as -1, which counts as a
// failure too.
void Slapd::Add(const std::string& ldif) {
    const std::string file = dir_.File("add.ldif");
    std::ofstream(file, std::ios::trunc) << ldif;
    if (Run({"ldapadd", "-x", "-H", LdapiUri(), "-D", kAdminDn, "-w", kAdminPassword, "-f", file}, dir_.File("add.out"),
            60s) != 0) {
        throw std::runtime_error("ldapadd failed: " + Read(dir_.File("add.out")));
    }
}

// Works as Add does, but with files of its own, so the output of the last Add stays readable
// beside that of the last Change.
void Slapd::Change(const std::string& ldif) {
    const std::string file = dir_.File("change.ldif");
    std::ofstream(file, std::ios::trunc) << ldif;
    if (Run({"ldapmodify", "-x", "-H", LdapiUri(), "-D", kAdminDn, "-w", kAdminPassword, "-f", file},
            dir_.File("change.out"), 60s) != 0) {
        throw std::runtime_error("ldapmodify failed: " + Read(dir_.File("change.out")));
    }
}

}  // namespace plexaro::server::testing
