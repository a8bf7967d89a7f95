// The private PostgreSQL of the tests (scripts/pg-private through TestPostgres) and the handling
// of connection strings: a database of its own per test, reachable through a Unix socket only,
// with the trigram extension at hand; passwords never shown.
#include <gtest/gtest.h>

#include "Pg.h"
#include "Postgres.h"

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

}  // namespace
