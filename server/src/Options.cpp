#include "Options.h"

#include <stdexcept>

#include "Pg.h"

namespace plexaro::server {

const char* const kUsage = R"(usage:
  plexaro-server --db DATABASE [options]        serve
  plexaro-server --db DATABASE --add-user ACCOUNT --name NAME [--dept ID] [--super]
                                                add a user; the password is read from standard input
  plexaro-server --db DATABASE [--db-password-file FILE] admin COMMAND ...
                                                administer the organisation (admin --help)
DATABASE is a SQLite file (created when missing) or a PostgreSQL connection URI,
postgresql://USER@HOST[:PORT]/NAME[?sslmode=verify-full&...], shared by any number of servers;
its password never on the command line: PGPASSWORD, a password file (PGPASSFILE) or
--db-password-file.
options:
  --db-password-file FILE    the PostgreSQL password: the first line of FILE (no access for others)
  --listen ADDRESS:PORT      where to listen (127.0.0.1:7471; port 0 picks a free one)
  --tls-cert FILE            TLS on every connection: the server's certificate chain (PEM)
  --tls-key FILE             and its private key (PEM); both or neither
  --insecure-plaintext       allow plain TCP on an address other than loopback (passwords
                             travel in clear); without TLS only loopback is served otherwise
  --workers N                request threads (4)
  --max-connections N        connections at once (as many as the open-file limit allows, up
                             to 100000: the server raises its soft limit to the hard limit and
                             keeps some descriptors for the database and the log)
  --idle-timeout SECONDS     close a connection idle this long (300)
  --max-frame BYTES          largest incoming frame (1048576)
  --login-timeout SECONDS    close a connection not signed in this long after it came (15)
  --max-unsigned N           connections not signed in at once (64)
  --max-unsigned-per-address N
                             of those, from one address (32)
  --pwhash-cost COST         password hashing cost for new hashes: min, interactive, moderate (interactive)
  --log FILE                 append the log to FILE instead of standard error
  --seed-demo                fill an empty database with the demo organisation, then serve;
                             the demo accounts' password is PLEXARO_DEMO_PASSWORD from the
                             environment, else plexaro-demo
  --demo-password-stdin      read the demo accounts' password from standard input instead
  --help
)";

namespace {

long long Number(const std::string& option, const std::string& text, long long low, long long high) {
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || text.empty() || value < low || value > high) {
        throw std::invalid_argument(option + " needs a number from " + std::to_string(low) + " to " +
                                    std::to_string(high));
    }
    return value;
}

void ParseListen(const std::string& text, ServerOptions& server) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) throw std::invalid_argument("--listen needs ADDRESS:PORT");
    std::string address = text.substr(0, colon);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
    asio::error_code error;
    asio::ip::make_address(address, error);
    if (error) throw std::invalid_argument("--listen: " + address + " is no IP address");
    server.address = address;
    server.port = static_cast<std::uint16_t>(Number("--listen", text.substr(colon + 1), 0, 65535));
}

}  // namespace

bool IsPostgres(const Options& options) { return pg::IsPostgresUri(options.db); }

Options ParseOptions(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size()) throw std::invalid_argument(option + " needs a value");
            return arguments[++i];
        };
        if (option == "--db") {
            options.db = value();
        } else if (option == "--db-password-file") {
            options.dbPasswordFile = value();
            if (options.dbPasswordFile->empty()) throw std::invalid_argument("--db-password-file needs a file");
        } else if (option == "--listen") {
            ParseListen(value(), options.server);
        } else if (option == "--tls-cert") {
            options.server.tlsCertificate = value();
            if (options.server.tlsCertificate.empty()) throw std::invalid_argument("--tls-cert needs a file");
        } else if (option == "--tls-key") {
            options.server.tlsKey = value();
            if (options.server.tlsKey.empty()) throw std::invalid_argument("--tls-key needs a file");
        } else if (option == "--insecure-plaintext") {
            options.insecurePlaintext = true;
        } else if (option == "--workers") {
            options.server.workers = static_cast<unsigned>(Number(option, value(), 1, 256));
        } else if (option == "--max-connections") {
            options.server.maxConnections = static_cast<std::size_t>(Number(option, value(), 1, 100000));
        } else if (option == "--idle-timeout") {
            options.server.idleTimeout = std::chrono::seconds(Number(option, value(), 1, 86400 * 7));
        } else if (option == "--max-frame") {
            options.server.maxFrame = static_cast<std::size_t>(Number(option, value(), 1024, 64LL * 1024 * 1024));
        } else if (option == "--login-timeout") {
            options.server.loginTimeout = std::chrono::seconds(Number(option, value(), 1, 3600));
        } else if (option == "--max-unsigned") {
            options.server.maxUnsignedConnections = static_cast<std::size_t>(Number(option, value(), 1, 100000));
        } else if (option == "--max-unsigned-per-address") {
            options.server.maxUnsignedPerAddress = static_cast<std::size_t>(Number(option, value(), 1, 100000));
        } else if (option == "--pwhash-cost") {
            if (!ParseHashCost(value(), options.cost)) {
                throw std::invalid_argument("--pwhash-cost is min, interactive or moderate");
            }
        } else if (option == "--seed-demo") {
            options.seedDemo = true;
        } else if (option == "--demo-password") {
            throw std::invalid_argument(
                "--demo-password is not taken on the command line (every user of the machine can read it there): "
                "set PLEXARO_DEMO_PASSWORD or give --demo-password-stdin");
        } else if (option == "--demo-password-stdin") {
            options.demoPasswordFromInput = true;
        } else if (option == "--log") {
            options.logFile = value();
            if (options.logFile->empty()) throw std::invalid_argument("--log needs a file");
        } else if (option == "--add-user") {
            options.addUser = value();
        } else if (option == "--name") {
            options.name = value();
        } else if (option == "--dept") {
            options.dept = Number(option, value(), 1, (1LL << 62));
        } else if (option == "--super") {
            options.super = true;
        } else if (option == "admin") {
            // The rest of the line is the administration command's.
            options.admin = std::vector<std::string>(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
            break;
        } else if (option == "--help" || option == "-h") {
            options.help = true;
        } else {
            throw std::invalid_argument("unknown option " + option);
        }
    }
    if (options.help) return options;
    if (options.admin && (options.seedDemo || options.addUser)) {
        throw std::invalid_argument("admin goes with neither --seed-demo nor --add-user");
    }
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
        throw std::invalid_argument("--db-password-file goes with a postgresql:// URI in --db");
    }
    if (options.addUser) {
        if (options.addUser->empty()) throw std::invalid_argument("--add-user needs an account");
        if (options.name.empty()) throw std::invalid_argument("--add-user needs --name");
        if (options.seedDemo) throw std::invalid_argument("--add-user and --seed-demo do not go together");
        if (options.demoPasswordFromInput) {
            throw std::invalid_argument("--add-user and --demo-password-stdin do not go together");
        }
    } else if (!options.name.empty() || options.dept || options.super) {
        throw std::invalid_argument("--name, --dept and --super go with --add-user");
    }
    if (options.demoPasswordFromInput && !options.seedDemo) {
        throw std::invalid_argument("--demo-password-stdin goes with --seed-demo");
    }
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
