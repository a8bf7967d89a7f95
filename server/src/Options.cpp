/*
 * Turns the program's arguments and an optional TOML file into one checked Options. A single
 * table, kRows, drives the work: a row holds a setting's name, its help, the kind of value it
 * takes and a setter, so the flags, the file's keys, the help text and the list from Settings stay
 * in step. ParseOptions looks for the settings file first and applies it, then applies the flags
 * through the same setters, and last checks combinations on the merged result. Whatever is wrong
 * with the input ends the parse as std::invalid_argument, so a caller gets complete Options or
 * none.
 */
#include "Options.h"

#include <stdexcept>

#include <toml++/toml.h>

#include "Pg.h"

namespace plexaro::server {
namespace {

// The range is inclusive at both ends. The message names the option and its range, so setters pass
// their option text through unchanged and need no wording of their own.
long long Number(const std::string& option, const std::string& text, long long low, long long high) {
    std::size_t used = 0;
    long long value = 0;
    try {
        // stoll stops at the first character that is no digit and reports how far it came in used,
        // which is how trailing text is caught: "12abc" gives 12 with used 2, but the size is 5.
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        // Text without a number and a number too big for long long both end up here. With used at
        // 0, any text that is not empty fails the size comparison below, so there is one error for
        // all of these.
        used = 0;
    }
    // The empty text needs its own test: used and the size are both 0 then, and the comparison
    // alone would let it pass as the number 0 wherever low permits that.
    if (used != text.size() || text.empty() || value < low || value > high) {
        throw std::invalid_argument(option + " needs a number from " + std::to_string(low) + " to " +
                                    std::to_string(high));
    }
    return value;
}

// Splits at the last colon, since an IPv6 address has colons of its own: "[::1]:7471" becomes the
// host "[::1]", then "::1" without its brackets, and port 7471. Only literal IP addresses are
// taken; a host name is refused, as no lookup is done here.
void ParseListen(const std::string& option, const std::string& text, std::string& address, std::uint16_t& port) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) throw std::invalid_argument(option + " needs ADDRESS:PORT");
    std::string host = text.substr(0, colon);
    // The size test keeps a bare "[]" as it is, so it fails as an address and the message shows
    // what was typed.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    asio::error_code error;
    asio::ip::make_address(host, error);
    if (error) throw std::invalid_argument(option + ": " + host + " is no IP address");
    address = host;
    port = static_cast<std::uint16_t>(Number(option, text.substr(colon + 1), 0, 65535));
}

// Returns the value so that a setter can check and assign in one expression. ParseOptions reads an
// empty TLS or directory field as "not given", so an empty value let in here would look like a
// setting that was left out.
std::string NonEmpty(const std::string& option, const std::string& value, const char* what) {
    if (value.empty()) throw std::invalid_argument(option + " needs " + what);
    return value;
}

// Decides how a value is read from both sources. On the command line a Switch takes no further
// argument, while the other two take the next one; in the settings file they must be a boolean, a
// string and an integer.
enum class Kind { Switch, Text, Number };

// A setting with how its value is taken. option is how messages name it: "--workers" on the
// command line, "FILE line 3: workers" from the settings file.
struct Row {
    Setting setting;
    Kind kind;
    // A plain function pointer, so the lambdas in the table cannot capture anything and work
    // through options alone. The value is always text, empty for a switch; option serves only for
    // messages.
    void (*apply)(Options& options, const std::string& option, const std::string& value);
};

