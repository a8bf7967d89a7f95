// The settings file (--config FILE, TOML): every setting of the command line but the commands
// can be given there, the command line wins over it, a name it does not know stops the start with
// the file's line, and secrets are named by their files, never written in it.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "Certificates.h"
#include "Client.h"
#include "Options.h"
#include "Program.h"
#include "TempDir.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

// The stream is a temporary, so the text is flushed and the file closed at the end of that
// statement, before the path goes back to a caller that has it read at once. A second call with
// the same name replaces the file.
std::string Write(const TempDir& dir, const std::string& name, const std::string& text) {
    const std::string path = dir.File(name);
    std::ofstream(path) << text;
    return path;
}

// Puts --config and its file first and the further flags after them, so a lone "--workers" in more
// ends the command line and has no value to take.
std::vector<std::string> Flags(const std::string& config, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments{"--config", config};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// One setting in the file and what the server takes from it.
struct FileCase {
    const char* lines;  // the file after a first line with db (unless it names db itself)
    // A plain function pointer, so the lambdas in the table can capture nothing. Each turns its
    // setting into text, which lets one string comparison serve numbers, switches, paths and
    // optional values alike.
    std::string (*taken)(const Options&);
    const char* expected;
};

// Address and port are joined by a space, not a colon, which shows that they were split:
// "[::1]:7501" must come out as "::1 7501", with the brackets gone.
std::string Port(const Options& o) { return o.server.address + " " + std::to_string(o.server.port); }

// Some values change units on the way in: idle-timeout = 60 is held as 60000, login-timeout = 20
// as 20000 and directory-sync-minutes = 5 as 300. The row with insecure-plaintext = false shows
// that the value counts and not the mere presence of the key. A new row needs a db line only if it
// tests db itself.
const FileCase kFileCases[] = {
    {"db = \"groups.db\"\n", [](const Options& o) { return o.db; }, "groups.db"},
    {"db = \"postgresql://plexaro@db.example.com/plexaro\"\ndb-password-file = \"/etc/plexaro/db-password\"\n",
     [](const Options& o) { return o.dbPasswordFile.value_or("-"); }, "/etc/plexaro/db-password"},
    {"listen = \"127.0.0.2:7500\"\n", Port, "127.0.0.2 7500"},
    {"listen = \"[::1]:7501\"\n", Port, "::1 7501"},
    {"tls-cert = \"/etc/plexaro/server.pem\"\ntls-key = \"/etc/plexaro/server.key\"\n",
     [](const Options& o) { return o.server.tlsCertificate + " " + o.server.tlsKey; },
     "/etc/plexaro/server.pem /etc/plexaro/server.key"},
    {"listen = \"0.0.0.0:7471\"\ninsecure-plaintext = true\n",
     [](const Options& o) { return std::string(o.insecurePlaintext ? "on " : "off ") + o.server.address; },
     "on 0.0.0.0"},
    {"insecure-plaintext = false\n", [](const Options& o) { return std::string(o.insecurePlaintext ? "on" : "off"); },
     "off"},
    {"workers = 9\n", [](const Options& o) { return std::to_string(o.server.workers); }, "9"},
    {"max-connections = 5000\n", [](const Options& o) { return std::to_string(o.server.maxConnections); }, "5000"},
    {"idle-timeout = 60\n", [](const Options& o) { return std::to_string(o.server.idleTimeout.count()); }, "60000"},
    {"max-frame = 2048\n", [](const Options& o) { return std::to_string(o.server.maxFrame); }, "2048"},
    {"login-timeout = 20\n", [](const Options& o) { return std::to_string(o.server.loginTimeout.count()); }, "20000"},
    {"max-unsigned = 10\n", [](const Options& o) { return std::to_string(o.server.maxUnsignedConnections); }, "10"},
    {"max-unsigned-per-address = 3\n", [](const Options& o) { return std::to_string(o.server.maxUnsignedPerAddress); },
     "3"},
    {"pwhash-cost = \"moderate\"\n",
     [](const Options& o) { return std::string(o.cost == HashCost::Moderate ? "moderate" : "other"); }, "moderate"},
    {"log = \"/var/log/plexaro/server.log\"\n", [](const Options& o) { return o.logFile.value_or("-"); },
     "/var/log/plexaro/server.log"},
    {"seed-demo = true\n", [](const Options& o) { return std::string(o.seedDemo ? "yes" : "no"); }, "yes"},
    {"directory-uri = \"ldaps://dc1.corp.example.com\"\ndirectory-ca = \"/etc/plexaro/ca.pem\"\n"
     "directory-profile = \"ad\"\ndirectory-users-base = \"OU=Staff,DC=corp\"\ndirectory-sync-minutes = 5\n",
     [](const Options& o) {
         // Five settings are checked in one string, so a fault in one of them fails the row and
         // the printed difference shows which. The interval comes last: 5 minutes are read back as
         // 300.
         return o.directory.uri + " " + o.directory.caFile + " " +
                (o.directory.profile == DirectoryProfile::ActiveDirectory ? "ad" : "openldap") + " " +
                o.directory.usersBase + " " + std::to_string(o.directory.syncInterval.count());
     },
     "ldaps://dc1.corp.example.com /etc/plexaro/ca.pem ad OU=Staff,DC=corp 300"},
    {"# a comment\n\nworkers = 2 # and another\n", [](const Options& o) { return std::to_string(o.server.workers); },
     "2"},
};

// Cases are named by their lines (in the test's listing and ctest's names).
void PrintTo(const FileCase& c, std::ostream* out) { *out << ::testing::PrintToString(std::string(c.lines)); }

// The fixture holds no state of its own. It only ties the row type to the tests, and each row runs
// as a test with its own temporary directory.
class SettingsFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(SettingsFile, GivesTheSettingItNames) {
    const FileCase& c = GetParam();
    SCOPED_TRACE(c.lines);
    TempDir dir;
    // rfind with position 0 can match only at the very start, so this asks whether the row begins
    // with "db =". "workers = 9" is given a first line with db = "x.db", since db is required,
    // while a row that starts with its own db stays as it is, because a second db line would be a
    // duplicate key.
    const std::string text = std::string(c.lines).rfind("db =", 0) == 0 ? c.lines : std::string("db = \"x.db\"\n") + c.lines;
    const Options options = ParseOptions(Flags(Write(dir, "server.toml", text)));
    EXPECT_EQ(c.expected, c.taken(options));
}

// No name generator is given, so the tests are numbered by their place in the table, and a row put
// in the middle shifts the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(EveryKey, SettingsFile, ::testing::ValuesIn(kFileCases));

// A file or command line the start refuses, and the message's words that say why and where.
struct Refusal {
    const char* lines;                  // the settings file
    std::vector<std::string> flags;     // after --config FILE
    // Two forms, told apart by the first characters: text starting with "--" is looked for as it
    // stands, other text is appended directly to the file's path and therefore starts with a
    // space.
    const char* message;                // after the file's path
};

const Refusal kRefusals[] = {
    {"db = \"x.db\"\nworkers = 4\nwokers = 4\n", {}, " line 3: wokers is no setting"},
    {"db = \"x.db\"\n[server]\nworkers = 4\n", {}, " line 2: server is no setting"},
    {"db = \"x.db\"\nadd-user = \"qianqi\"\n", {}, " line 2: add-user is given on the command line only"},
    {"db = \"x.db\"\nconfig = \"other.toml\"\n", {}, " line 2: config is given on the command line only"},
    {"db = \"postgresql://plexaro@db/plexaro\"\ndb-password = \"secret\"\n", {},
     " line 2: db-password is not taken: name the file that holds the password in db-password-file"},
    {"db = \"x.db\"\n\ndemo-password = \"secret\"\n", {}, " line 3: demo-password is not taken"},
    {"db = \"postgresql://plexaro:secret@db/plexaro\"\n", {}, "--db: the URI holds a password"},
    {"db = \"x.db\"\nworkers = \"4\"\n", {}, " line 2: workers needs a whole number"},
    {"db = \"x.db\"\nworkers = 0\n", {}, " line 2: workers needs a number from 1 to 256"},
    {"db = \"x.db\"\nseed-demo = \"yes\"\n", {}, " line 2: seed-demo needs true or false"},
    {"db = \"x.db\"\nlisten = 7471\n", {}, " line 2: listen needs a text in double quotes"},
    {"db = \"x.db\"\nlisten = \"localhost:7471\"\n", {}, " line 2: listen: localhost is no IP address"},
    {"db = \"x.db\"\nworkers = 4\nworkers = 5\n", {}, " line 3: "},
    {"db = \"x.db\"\nworkers = \n", {}, " line 2: "},
    {"db = \"x.db\"\ndirectory-password = \"secret\"\n", {},
     " line 2: directory-password is not taken: name the file that holds the password in directory-password-file"},
    {"db = \"x.db\"\ndirectory-uri = \"ldap://127.0.0.1\"\n", {}, "--directory-uri needs --directory-users-base"},
    {"db = \"x.db\"\ndirectory-users-base = \"dc=corp\"\n", {}, "--directory-* settings need --directory-uri"},
    {"db = \"x.db\"\ndirectory-uri = \"ldaps://dc1.corp.example.com\"\ndirectory-users-base = \"dc=corp\"\n", {},
     "--directory-uri off this machine needs --directory-ca (its certificate is verified)"},
    {"db = \"x.db\"\ndirectory-uri = \"ldap://127.0.0.1\"\ndirectory-users-base = \"dc=corp\"\n"
     "directory-bind-dn = \"cn=plexaro\"\n", {}, "--directory-bind-dn and --directory-password-file go together"},
    {"db = \"x.db\"\ndirectory-profile = \"novell\"\n", {}, " line 2: directory-profile is ad or openldap"},
    {"workers = 4\n", {}, "--db FILE (or a postgresql:// URI) is required"},
    {"db = \"x.db\"\n", {"--workers"}, "--workers needs a value"},
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << ::testing::PrintToString(std::string(c.lines)); }

class SettingsRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(SettingsRefused, SaysWhereAndWhy) {
    const Refusal& c = GetParam();
    SCOPED_TRACE(c.lines);
    TempDir dir;
    const std::string path = Write(dir, "server.toml", c.lines);
    // Only std::invalid_argument counts as a refusal. Any other exception leaves the test body and
    // is reported by the framework as a failure, and a return without an exception reaches FAIL.
    try {
        ParseOptions(Flags(path, c.flags));
        FAIL() << "taken";
    } catch (const std::invalid_argument& problem) {
        const std::string message = problem.what();
        const std::string expected = std::string(c.message).rfind("--", 0) == 0 ? c.message : path + c.message;
        EXPECT_NE(std::string::npos, message.find(expected)) << message;
        // Checked for each row, not just those with a password: the message may name the key at
        // fault but must not repeat its value. No refusal text can therefore use the word "secret"
        // itself.
        EXPECT_EQ(std::string::npos, message.find("secret")) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, SettingsRefused, ::testing::ValuesIn(kRefusals));

TEST(Settings, AMissingFileIsNamed) {
    try {
        ParseOptions({"--config", "/nonexistent/plexaro.toml"});
        FAIL() << "taken";
    } catch (const std::invalid_argument& problem) {
        EXPECT_NE(std::string::npos, std::string(problem.what()).find("cannot read the settings file /nonexistent/plexaro.toml"))
            << problem.what();
    }
}

TEST(Settings, TheCommandLineWinsOverTheFileWhereverConfigStands) {
    TempDir dir;
    const std::string path = Write(dir, "server.toml",
                                   "db = \"file.db\"\nworkers = 9\nlisten = \"127.0.0.2:7500\"\nidle-timeout = 60\n");
    // One flag stands before --config and one after it. A parser that simply applied arguments in
    // order would let the file's workers = 9 overwrite the 3, and only --listen would still win.
    const Options after = ParseOptions({"--workers", "3", "--config", path, "--listen", "127.0.0.3:7600"});
    EXPECT_EQ(3u, after.server.workers);
    EXPECT_EQ("127.0.0.3", after.server.address);
    EXPECT_EQ(7600, after.server.port);
    EXPECT_EQ(60000, after.server.idleTimeout.count());  // the file's, where no flag says otherwise
    EXPECT_EQ("file.db", after.db);
    // Overriding one key leaves the rest of the file in force: db comes from the flag, workers is
    // still the file's 9.
    const Options db = ParseOptions({"--config", path, "--db", "flag.db"});
    EXPECT_EQ("flag.db", db.db);
    EXPECT_EQ(9u, db.server.workers);
}

// The program itself: a fault in the file stops it before it opens anything, and the TLS key,
// a secret, is named by its file, which the running server reads.
TEST(Settings, TheProgramRefusesAnUnknownKeyAtStartWithItsLine) {
    TempDir dir;
    const std::string path =
        Write(dir, "server.toml", "db = \"" + dir.File("groups.db") + "\"\nlisten = \"127.0.0.1:0\"\nmax-conections = 5\n");
    Program server({"--config", path});
    // Waiting for the exit first means that the check for the database file below looks at a
    // finished program, not at one that might still create it.
    EXPECT_EQ(2, server.Wait());
    EXPECT_TRUE(server.WaitForLine(path + " line 3: max-conections is no setting", 5s));
    EXPECT_FALSE(std::ifstream(dir.File("groups.db")).good());
}

TEST(Settings, TheProgramServesWithTheFilesSettingsAndItsKeyByFile) {
    TempDir dir;
    const TestCertificates& certificates = Certificates();
    // Port 0 lets the system choose a free port, so the test has to learn the number from the log.
    // The demo password is not in the file: it comes through the environment and is the one the
    // client signs in with below.
    const std::string path = Write(dir, "server.toml",
                                   "db = \"" + dir.File("groups.db") + "\"\nlisten = \"127.0.0.1:0\"\n"
                                   "tls-cert = \"" + certificates.server.certificate + "\"\n"
                                   "tls-key = \"" + certificates.server.key + "\"\n"
                                   "seed-demo = true\npwhash-cost = \"min\"\nlog = \"" + dir.File("server.log") + "\"\n");
    Program server({"--config", path, "--log", dir.File("flag.log")}, "", {{"PLEXARO_DEMO_PASSWORD", "file-test"}});
    // The log goes where the flag says, not the file: its "listening on" line is not on stderr.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string listening;
    // The log is opened afresh and read from its start in each round, because it may not exist yet
    // or may have grown since. A file that cannot be opened yields no lines, and the loop goes on
    // until the deadline.
    while (listening.empty() && std::chrono::steady_clock::now() < deadline) {
        std::ifstream log(dir.File("flag.log"));
        for (std::string line; std::getline(log, line);) {
            if (line.find("listening on 127.0.0.1:") != std::string::npos) listening = line;
        }
        if (listening.empty()) {
            // Does two jobs: it is the pause of up to 50 ms between rounds, and it ends the test
            // early when the program prints a "plexaro-server:" line instead of starting.
            ASSERT_FALSE(server.WaitForLine("plexaro-server:", 50ms)) << "the program failed";
        }
    }
    // Must stop the test here: on an empty string find returns npos, npos + 10 wraps round to 9,
    // and substr would throw for a position past the end.
    ASSERT_NE("", listening);
    EXPECT_NE(std::string::npos, listening.find("(TLS)")) << listening;
    const std::uint16_t port = static_cast<std::uint16_t>(
        std::stoi(listening.substr(listening.find("127.0.0.1:") + 10)));
    ClientOptions tls;
    // The optional has to be filled before the next line reaches into it. The authority is that of
    // the test certificates, against which the server's certificate from the file is to be
    // checked.
    tls.tls = TlsClientSettings{};
    tls.tls->authority = certificates.authority;
    Client client(port, tls);
    client.Login("admin", "file-test");
    // The log named in the file must not even be created, so the flag replaces that setting and
    // does not add a second log.
    EXPECT_FALSE(std::ifstream(dir.File("server.log")).good());
    EXPECT_EQ(0, server.Stop(SIGTERM));
}

// --help and the README's list of settings come from one table: the README names each setting
// and no other, and says which may stand in the file.
TEST(Settings, TheReadmeListsTheSettingsOfHelp) {
    std::ifstream file(PLEXARO_SOURCE_DIR "/README.md");
    std::stringstream text;
    text << file.rdbuf();
    const std::string readme = text.str();
    const auto begin = readme.find("<!-- settings -->");
    const auto end = readme.find("<!-- /settings -->");
    // Both markers are needed before the cut: substr throws if begin is npos. An unreadable README
    // gives an empty text and fails here too.
    ASSERT_NE(std::string::npos, begin);
    ASSERT_NE(std::string::npos, end);
    const std::string block = readme.substr(begin, end - begin);
    std::set<std::string> listed;
    std::set<std::string> listedInFile;
    // Group 1 is the setting's name up to the first character that is no lower-case letter or
    // hyphen, group 2 the whole second column. A row "| `--workers N` | `workers = 4` |" gives
    // "workers" and "`workers = 4`". The match starts with the newline before the row and ends at
    // a column bar, so the next row still has its own newline to match.
    const std::regex row(R"(\n\| `--([a-z-]+)[^`]*` \| ([^|]*) \|)");
    for (auto it = std::sregex_iterator(block.begin(), block.end(), row); it != std::sregex_iterator(); ++it) {
        listed.insert((*it)[1]);
        // The backtick before the name and the " = " after it make the name match whole:
        // "`db-password-file = " does not count as an entry for db.
        if ((*it)[2].str().find("`" + (*it)[1].str() + " = ") != std::string::npos) listedInFile.insert((*it)[1]);
    }
    std::set<std::string> settings;
    std::set<std::string> inFile;
    const std::string usage = Usage();
    for (const Setting& s : Settings()) {
        settings.insert(std::string(s.name));
        if (s.inFile) inFile.insert(std::string(s.name));
        EXPECT_NE(std::string::npos, usage.find("--" + std::string(s.name))) << s.name;
    }
    // Comparing whole sets finds faults in both directions, a setting the README lacks and one it
    // lists that the table does not have. The order of the rows plays no part.
    EXPECT_EQ(settings, listed);
    EXPECT_EQ(inFile, listedInFile);
}

}  // namespace
