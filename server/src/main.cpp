// plexaro-server: the group server the module talks to through its host (docs/protocol.md).
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <sodium.h>

#include "AdminCommand.h"
#include "AuditRetention.h"
#include "Backup.h"
#include "DirectorySync.h"
#include "Clock.h"
#include "FileLimit.h"
#include "Monitor.h"
#include "Options.h"
#include "Pg.h"
#include "PgNoticeBus.h"
#include "PgStore.h"
#include "QueuedNoticeBus.h"
#include "Seed.h"
#include "Server.h"
#include "SqliteStore.h"
#include "WipedMemory.h"

using namespace plexaro::server;

namespace {

// One line from standard input, without echo when it is a terminal.
std::string ReadPassword() {
    // Input from a pipe or file gets no prompt and no terminal changes. The prompt goes to
    // standard error, which leaves standard output free.
    const bool terminal = isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal) {
        std::cerr << "password: " << std::flush;
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        // Only ECHO is cleared, so the terminal still edits the line and hands it over at Enter.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string password;
    std::getline(std::cin, password);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        // The user's Enter was not echoed, so the line is ended here.
        std::cerr << "\n";
    }
    // getline drops the \n alone; a line that ends in \r\n would otherwise leave \r in the
    // password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

// True when path lies in the folder the demo keeps its data in (out/ of the source tree).
bool InDemoFolder(const std::string& path) {
    std::error_code error;
    // Both paths are made absolute and free of links and dots before they are compared. The weak
    // form also takes a path whose last parts do not exist, such as a database not yet created.
    const auto folder = std::filesystem::weakly_canonical(PLEXARO_DEMO_DIR, error);
    const auto file = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    // A path that cannot be resolved counts as outside the folder, so the caller warns rather than
    // stays silent.
    if (error) return false;
    // Compared part by part, not as text: a folder /src/out holds /src/out/demo.db but not
    // /src/out2/demo.db.
    const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    return end == folder.end();
}

// The password in --db-password-file: its first line. A file others may read is refused, as
// libpq refuses such a password file.
std::string ReadPasswordFile(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        throw std::runtime_error("cannot read the password file " + path + ": " + std::strerror(errno));
    }
    // Any permission bit for group or others refuses the file: 0640 fails, 0600 and 0400 pass.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        throw std::runtime_error("the password file " + path +
                                 " is open to other users of the machine; allow its owner alone (chmod 600)");
    }
    std::ifstream file(path);
    std::string password;
    // An empty file fails here already; a file whose first line is blank gets through and is
    // refused below.
    if (!file || !std::getline(file, password)) throw std::runtime_error("cannot read the password file " + path);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) throw std::runtime_error("the password file " + path + " holds no password");
    return password;
}

// Reads the company's directory as the settings say (none set up: an empty function). The
// password file is read now (a server refuses to start when others may read it) or, for a
// command, when the directory is first read.
std::function<DirectorySnapshot()> DirectoryReader(const Options& options, bool now) {
    if (!options.directory.Configured()) return {};
    const DirectorySettings& settings = options.directory;
    std::optional<std::string> password;
    if (now) password = settings.passwordFile ? ReadPasswordFile(*settings.passwordFile) : "";
    return [settings, password]() mutable {
        if (!password) password = settings.passwordFile ? ReadPasswordFile(*settings.passwordFile) : "";
        const std::unique_ptr<ldap::Connection> directory = ConnectDirectory(settings, *password);
        return ReadDirectory(*directory, settings);
    };
}

// A bind as a person, on a connection of its own over the verified TLS the settings give.
std::function<DirectoryBind(const std::string&, const std::string&)> DirectoryBinder(const DirectorySettings& settings) {
    ldap::Settings connection;
    connection.uri = settings.uri;
    connection.caFile = settings.caFile;
    connection.timeout = std::chrono::seconds(5);
    return [connection](const std::string& dn, const std::string& password) {
        try {
            ldap::Connection directory(connection);
            return directory.Bind(dn, password) == ldap::BindResult::Ok ? DirectoryBind::Ok : DirectoryBind::Refused;
        } catch (const std::exception&) {
            return DirectoryBind::Unavailable;
        }
    };
}