// The order here is the order of the help text. Adding a row is enough to make a setting known to
// the command line, to --help and, with inFile true, to the settings file; rules that involve
// several settings belong at the end of ParseOptions. The setters of db, add-user and name store
// their value unchecked, because those are judged there, once everything has been read.
const Row kRows[] = {
    {{"config", "FILE", "read settings from FILE (TOML: name = value, the names below without\n"
                        "their dashes); the command line's own settings win over the file's", false},
     Kind::Text, [](Options& o, const std::string& n, const std::string& v) { o.config = NonEmpty(n, v, "a file"); }},
    {{"db", "DATABASE", "the database (see above); required", true},
     Kind::Text, [](Options& o, const std::string&, const std::string& v) { o.db = v; }},
    {{"db-password-file", "FILE", "the PostgreSQL password: the first line of FILE (no access for others)", true},
     Kind::Text,
     [](Options& o, const std::string& n, const std::string& v) { o.dbPasswordFile = NonEmpty(n, v, "a file"); }},
    {{"listen", "ADDRESS:PORT", "where to listen (127.0.0.1:7471; port 0 picks a free one)", true},
     Kind::Text,
     [](Options& o, const std::string& n, const std::string& v) { ParseListen(n, v, o.server.address, o.server.port); }},
    {{"metrics-listen", "ADDRESS:PORT", "serve /metrics (Prometheus), /healthz and /readyz over HTTP there\n"
                                        "(none unless given; give a loopback address or one only the\n"
                                        "monitoring network reaches: it asks for no sign-in)", true},
     Kind::Text,
     [](Options& o, const std::string& n, const std::string& v) {
         // The address field is an optional, which ParseListen cannot write to, so the text goes
         // through a local. The optional is set last, after both address and port have been
         // accepted.
         std::string address;
         ParseListen(n, v, address, o.metricsPort);
         o.metricsAddress = address;
     }},
    {{"stop-grace", "SECONDS", "on SIGTERM first stop being ready (/readyz) and serve on this\n"
                               "long, then drain (0)", true},
     Kind::Number,
     [](Options& o, const std::string& n, const std::string& v) {
         o.server.stopGrace = std::chrono::seconds(Number(n, v, 0, 3600));
     }},
    {{"proxy-from", "ADDRESS,...", "TCP balancers in front that send a PROXY header (version 2):\n"
                                   "connections from them must begin with one; from anyone else\n"
                                   "one is refused (none)", true},
     Kind::Text,
     [](Options& o, const std::string& n, const std::string& v) {
         // A later list replaces an earlier one. Without this, --proxy-from on the command line
         // would add to the settings file's balancers instead of overriding them.
         o.server.balancers.clear();
         std::size_t start = 0;
         while (start <= v.size()) {
             const std::size_t end = std::min(v.find(',', start), v.size());
             asio::error_code bad;
             const auto address = asio::ip::make_address(v.substr(start, end - start), bad);
             if (bad) throw std::invalid_argument(n + " takes IP addresses separated by commas");
             o.server.balancers.push_back(address);
             start = end + 1;
         }
     }},
    {{"tls-cert", "FILE", "TLS on every connection: the server's certificate chain (PEM)", true},
     Kind::Text,
     [](Options& o, const std::string& n, const std::string& v) { o.server.tlsCertificate = NonEmpty(n, v, "a file"); }},
    {{"tls-key", "FILE", "and its private key (PEM); both or neither", true},
     Kind::Text,
     [](Options& o, const std::string& n, const std::string& v) { o.server.tlsKey = NonEmpty(n, v, "a file"); }},
    {{"insecure-plaintext", "", "allow plain TCP on an address other than loopback (passwords\n"
                                "travel in clear); without TLS only loopback is served otherwise", true},
     Kind::Switch, [](Options& o, const std::string&, const std::string&) { o.insecurePlaintext = true; }},
    {{"workers", "N", "request threads (4)", true},
     Kind::Number,
     [](Options& o, const std::string& n, const std::string& v) {
         // Number has already bounded the value, so the cast to a narrower type loses nothing. The
         // casts in the rows below rest on their ranges in the same way; widening a range means
         // looking at the field's type too.
         o.server.workers = static_cast<unsigned>(Number(n, v, 1, 256));
     }},
    {{"event-loops", "N", "threads for the connections' network work and TLS handshakes, each\n"
                          "connection on one (one per core)", true},
     Kind::Number,
     [](Options& o, const std::string& n, const std::string& v) {
         o.server.eventLoops = static_cast<unsigned>(Number(n, v, 1, 256));
     }},
    {{"max-connections", "N", "connections at once (as many as the open-file limit allows, up\n"
                              "to 100000: the server raises its soft limit to the hard limit and\n"
                              "keeps some descriptors for the database and the log)", true},
     Kind::Number,
     [](Options& o, const std::string& n, const std::string& v) {
         o.server.maxConnections = static_cast<std::size_t>(Number(n, v, 1, 100000));
     }},
    {{"idle-timeout", "SECONDS", "close a connection idle this long (300)", true},
     Kind::Number,
     [](Options& o, const std::string& n, const std::string& v) {
         o.server.idleTimeout = std::chrono::seconds(Number(n, v, 1, 86400 * 7));
     }},
    {{"max-frame", "BYTES", "largest incoming frame (1048576)", true},
     Kind::Number,
     [](Options& o, const std::string& n, const std::string& v) {
         // From 1 KiB to 64 MiB (67108864). The LL makes the product a long long, the type Number
         // takes.
         o.server.maxFrame = static_cast<std::size_t>(Number(n, v, 1024, 64LL * 1024 * 1024));
     }},
    {{"login-timeout", "SECONDS", "close a connection not signed in this long after it came (15)", true},
     Kind::Number,
     [](Options& o, const std::string& n, const std::string& v) {
         o.server.loginTimeout = std::chrono::seconds(Number(n, v, 1, 3600));
     }},
    {{"max-unsigned", "N", "connections not signed in at once (4096)", true},
     Kind::Number,
     [](Options& o, const std::string& n, const std::string& v) {
         o.server.maxUnsignedConnections = static_cast<std::size_t>(Number(n, v, 1, 100000));
     }},
    {{"max-unsigned-per-address", "N", "of those, from one address (1024)", true},
     Kind::Number,
     [](Options& o, const std::string& n, const std::string& v) {
         o.server.maxUnsignedPerAddress = static_cast<std::size_t>(Number(n, v, 1, 100000));
     }},
    {{"pwhash-cost", "COST", "password hashing cost for new hashes: min, interactive, moderate (interactive)", true},
     Kind::Text,
     [](Options& o, const std::string& n, const std::string& v) {
         if (!ParseHashCost(v, o.cost)) throw std::invalid_argument(n + " is min, interactive or moderate");
     }},
    {{"audit-days", "DAYS", "keep the audit trail's records this many days (365)", true},
     Kind::Number,
     [](Options& o, const std::string& n, const std::string& v) { o.auditDays = static_cast<int>(Number(n, v, 1, 36500)); }},
    {{"directory-uri", "URI", "sync people and departments from the company's directory:\n"
                              "ldaps://HOST[:PORT], or ldap://HOST[:PORT] with StartTLS (none)", true},
     Kind::Text, [](Options& o, const std::string& n, const std::string& v) { o.directory.uri = NonEmpty(n, v, "a URI"); }},
    {{"directory-ca", "FILE", "the CA the directory's certificate must chain to (PEM)", true},
     Kind::Text,
     [](Options& o, const std::string& n, const std::string& v) { o.directory.caFile = NonEmpty(n, v, "a file"); }},
    {{"directory-bind-dn", "DN", "whom the server reads the directory as", true},
     Kind::Text,
     [](Options& o, const std::string& n, const std::string& v) { o.directory.bindDn = NonEmpty(n, v, "a DN"); }},
    {{"directory-password-file", "FILE", "that DN's password: the first line of FILE (no access for others)", true},
     Kind::Text,
     [](Options& o, const std::string& n, const std::string& v) { o.directory.passwordFile = NonEmpty(n, v, "a file"); }},
    {{"directory-profile", "PROFILE", "the directory's attributes: ad (Active Directory) or openldap\n"
                                      "(inetOrgPerson) (openldap)", true},
     Kind::Text,
     [](Options& o, const std::string& n, const std::string& v) {
         if (!ParseDirectoryProfile(v, o.directory.profile)) throw std::invalid_argument(n + " is ad or openldap");
     }},
    {{"directory-users-base", "DN", "where the people are (the subtree below DN); required with a directory", true},
     Kind::Text,
     [](Options& o, const std::string& n, const std::string& v) { o.directory.usersBase = NonEmpty(n, v, "a DN"); }},
    {{"directory-users-filter", "FILTER", "which entries there are people (the profile's)", true},
     Kind::Text,
     [](Options& o, const std::string& n, const std::string& v) { o.directory.usersFilter = NonEmpty(n, v, "a filter"); }},
    {{"directory-departments-base", "DN", "where the departments are (the users' base)", true},
     Kind::Text,
     [](Options& o, const std::string& n, const std::string& v) { o.directory.departmentsBase = NonEmpty(n, v, "a DN"); }},
    {{"directory-departments-filter", "FILTER", "which entries there are departments\n"
                                                "((objectClass=organizationalUnit))", true},
     Kind::Text,
     [](Options& o, const std::string& n, const std::string& v) {
         o.directory.departmentsFilter = NonEmpty(n, v, "a filter");
     }},
    {{"directory-department-attribute", "NAME", "a person's department is named by this attribute\n"
                                                "(e.g. department) rather than by the OU above them", true},
     Kind::Text,
     [](Options& o, const std::string& n, const std::string& v) {
         o.directory.departmentAttribute = NonEmpty(n, v, "an attribute");
     }},
    {{"directory-sync-minutes", "N", "sync from the directory at the start and every N minutes (15)", true},
     Kind::Number,
     [](Options& o, const std::string& n, const std::string& v) {
         // The upper limit is one week in minutes, 10080.
         o.directory.syncInterval = std::chrono::minutes(Number(n, v, 1, 7 * 24 * 60));
     }},
    {{"log", "FILE", "append the log to FILE instead of standard error", true},
     Kind::Text, [](Options& o, const std::string& n, const std::string& v) { o.logFile = NonEmpty(n, v, "a file"); }},
    {{"seed-demo", "", "fill an empty database with the demo organisation, then serve;\n"
                       "the demo accounts' password is PLEXARO_DEMO_PASSWORD from the\n"
                       "environment, else plexaro-demo", true},
     Kind::Switch, [](Options& o, const std::string&, const std::string&) { o.seedDemo = true; }},
    {{"demo-password-stdin", "", "read the demo accounts' password from standard input instead", false},
     Kind::Switch, [](Options& o, const std::string&, const std::string&) { o.demoPasswordFromInput = true; }},
    {{"add-user", "ACCOUNT", "add this user and exit (the password from standard input)", false},
     Kind::Text, [](Options& o, const std::string&, const std::string& v) { o.addUser = v; }},
    {{"name", "NAME", "the new user's name", false},
     Kind::Text, [](Options& o, const std::string&, const std::string& v) { o.name = v; }},
    {{"dept", "ID", "the new user's department", false},
     Kind::Number, [](Options& o, const std::string& n, const std::string& v) { o.dept = Number(n, v, 1, (1LL << 62)); }},
    {{"super", "", "the new user is a superuser", false},
     Kind::Switch, [](Options& o, const std::string&, const std::string&) { o.super = true; }},
    {{"help", "", "this text", false},
     Kind::Switch, [](Options& o, const std::string&, const std::string&) { o.help = true; }},
};

