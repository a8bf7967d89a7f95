// The private PostgreSQL of the tests (scripts/pg-private through TestPostgres) and the handling
// of connection strings: a database of its own per test, reachable through a Unix socket only,
// with the trigram extension at hand; passwords never shown. Also the program on PostgreSQL:
// --db with a URI, seeding, --add-user, a password refused on the command line.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "Client.h"
#include "Pg.h"
#include "Postgres.h"
#include "Program.h"
#include "TempDir.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

TEST(PrivatePostgres, EachTestDatabaseIsFreshAndItsOwn) {
    TestDatabase first;
    TestDatabase second;
    EXPECT_NE(first.Name(), second.Name());
    pg::Connection a(first.Uri());
    a.Execute("CREATE TABLE only_here (x integer)");
    pg::Connection b(second.Uri());
    EXPECT_EQ(b.Query("SELECT current_database()").Text(0, 0), second.Name());
    EXPECT_EQ(b.Query("SELECT count(*) FROM pg_tables WHERE tablename = 'only_here'").Integer(0, 0), 0);
    EXPECT_EQ(a.Query("SELECT count(*) FROM pg_tables WHERE tablename = 'only_here'").Integer(0, 0), 1);
}

TEST(PrivatePostgres, ListensOnNoNetworkAndHasTrigrams) {
    if (std::getenv("PLEXARO_TEST_PG")) GTEST_SKIP() << "a named server is set up by whoever named it";
    TestDatabase db;
    pg::Connection conn(db.Uri());
    EXPECT_EQ(conn.Query("SHOW listen_addresses").Text(0, 0), "");
    EXPECT_EQ(conn.Query("SHOW fsync").Text(0, 0), "on");
    EXPECT_EQ(conn.Query("SHOW synchronous_commit").Text(0, 0), "on");
    EXPECT_EQ(conn.Query("SELECT count(*) FROM pg_available_extensions WHERE name = 'pg_trgm'").Integer(0, 0), 1);
    // Not the superuser of the machine's own clusters.
    EXPECT_EQ(conn.Query("SELECT current_user").Text(0, 0), "plexaro");
}

TEST(PrivatePostgres, TheDatabaseGoesAtTheEnd) {
    std::string name;
    {
        TestDatabase db;
        name = db.Name();
    }
    pg::Connection conn(TestPostgres());
    EXPECT_EQ(conn.Query("SELECT count(*) FROM pg_database WHERE datname = $1", {pg::Param(name)}).Integer(0, 0), 0);
}

TEST(PrivatePostgres, ErrorsCarryTheirState) {
    TestDatabase db;
    pg::Connection conn(db.Uri());
    conn.Execute("CREATE TABLE t (k text PRIMARY KEY)");
    conn.Query("INSERT INTO t VALUES ($1)", {pg::Param(std::string_view("a"))});
    try {
        conn.Query("INSERT INTO t VALUES ($1)", {pg::Param(std::string_view("a"))});
        FAIL() << "no error";
    } catch (const pg::Error& error) {
        EXPECT_TRUE(error.UniqueViolation());
        EXPECT_EQ(error.SqlState(), "23505");
        EXPECT_FALSE(error.ConnectionLost());
    }
    // A parameter is a value, never SQL.
    conn.Query("INSERT INTO t VALUES ($1)", {pg::Param(std::string_view("x'); DROP TABLE t; --"))});
    EXPECT_EQ(conn.Query("SELECT count(*) FROM t").Integer(0, 0), 2);
}

struct UriCase {
    const char* given;
    bool hasPassword;
    const char* shown;
};

class ConnectionStrings : public ::testing::TestWithParam<UriCase> {};