// The database --db names: a SQLite file, or PostgreSQL for a URI.
std::unique_ptr<Store> OpenStore(const Options& options) {
    // A SQLite file takes no password, so --db-password-file is not read for it.
    if (!IsPostgres(options)) return std::make_unique<SqliteStore>(options.db, options.server.workers);
    std::optional<std::string> password;
    if (options.dbPasswordFile) password = ReadPasswordFile(*options.dbPasswordFile);
    auto store = std::make_unique<PgStore>(options.db, options.server.workers, password);
    // Overwrites this function's own copy before its memory is given back.
    if (password) sodium_memzero(password->data(), password->size());
    return store;
}

// How the log and the messages name the database: a URI without its password.
std::string DatabaseName(const Options& options) {
    return IsPostgres(options) ? pg::WithoutPassword(options.db) : options.db;
}

// SIGHUP opens the --log file anew (logrotate moved it away); without --log it is ignored. The
// signal is blocked in every thread (main blocks it before the first starts) and taken here.
class ReopenOnHangup {
public:
    ReopenOnHangup(Log& log, std::optional<std::string> path) : log_(log), path_(std::move(path)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~ReopenOnHangup() {
        ending_ = true;
        pthread_kill(thread_.native_handle(), SIGHUP);
        thread_.join();
    }
    ReopenOnHangup(const ReopenOnHangup&) = delete;
    ReopenOnHangup& operator=(const ReopenOnHangup&) = delete;

    static void Block() {
        sigset_t hangup = Set();
        pthread_sigmask(SIG_BLOCK, &hangup, nullptr);
    }

private:
    static sigset_t Set() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGHUP);
        return set;
    }
    void Run() {
        const sigset_t hangup = Set();
        for (;;) {
            int signal = 0;
            if (sigwait(&hangup, &signal) != 0 || ending_) return;
            if (!path_) {
                log_.Note("SIGHUP: the log goes to standard error; nothing to open anew");
                continue;
            }
            const int fd = open(path_->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
            if (fd < 0) {
                log_.Note("SIGHUP: cannot open the log " + *path_ + " anew (" + std::strerror(errno) +
                          "); writing on to the one open");
                continue;
            }
            log_.Reopen(fd);
            log_.Note("SIGHUP: opened the log " + *path_ + " anew");
        }
    }

    Log& log_;
    const std::optional<std::string> path_;
    std::atomic<bool> ending_{false};
    std::thread thread_;
};

// The store and the server, shown to the monitor while this lives.
class Watched {
public:
    Watched(Monitor* monitor, Store& store, Server& server) : monitor_(monitor) {
        if (!monitor_) return;
        monitor_->SetStore(&store);
        monitor_->SetServer(&server);
    }
    ~Watched() {
        if (!monitor_) return;
        monitor_->SetServer(nullptr);
        monitor_->SetStore(nullptr);
    }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

private:
    Monitor* monitor_;
};

// backup, restore, verify: what the copy holds on standard output, or why not on standard error.
int Archive(const Options& options) {
    const Options::Archive& archive = *options.archive;
    try {
        BackupFacts facts;
        if (archive.command == "backup") {
            facts = BackupSqlite(options.db, archive.file);
        } else if (archive.command == "restore") {
            facts = RestoreSqlite(archive.file, options.db);
        } else {
            std::optional<std::string> password;
            if (options.dbPasswordFile) password = ReadPasswordFile(*options.dbPasswordFile);
            facts = VerifyBackup(archive.file, password);
            if (password) sodium_memzero(password->data(), password->size());
        }
        const std::string name = pg::IsPostgresUri(archive.file) ? pg::WithoutPassword(archive.file) : archive.file;
        std::cout << "plexaro-server: " << archive.command << " " << name << ": " << Describe(facts) << "\n";
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "plexaro-server: " << archive.command << ": " << failure.what() << "\n";
        return 1;
    }
}

int AddUser(const Options& options, Store& store, const PasswordHasher& hasher) {
    std::string password = ReadPassword();
    struct Wiped {
        std::string& text;
        ~Wiped() { sodium_memzero(text.data(), text.size()); }
    } wiped{password};
    if (password.empty()) {
        std::cerr << "plexaro-server: no password on standard input\n";
        return 2;
    }
    const std::string hash = hasher.Hash(password);
    std::string problem;
    store.Transact(Store::Mode::Write, [&](StoreTx& tx) {
        problem.clear();  // the work may run again: only the committed attempt's verdict counts
        if (tx.FindUser(*options.addUser)) {
            problem = "the account " + *options.addUser + " exists already";
            return;
        }
        if (options.dept && !tx.HasDepartment(*options.dept)) {
            problem = "there is no department " + std::to_string(*options.dept);
            return;
        }
        tx.AddUser(NewUser{User{*options.addUser, options.name, options.super}, options.dept, hash});
    });
    if (!problem.empty()) {
        std::cerr << "plexaro-server: " << problem << "\n";
        return 1;
    }
    std::cerr << "plexaro-server: added " << *options.addUser << (options.super ? " (superuser)" : "") << "\n";
    return 0;
}