// Takes the name without its dashes and matches it whole; abbreviations are not recognised. The
// pointer leads into the static table, so it stays valid for the life of the program. Null means
// there is no such setting, and both callers turn that into an error of their own.
const Row* FindRow(std::string_view name) {
    for (const Row& row : kRows) {
        if (row.setting.name == name) return &row;
    }
    return nullptr;
}

// Secrets have settings that name their files; the secret itself is never taken as a value.
void RefuseInlineSecret(std::string_view name, const std::string& option, bool inFile) {
    // These names are no rows of the table. Both callers ask here before FindRow, so that someone
    // who tries one learns where the secret belongs instead of reading that the option is unknown.
    if (name == "demo-password") {
        throw std::invalid_argument(
            option + (inFile ? " is not taken" : " is not taken on the command line (every user of the machine can read it there)") +
            ": set PLEXARO_DEMO_PASSWORD or give --demo-password-stdin");
    }
    if (name == "directory-password" || name == "directory-bind-password") {
        throw std::invalid_argument(option + " is not taken: name the file that holds the password in directory-password-file");
    }
    // The messages name the option and leave out its value, which would otherwise end up on the
    // screen or in a log.
    if (name == "db-password" || name == "password") {
        throw std::invalid_argument(option + " is not taken: name the file that holds the password in db-password-file");
    }
}

