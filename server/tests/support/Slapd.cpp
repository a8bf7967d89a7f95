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
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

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
        const int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Runs a program to its end (bounded); returns its exit status (-1: killed or ended by a signal).
int Run(const std::vector<std::string>& arguments, const std::string& outputFile, std::chrono::milliseconds bound) {
    const pid_t pid = Spawn(arguments, outputFile);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Read(const std::string& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

Slapd::Slapd(const std::string& tlsCertificate, const std::string& tlsKey) {
    namespace fs = std::filesystem;
    const bool root = geteuid() == 0;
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
        for (const auto& entry : fs::recursive_directory_iterator(dir_.File(""))) {
            chown(entry.path().c_str(), user->pw_uid, user->pw_gid);
        }
        chown(dir_.File("").c_str(), user->pw_uid, user->pw_gid);
    }
    std::string listen = LdapiUri();
    if (tlsPort_) {
        listen += " ldaps://127.0.0.1:" + std::to_string(tlsPort_) + "/";
    }
    std::vector<std::string> arguments{"/usr/sbin/slapd", "-f", dir_.File("slapd.conf"), "-h", listen, "-d", "0"};
    if (user) {
        const group* group = getgrgid(user->pw_gid);
        arguments.insert(arguments.end(), {"-u", user->pw_name, "-g", group ? group->gr_name : user->pw_name});
    }
    const std::string log = dir_.File("slapd.log");
    pid_ = Spawn(arguments, log);
    // Ready once a search of the root entry is answered.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (Run({"ldapsearch", "-x", "-H", LdapiUri(), "-b", "", "-s", "base"}, dir_.File("probe.out"), 5s) != 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("slapd ended at its start: " + Read(log));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            Stop();
            throw std::runtime_error("slapd did not answer in time: " + Read(log));
        }
        std::this_thread::sleep_for(20ms);
    }
    Add(std::string("dn: ") + kBase + "\nobjectClass: dcObject\nobjectClass: organization\no: Example\ndc: example\n");
}

Slapd::~Slapd() { Stop(); }

void Slapd::Stop() {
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

std::string Slapd::LdapiUri() const { return "ldapi://" + Encoded(dir_.File("ldapi")); }

void Slapd::Add(const std::string& ldif) {
    const std::string file = dir_.File("add.ldif");
    std::ofstream(file, std::ios::trunc) << ldif;
    if (Run({"ldapadd", "-x", "-H", LdapiUri(), "-D", kAdminDn, "-w", kAdminPassword, "-f", file}, dir_.File("add.out"),
            60s) != 0) {
        throw std::runtime_error("ldapadd failed: " + Read(dir_.File("add.out")));
    }
}

}  // namespace plexaro::server::testing