// An administration command. Its changes' notices reach the running servers as their own
// changes' do: on PostgreSQL through the database's notice channel, on a SQLite file through
// the queue the server there reads (QueuedNoticeBus).
int Administer(const Options& options, Store& store, const PasswordHasher& hasher) {
    Log log(STDERR_FILENO);
    std::unique_ptr<PgNoticeBus> bus;
    int member = 0;
    Delivery delivery;
    delivery.now = SystemNow;
    // The audit trail names the system account that ran the command and the machine it ran on.
    const passwd* user = getpwuid(geteuid());
    delivery.actor = user ? user->pw_name : "uid " + std::to_string(geteuid());
    char host[256] = {};
    delivery.origin = gethostname(host, sizeof host - 1) == 0 ? std::string("command on ") + host : "command";
    if (IsPostgres(options)) {
        std::optional<std::string> password;
        if (options.dbPasswordFile) password = ReadPasswordFile(*options.dbPasswordFile);
        bus = std::make_unique<PgNoticeBus>(options.db, password, log);
        if (password) sodium_memzero(password->data(), password->size());
        member = bus->Join([](Notices) {});
        delivery.publish = [&](const Notices& notices) { bus->Publish(member, notices); };
    } else {
        delivery.queue = true;
    }
    Admin admin(store, delivery);
    AdminIo io{ReadPassword,
               [] {
                   std::ostringstream all;
                   all << std::cin.rdbuf();
                   return all.str();
               },
               std::cout, std::cerr, isatty(STDERR_FILENO) != 0, DirectoryReader(options, false)};
    const int status = RunAdmin(*options.admin, store, admin, hasher, io);
    std::cout.flush();
    if (bus) bus->Leave(member);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Before OpenSSL allocates anything: what TLS decrypted (passwords among it) is wiped when freed.
    WipeOpenSslMemory();
    // A log reader or a client that goes away is an error on that write, never the end of the
    // process.
    signal(SIGPIPE, SIG_IGN);
    ReopenOnHangup::Block();
    Options options;
    try {
        options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& problem) {
        std::cerr << "plexaro-server: " << problem.what() << "\n" << Usage();
        return 2;
    }
    if (options.help) {
        std::cout << Usage();
        return 0;
    }
    if (options.archive) return Archive(options);
    // Each connection is a descriptor: as many as the system lets this process have.
    const FileLimit files = RaiseOpenFileLimit();
    try {
        PasswordHasher hasher(options.cost);
        if (options.addUser) return AddUser(options, *OpenStore(options), hasher);
        if (options.admin) return Administer(options, *OpenStore(options), hasher);
        int logFd = STDERR_FILENO;
        if (options.logFile) {
            logFd = open(options.logFile->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
            if (logFd < 0) {
                std::cerr << "plexaro-server: cannot open the log " << *options.logFile << ": " << std::strerror(errno)
                          << "\n";
                return 1;
            }
        }
        Log log(logFd);
        const ReopenOnHangup reopen(log, options.logFile);
        // Monitoring first: alive while the database opens and migrates, ready only after.
        std::unique_ptr<Monitor> monitor;
        if (options.metricsAddress) {
            monitor = std::make_unique<Monitor>(*options.metricsAddress, options.metricsPort, log);
            log.Note("monitoring on " + *options.metricsAddress + ":" + std::to_string(monitor->Port()) +
                     " (/metrics, /healthz, /readyz)");
        }
        if (IsPostgres(options)) log.Note("database " + DatabaseName(options) + " (PostgreSQL)");
        const std::unique_ptr<Store> opened = OpenStore(options);
        Store& store = *opened;
        if (options.seedDemo) {
            if (const char* fromEnvironment = std::getenv("PLEXARO_DEMO_PASSWORD"); fromEnvironment && *fromEnvironment) {
                options.demoPassword = fromEnvironment;
            }
            if (options.demoPasswordFromInput) options.demoPassword = ReadPassword();
            if (options.demoPassword.empty()) {
                std::cerr << "plexaro-server: the demo password is empty\n";
                return 2;
            }
            const bool published = options.demoPassword == kDefaultDemoPassword;
            const bool seeded = SeedDemo(store, hasher, options.demoPassword);
            sodium_memzero(options.demoPassword.data(), options.demoPassword.size());
            log.Note(seeded ? "seeded the demo organisation" : "the database has users already; not seeded");
            if (seeded && published && (IsPostgres(options) || !InDemoFolder(options.db))) {
                // Said on standard error whatever --log says: whoever started the server must see it.
                // One write, so that a line of the log's thread cannot land inside it.
                const std::string warning =
                    "plexaro-server: WARNING: " + DatabaseName(options) +
                    " now holds the demo accounts (admin, a superuser, among them) with the published "
                    "password \"plexaro-demo\": anyone who can reach this server can sign in as them. "
                    "Use this database for the demo only, or set PLEXARO_DEMO_PASSWORD.\n";
                std::cerr.flush();
                [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, warning.data(), warning.size());
            }
        }
        ServiceOptions serviceOptions;
        if (options.directory.Configured()) serviceOptions.directoryBind = DirectoryBinder(options.directory);
        Service service(store, hasher, SystemNow, serviceOptions);
        // On PostgreSQL other instances may share the database: their changes' notices come
        // (and this one's go) through it.
        std::unique_ptr<NoticeBus> bus;
        if (!IsPostgres(options)) {
            bus = std::make_unique<QueuedNoticeBus>(store, log);
        } else {
            std::optional<std::string> password;
            if (options.dbPasswordFile) password = ReadPasswordFile(*options.dbPasswordFile);
            auto pgBus = std::make_unique<PgNoticeBus>(options.db, password, log);
            if (password) sodium_memzero(password->data(), password->size());
            // A change's notices go to the other instances inside its transaction: with its
            // commit, in the order of commits, and never lost to this process ending after it.
            if (auto* pgStore = dynamic_cast<PgStore*>(&store)) {
                pgStore->AnnounceWith([shared = pgBus.get()](const Notices& notices) { return shared->Payloads(notices); });
                pgBus->SentWithChanges();
            }
            bus = std::move(pgBus);
        }
        const AuditRetention retention(store, log, SystemNow, std::chrono::days(options.auditDays));
        Server server(service, log, options.server, bus.get());
        server.StopOnSignals();
        // The directory's changes reach this server's connections, and the others', as an
        // administration command's do.
        std::unique_ptr<Admin> directoryAdmin;
        std::unique_ptr<DirectorySync> directorySync;
        int syncMember = 0;
        if (std::function<DirectorySnapshot()> read = DirectoryReader(options, true)) {
            Delivery delivery;
            delivery.now = SystemNow;
            delivery.actor = "directory";
            delivery.origin = "sync from " + options.directory.uri;
            if (IsPostgres(options)) {
                syncMember = bus->Join([](Notices) {});
                delivery.publish = [&bus, syncMember](const Notices& notices) { bus->Publish(syncMember, notices); };
            } else {
                delivery.queue = true;
            }
            directoryAdmin = std::make_unique<Admin>(store, delivery);
            directorySync = std::make_unique<DirectorySync>(*directoryAdmin, std::move(read), log,
                                                            options.directory.syncInterval);
        }
        // The monitor lets go of the server and the store before they go.
        const Watched watched(monitor.get(), store, server);
        const std::size_t allowed = ConnectionsAllowed(files.soft, options.server.workers, server.EventLoops());
        if (server.MaxConnections() > allowed) {
            log.Note("--max-connections " + std::to_string(server.MaxConnections()) + " is more than the open-file limit " +
                     std::to_string(files.soft) + " allows (" + std::to_string(allowed) +
                     "): connections past that fail to be accepted");
        } else if (const std::string shortfall = ShortfallNote(files, server.MaxConnections());
                   options.server.maxConnections == 0 && !shortfall.empty()) {
            log.Note(shortfall);
        }
        log.Note("taking up to " + std::to_string(server.MaxConnections()) + " connections (open-file limit " +
                 std::to_string(files.soft) + (files.soft != files.before ? ", raised from " + std::to_string(files.before) : "") +
                 ")");
        log.Note("listening on " + options.server.address + ":" + std::to_string(server.Port()) +
                 (options.server.tlsCertificate.empty() ? " (plain TCP)" : " (TLS)"));
        server.Run();
        directorySync.reset();
        if (directoryAdmin && IsPostgres(options)) bus->Leave(syncMember);
        log.Note("stopped");
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "plexaro-server: " << failure.what() << "\n";
        return 1;
    }
}