// The settings file: flat "name = value" lines of TOML, each name a setting with inFile.
void ReadSettingsFile(const std::string& path, Options& options) {
    // Goes through the same setters as the command line and changes options as it goes. When a key
    // is refused, those handled before it have already been applied, but the exception keeps the
    // half-filled Options from reaching ParseOptions' caller.
    toml::table table;
    try {
        table = toml::parse_file(path);
    } catch (const toml::parse_error& problem) {
        const auto& where = problem.source().begin;
        if (where.line == 0) {
            throw std::invalid_argument("cannot read the settings file " + path + ": " +
                                        std::string(problem.description()));
        }
        throw std::invalid_argument(path + " line " + std::to_string(where.line) + ": " +
                                    std::string(problem.description()));
    }
    // The table hands out its keys in sorted order, not in the file's order. With several faulty
    // lines, the one reported is therefore not necessarily the topmost. A key given twice has
    // already been refused by the TOML parser.
    for (const auto& [key, node] : table) {
        const std::string name(key.str());
        const std::string option = path + " line " + std::to_string(key.source().begin.line) + ": " + name;
        RefuseInlineSecret(name, option, true);
        const Row* row = FindRow(name);
        if (!row) throw std::invalid_argument(option + " is no setting");
        // This also keeps a settings file from naming another one, since config itself is for the
        // command line only.
        if (!row->setting.inFile) throw std::invalid_argument(option + " is given on the command line only");
        std::string value;
        switch (row->kind) {
            case Kind::Switch:
                if (!node.is_boolean()) throw std::invalid_argument(option + " needs true or false");
                // A switch's setter can only turn it on, so false has to skip the setter:
                // "seed-demo = false" leaves the option at its default.
                if (!*node.value<bool>()) continue;
                break;
            case Kind::Text:
                if (!node.is_string()) throw std::invalid_argument(option + " needs a text in double quotes");
                value = *node.value<std::string>();
                break;
            case Kind::Number:
                if (!node.is_integer()) throw std::invalid_argument(option + " needs a whole number");
                // Back to text, so that the setter's range check serves the file as well: "workers
                // = 300" reaches Number as "300" and is refused there, with the file and line in
                // the message.
                value = std::to_string(*node.value<long long>());
                break;
        }
        row->apply(options, option, value);
    }
}

}  // namespace