TEST_P(ConnectionStrings, PasswordsAreFoundAndNeverShown) {
    const UriCase& c = GetParam();
    SCOPED_TRACE(c.given);
    EXPECT_EQ(pg::HasPassword(c.given), c.hasPassword);
    EXPECT_EQ(pg::WithoutPassword(c.given), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionStrings,
    ::testing::Values(
        UriCase{"postgresql://plexaro@db.example.com:5433/groups?sslmode=verify-full", false,
                "postgresql://plexaro@db.example.com:5433/groups?sslmode=verify-full"},
        UriCase{"postgresql://plexaro:hunter2@db.example.com/groups", true,
                "postgresql:///groups?user=plexaro&host=db.example.com"},
        UriCase{"postgres://u@h/d?password=hunter2&sslmode=require", true,
                "postgresql:///d?user=u&host=h&sslmode=require"},
        UriCase{"host=/run/pg dbname=groups password=hunter2", true, "postgresql:///groups?host=/run/pg"},
        UriCase{"postgresql://u:hunter2@h/d?nosuchoption=1", false, "(a connection string the database library cannot read)"}));

TEST(ConnectionStrings, ADatabaseOfAnotherNameOnTheSameServer) {
    EXPECT_EQ(pg::WithDatabase("postgresql://plexaro@/postgres?host=/tmp/a%20b", "t1"),
              "postgresql:///t1?user=plexaro&host=/tmp/a%20b");
    EXPECT_TRUE(pg::IsPostgresUri("postgresql://h/d"));
    EXPECT_TRUE(pg::IsPostgresUri("postgres://h/d"));
    EXPECT_FALSE(pg::IsPostgresUri("/var/lib/plexaro/groups.db"));
    EXPECT_FALSE(pg::IsPostgresUri("postgresql.db"));
}

bool AnyLineHolds(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(CommandLineOnPostgres, SeedsServesAndAddsUsers) {
    TestDatabase db;
    {
        Program server({"--db", db.Uri(), "--listen", "127.0.0.1:0", "--pwhash-cost", "min", "--seed-demo"}, "",
                       {{"PLEXARO_DEMO_PASSWORD", "another-demo"}});
        Client client(server.WaitListening());
        EXPECT_EQ(client.Request(Json::parse(R"({"Content":"Login","Account":"admin","Password":"another-demo"})")),
                  (std::vector<std::string>{
                      R"({"Content":"LoginResult","Result":"OK","Account":"admin","UserName":"系统管理员","Super":"1"})"}));
        EXPECT_TRUE(AnyLineHolds(server.ErrorLines(), "database " + db.Uri() + " (PostgreSQL)"));
        EXPECT_EQ(server.Stop(SIGTERM), 0);
    }
    pg::Connection conn(db.Uri());
    EXPECT_EQ(conn.Query("SELECT count(*) FROM users").Integer(0, 0), 2461);
    EXPECT_EQ(conn.Query("SELECT count(*) FROM departments").Integer(0, 0), 296);
    EXPECT_EQ(conn.Query("SELECT count(*) FROM chat_groups").Integer(0, 0), 10);

    Program add({"--db", db.Uri(), "--add-user", "qianqi", "--name", "钱七", "--dept", "2", "--pwhash-cost", "min"},
                "Qi-7 secret\n");
    EXPECT_EQ(add.Wait(), 0);
    {
        const auto row =
            conn.Query("SELECT name, dept_id::text, substr(password_hash, 1, 10) FROM users WHERE account = 'qianqi'");
        ASSERT_EQ(row.Rows(), 1);
        EXPECT_EQ(row.Text(0, 0), "钱七");
        EXPECT_EQ(row.Text(0, 1), "2");
        EXPECT_EQ(row.Text(0, 2), "$argon2id$");
    }
    Program again({"--db", db.Uri(), "--add-user", "qianqi", "--name", "钱七"}, "other\n");
    EXPECT_EQ(again.Wait(), 1);
    EXPECT_TRUE(AnyLineHolds(again.ErrorLines(), "the account qianqi exists already"));

    Program server({"--db", db.Uri(), "--listen", "127.0.0.1:0", "--pwhash-cost", "min", "--seed-demo"});
    Client client(server.WaitListening());
    EXPECT_TRUE(server.WaitForLine("the database has users already; not seeded"));
    EXPECT_EQ(client.Request(Json::parse(R"({"Content":"Login","Account":"qianqi","Password":"Qi-7 secret"})")),
              (std::vector<std::string>{
                  R"({"Content":"LoginResult","Result":"OK","Account":"qianqi","UserName":"钱七","Super":"0"})"}));
}

TEST(CommandLineOnPostgres, APasswordIsNeverTakenFromTheCommandLine) {
    for (const std::string uri : {"postgresql://plexaro:hunter2@127.0.0.1/groups", "postgres://plexaro@[::1]/groups?password=hunter2"}) {
        SCOPED_TRACE(uri);
        Program server({"--db", uri, "--listen", "127.0.0.1:0"});
        EXPECT_EQ(server.Wait(), 2);
        const auto lines = server.ErrorLines();
        EXPECT_TRUE(AnyLineHolds(lines, "--db: the URI holds a password"));
        EXPECT_FALSE(AnyLineHolds(lines, "hunter2"));
    }
}

TEST(CommandLineOnPostgres, APasswordFileOpenToOthersIsRefused) {
    TempDir dir;
    const std::string file = dir.File("db-password");
    std::ofstream(file) << "hunter2\n";
    chmod(file.c_str(), 0644);
    TestDatabase db;
    Program open({"--db", db.Uri(), "--db-password-file", file, "--listen", "127.0.0.1:0"});
    EXPECT_EQ(open.Wait(), 1);
    EXPECT_TRUE(AnyLineHolds(open.ErrorLines(), "is open to other users of the machine"));
    EXPECT_FALSE(AnyLineHolds(open.ErrorLines(), "hunter2"));
    chmod(file.c_str(), 0600);
    Program closed({"--db", db.Uri(), "--db-password-file", file, "--listen", "127.0.0.1:0"});
    closed.WaitListening();
    EXPECT_EQ(closed.Stop(SIGTERM), 0);
    // With a SQLite file it means nothing, and says so.
    Program sqlite({"--db", dir.File("groups.db"), "--db-password-file", file});
    EXPECT_EQ(sqlite.Wait(), 2);
    EXPECT_TRUE(AnyLineHolds(sqlite.ErrorLines(), "--db-password-file goes with a postgresql:// URI in --db"));
}

TEST(CommandLineOnPostgres, ADatabaseOutOfReachEndsTheStartWithTheReason) {
    TempDir dir;
    Program server({"--db", "postgresql:///groups?host=" + dir.File("none"), "--listen", "127.0.0.1:0"});
    EXPECT_EQ(server.Wait(), 1);
    EXPECT_TRUE(AnyLineHolds(server.ErrorLines(), "plexaro-server: database: cannot connect: "));
}

TEST(CommandLineOnPostgres, ADatabaseThatGoesAwayFailsRequestsWithAnErrorAndTheServerServesOnceItIsBack) {
    TestDatabase db;
    Program server({"--db", db.Uri(), "--listen", "127.0.0.1:0", "--pwhash-cost", "min", "--seed-demo"}, "",
                   {{"PLEXARO_DEMO_PASSWORD", "another-demo"}});
    Client client(server.WaitListening());
    client.Login("admin", "another-demo");
    const auto create = [&](const char* name) {
        Json request = Json::object();
        request["Sender"] = "admin";
        request["Content"] = "CreateGroup";
        request["GroupName"] = name;
        request["GroupInfo"] = "";
        return Json::parse(client.Request(request).back());
    };
    db.EndSessions(true);
    const Json refused = create("停机时建的群");
    EXPECT_EQ(refused["Content"], "Error");
    EXPECT_EQ(refused["Request"], "CreateGroup");
    db.Reopen();
    const Json done = create("恢复后建的群");
    EXPECT_EQ(done["Content"], "Done") << done.dump();
    pg::Connection conn(db.Uri());
    EXPECT_EQ(conn.Query("SELECT count(*) FROM chat_groups WHERE name = $1", {pg::Param(std::string_view("停机时建的群"))})
                  .Integer(0, 0),
              0);
    EXPECT_EQ(conn.Query("SELECT count(*) FROM chat_groups WHERE name = $1", {pg::Param(std::string_view("恢复后建的群"))})
                  .Integer(0, 0),
              1);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