// The list is copied out of the table on the first call and kept, so the reference stays valid and
// later calls cost nothing. Row stays private to this source; callers see the Setting part alone.
const std::vector<Setting>& Settings() {
    static const std::vector<Setting> settings = [] {
        std::vector<Setting> all;
        for (const Row& row : kRows) all.push_back(row.setting);
        return all;
    }();
    return settings;
}

std::string Usage() {
    std::string text = R"(usage:
  plexaro-server --db DATABASE [options]        serve
  plexaro-server --config FILE [options]        serve with the settings of FILE
  plexaro-server --db DATABASE --add-user ACCOUNT --name NAME [--dept ID] [--super]
                                                add a user; the password is read from standard input
  plexaro-server --db DATABASE backup FILE      copy a SQLite database in use into a new FILE
  plexaro-server --db DATABASE restore FILE     fill an empty SQLite database from a backup
  plexaro-server verify FILE|URI                check a backup (a SQLite file, or a PostgreSQL
                                                database restored from pg_dump)
  plexaro-server --db DATABASE [--db-password-file FILE] admin COMMAND ...
                                                administer the organisation (admin --help)
DATABASE is a SQLite file (created when missing) or a PostgreSQL connection URI,
postgresql://USER@HOST[:PORT]/NAME[?sslmode=verify-full&...], shared by any number of servers;
its password never on the command line: PGPASSWORD, a password file (PGPASSFILE) or
--db-password-file.
options (* also in the settings file):
)";
    // The help texts start after this many characters. Raising it puts more options on one line
    // with their help, but makes the lines longer.
    constexpr std::size_t kColumn = 29;
    for (const Row& row : kRows) {
        const Setting& s = row.setting;
        std::string left = std::string(s.inFile ? "* --" : "  --").append(s.name);
        if (!s.argument.empty()) left.append(" ").append(s.argument);
        // At least one blank must remain between an option and its help, hence the + 1. "* --db
        // DATABASE" has 15 characters and is padded with 14 blanks; "* --metrics-listen
        // ADDRESS:PORT" has 31, so its help starts on the next line, at the same column.
        text.append(left.size() + 1 > kColumn ? left + "\n" + std::string(kColumn, ' ') : left + std::string(kColumn - left.size(), ' '));
        for (const char c : s.help) {
            text.push_back(c);
            if (c == '\n') text.append(kColumn, ' ');
        }
        text.push_back('\n');
    }
    return text;
}

bool IsPostgres(const Options& options) { return pg::IsPostgresUri(options.db); }

// The order of the stages matters: settings file, flags, then the checks on what both together
// gave. A pair such as certificate and key may thus come half from the file and half from the
// command line. The checks run from the special commands to the server's own settings, and some of
// the commands return before the later ones.
Options ParseOptions(const std::vector<std::string>& arguments) {
    Options options;
    // The file first, whichever place --config has among the flags: every flag wins over it.
    for (std::size_t i = 0; i + 1 < arguments.size() && arguments[i] != "admin"; ++i) {
        // The loop stops one short of the end, so a --config without a value is left for the main
        // loop to report. Words after admin belong to that command and are not searched. Given
        // more than once, the last file is the one read.
        if (arguments[i] == "--config") options.config = NonEmpty("--config", arguments[i + 1], "a file");
    }
    // Reading the file before any flag is applied is what gives the flags precedence, since the
    // setters simply overwrite: "workers = 8" in the file and --workers 2 give 2.
    if (options.config) ReadSettingsFile(*options.config, options);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        // The server's own flags must stand before this word. With nothing after it, options.admin
        // is still set, to an empty list, so the command counts as given.
        if (option == "admin") {
            // The rest of the line is the administration command's.
            options.admin = std::vector<std::string>(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
            break;
        }
        if (option == "backup" || option == "restore" || option == "verify") {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) throw std::invalid_argument(option + " needs a file");
            // A single slot holds the command, so a second one is refused rather than replacing
            // the first.
            if (options.archive) throw std::invalid_argument(option + " and " + options.archive->command + " do not go together");
            // option refers to the element the command was read from, not to the index, so it
            // still names the command after ++i has moved on to the file.
            options.archive = Options::Archive{option, arguments[++i]};
            continue;
        }
        // "-h" becomes "help" and "--workers" becomes "workers". Anything else yields an empty
        // name, which skips the lookup and is reported as unknown. The view points into arguments,
        // which outlives this pass.
        const std::string_view name =
            option == "-h" ? std::string_view("help")
                           : (option.rfind("--", 0) == 0 ? std::string_view(option).substr(2) : std::string_view());
        RefuseInlineSecret(name, option, false);
        const Row* row = name.empty() ? nullptr : FindRow(name);
        if (!row) throw std::invalid_argument("unknown option " + option);
        std::string value;
        if (row->kind != Kind::Switch) {
            if (i + 1 >= arguments.size()) throw std::invalid_argument(option + " needs a value");
            // Advancing i consumes the value, so the next pass does not take it for an option,
            // even when it begins with dashes.
            value = arguments[++i];
        }
        row->apply(options, option, value);
    }
    // Ahead of all the checks, so that --help works without --db or with settings that do not fit
    // together.
    if (options.help) return options;
    if (options.archive) {
        if (options.seedDemo || options.addUser) {
            throw std::invalid_argument(options.archive->command + " goes with neither --seed-demo nor --add-user");
        }
        // This comes before verify returns, because verify too may be given a PostgreSQL URI. The
        // message leaves the URI out, as it holds the password.
        if (pg::IsPostgresUri(options.archive->file) && pg::HasPassword(options.archive->file)) {
            throw std::invalid_argument(options.archive->command +
                                        ": the URI holds a password; give it in PGPASSWORD, a password file "
                                        "(PGPASSFILE) or --db-password-file");
        }
        // verify works on the file or URI it names and needs no --db, so it must leave before that
        // is demanded. backup and restore go on, as they need a database as well as a file.
        if (options.archive->command == "verify") return options;
        if (IsPostgres(options) || pg::IsPostgresUri(options.archive->file)) {
            throw std::invalid_argument(options.archive->command +
                                        " is for a SQLite file; back PostgreSQL up with pg_dump and restore with "
                                        "pg_restore (docs/deployment.md)");
        }
    }
    if (options.admin && options.archive) {
        throw std::invalid_argument("admin and " + options.archive->command + " do not go together");
    }
    if (options.admin && (options.seedDemo || options.addUser)) {
        throw std::invalid_argument("admin goes with neither --seed-demo nor --add-user");
    }
    // Everything that gets this far works on a database: serving, admin, --add-user, backup and
    // restore.
    if (options.db.empty()) throw std::invalid_argument("--db FILE (or a postgresql:// URI) is required");
    if (IsPostgres(options)) {
        // The URI is not repeated: it may hold a password.
        if (!pg::Readable(options.db)) throw std::invalid_argument("--db: the PostgreSQL connection URI cannot be read");
        if (pg::HasPassword(options.db)) {
            throw std::invalid_argument(
                "--db: the URI holds a password, which every user of the machine can read on the command line: "
                "leave it out and give it in PGPASSWORD, a password file (PGPASSFILE) or --db-password-file");
        }
    } else if (options.dbPasswordFile) {
        // A password file beside a SQLite file would have no effect, so it is refused instead of
        // being passed over in silence.
        throw std::invalid_argument("--db-password-file goes with a postgresql:// URI in --db");
    }
    if (options.addUser) {
        if (options.addUser->empty()) throw std::invalid_argument("--add-user needs an account");
        if (options.name.empty()) throw std::invalid_argument("--add-user needs --name");
        if (options.seedDemo) throw std::invalid_argument("--add-user and --seed-demo do not go together");
        // Both read a password from standard input, and there is only one to read from.
        if (options.demoPasswordFromInput) {
            throw std::invalid_argument("--add-user and --demo-password-stdin do not go together");
        }
    } else if (!options.name.empty() || options.dept || options.super) {
        // Reached when --add-user is absent: these settings describe the new account, so without
        // it they point to a forgotten flag. The department is an optional so that "not given" can
        // be told from a number.
        throw std::invalid_argument("--name, --dept and --super go with --add-user");
    }
    if (options.demoPasswordFromInput && !options.seedDemo) {
        throw std::invalid_argument("--demo-password-stdin goes with --seed-demo");
    }
    const DirectorySettings& directory = options.directory;
    // Collects the signs that a directory was meant although its URI is missing. The profile and
    // the sync interval have defaults, so their values do not tell whether someone set them, and
    // they are not part of the test.
    const bool anyDirectory = !directory.caFile.empty() || !directory.bindDn.empty() || directory.passwordFile ||
                              !directory.usersBase.empty() || !directory.usersFilter.empty() ||
                              !directory.departmentsBase.empty() || !directory.departmentsFilter.empty() ||
                              !directory.departmentAttribute.empty();
    if (anyDirectory && !directory.Configured()) throw std::invalid_argument("--directory-* settings need --directory-uri");
    if (directory.Configured()) {
        if (directory.usersBase.empty()) throw std::invalid_argument("--directory-uri needs --directory-users-base");
        // Refuses exactly one of the two. A DN without a file compares false with true and throws;
        // with neither given both sides are true, and the check passes.
        if (directory.bindDn.empty() != !directory.passwordFile) {
            throw std::invalid_argument("--directory-bind-dn and --directory-password-file go together");
        }
        // rfind with position 0 can match at the very start only, which makes it a prefix test.
        // The comparison is case-sensitive, so the scheme must be in lower case.
        if (directory.uri.rfind("ldaps://", 0) != 0 && directory.uri.rfind("ldap://", 0) != 0 &&
            directory.uri.rfind("ldapi://", 0) != 0) {
            throw std::invalid_argument("--directory-uri is ldaps://HOST[:PORT] or ldap://HOST[:PORT]");
        }
        if (!ldap::IsLocal(directory.uri) && directory.caFile.empty()) {
            throw std::invalid_argument("--directory-uri off this machine needs --directory-ca (its certificate is verified)");
        }
    }
    // Either both or neither, as with the directory's DN and password file. Because of this, the
    // certificate alone tells below whether TLS is on.
    if (options.server.tlsCertificate.empty() != options.server.tlsKey.empty()) {
        throw std::invalid_argument("--tls-cert and --tls-key go together");
    }
    const bool tls = !options.server.tlsCertificate.empty();
    if (!tls && !options.insecurePlaintext && !asio::ip::make_address(options.server.address).is_loopback()) {
        throw std::invalid_argument("plain TCP on " + options.server.address +
                                    " would carry passwords in clear: give --tls-cert and --tls-key "
                                    "(or --insecure-plaintext to allow it anyway)");
    }
    return options;
}

}  // namespace plexaro::server
