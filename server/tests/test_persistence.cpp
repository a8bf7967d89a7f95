// Persistence, with the program run as a deployment runs it: a stop and a start keep everything;
// a SIGKILL in the middle of a run of writes loses no acknowledged change and leaves a sound
// database. Also the command line: --add-user, --seed-demo, the schema version.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "Program.h"
#include "Schema.h"
#include "SqliteStore.h"
#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

// Port 0 asks the system for any free port, so tests never compete for a fixed one; WaitListening
// then gives the port to connect to. The minimal hashing cost keeps the many sign-ins quick.
std::vector<std::string> Serve(const std::string& db) {
    return {"--db", db, "--listen", "127.0.0.1:0", "--pwhash-cost", "min"};
}

// Adds the demo data to the plain arguments. A restart in these tests uses Serve instead, so what
// it finds comes from the file and not from a second seeding.
std::vector<std::string> SeededServe(const std::string& db) {
    auto arguments = Serve(db);
    arguments.push_back("--seed-demo");
    return arguments;
}

TEST(Persistence, AStopAndAStartKeepEverything) {
    SkipUnlessSqlite("the server program on a database file");
    TempDir dir;
    const std::string db = dir.File("groups.db");
    Lines before;
    {
        Program server(SeededServe(db));
        Client admin(server.WaitListening());
        admin.Login("admin", "plexaro-demo");
        // The demo seeds ten groups, so the next one gets id 11. The requests and the SQL below
        // have that id written in: a change to the number of seeded groups breaks them all.
        EXPECT_EQ(admin.Request(Json::parse(R"({"Sender":"admin","Content":"CreateGroup","GroupName":"持久化测试群","GroupInfo":"说明"})")).back(),
                  R"({"Content":"Done","Request":"CreateGroup","GroupID":"11"})");
        // Membership is itself a change that has to survive, and it makes wangwu a member of the
        // group whose details he asks for after the restart.
        EXPECT_EQ(admin.Request(Json::parse(R"({"Sender":"admin","Content":"UpdateGroupUser","UserID":"wangwu","groupID":"11","Action":"Add"})")).back(),
                  R"({"Content":"Done","Request":"UpdateGroupUser"})");
        EXPECT_EQ(admin.Request(Json::parse(R"({"Sender":"admin","Content":"SetGroupInfo","GroupID":"11","GroupName":"持久化测试群","GroupMsg":"公告","GroupInfo":"说明"})")).back(),
                  R"({"Content":"Done","Request":"SetGroupInfo"})");
        EXPECT_EQ(admin.Request(Json::parse(R"({"Sender":"admin","Content":"SetShareInfo","GroupID":"11","GroupName":"","ShareSize":"100","UsedSize":"0","SpaceLeft":"100","FileSize":"5","LimitType":"pdf"})")).back(),
                  R"({"Content":"Done","Request":"SetShareInfo"})");
        // This request names the board by its group name and leaves GroupID empty. The query at
        // the end, which looks under group_id 11, shows that the name led to the right group.
        EXPECT_EQ(Json::parse(admin.Request(Json::parse(R"({"Sender":"admin","Content":"AddShareMsg","GroupID":"","GroupName":"持久化测试群","MsgTitle":"留存","MsgContent":"重启后还在","MsgMemo":"","ID":""})")).back())["Content"],
                  "Done");
        EXPECT_EQ(server.Stop(SIGTERM), 0);
        const Lines log = server.ErrorLines();
        EXPECT_NE(log.back().find("stopped"), std::string::npos);
        // Dumped after the process has ended, so that whatever it writes while stopping is in the
        // snapshot too.
        before = DumpTables(db);
    }
    Program again(Serve(db));
    Client wangwu(again.WaitListening());
    wangwu.Login("wangwu", "plexaro-demo");
    // Action 1001 brings the group's name, notice and description, 1003 its share settings.
    // Replies are compared as whole strings, so the order of the keys counts as well as their
    // values.
    EXPECT_EQ(wangwu.Request(Json::parse(R"({"Sender":"wangwu","Content":"GetInfo","groupID":"11","Aciton":"1001","GroupName":""})")),
              (Lines{R"({"Sender":"wangwu","Content":"GetInfoResult","Action":"1001","GroupID":"11","GroupName":"持久化测试群","GroupMsg":"公告","GroupInfo":"说明"})"}));
    EXPECT_EQ(wangwu.Request(Json::parse(R"({"Sender":"wangwu","Content":"GetInfo","groupID":"11","Aciton":"1003","GroupName":""})")),
              (Lines{R"({"Sender":"wangwu","Content":"GetInfoResult","Action":"1003","GroupID":"11","ShareSize":"100","UsedSize":"0","SpaceLeft":"100","FileSize":"5","LimitType":"pdf"})"}));
    EXPECT_EQ(again.Stop(SIGTERM), 0);
    // Between the two dumps lie a start, a sign-in, two reads and a stop. Equality therefore also
    // demands that none of these leaves a trace in the dumped tables.
    EXPECT_EQ(DumpTables(db), before);
    EXPECT_EQ(QueryRows(db, "SELECT title, content, publisher FROM board_messages WHERE group_id = 11"),
              (Lines{"留存|重启后还在|admin"}));
}

// Writers post over their own connections and note each title answered "Done"; the process is then
// killed and the file is searched for those titles. The check goes one way: a message may be
// stored although its answer never arrived, but an answered one may not be missing.
TEST(Persistence, AKillLosesNoAcknowledgedChange) {
    SkipUnlessSqlite("the server program on a database file");
    TempDir dir;
    const std::string db = dir.File("groups.db");
    auto server = std::make_unique<Program>(SeededServe(db));
    // Taken once, before the threads start, so that they share a plain number and never touch the
    // Program object that this thread kills and resets.
    const std::uint16_t port = server->WaitListening();

    constexpr int kWriters = 4;
    std::mutex mutex;
    // Guarded by the mutex while the writers run; read without it once they have been joined.
    std::set<std::string> acknowledged;
    std::atomic<int> count{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs; the rest is captured by reference and outlives the threads, which are joined
        // below.
        writers.emplace_back([&, w] {
            // Two writers on each of two boards, as the boards' managers.
            const char* const senders[kWriters] = {"lisi", "zhangsan", "zhangsan", "admin"};
            const char* const boards[kWriters] = {"研发中心技术交流群", "研发中心技术交流群", "新产品发布项目组",
                                                  "新产品发布项目组"};
            Client client(port);
            client.Login(senders[w], "plexaro-demo");
            // Until the kill ends the connection (every read is bounded).
            for (int n = 0; n < 100000; ++n) {
                // Unique over all writers: the sixth message of writer 2 is "k2-5". The leading k
                // is what the query after the kill picks these messages out by.
                const std::string title = "k" + std::to_string(w) + "-" + std::to_string(n);
                Json request = Json::object();
                request["Sender"] = senders[w];
                request["Content"] = "AddShareMsg";
                request["GroupID"] = "";
                request["GroupName"] = boards[w];
                request["MsgTitle"] = title;
                request["MsgContent"] = "";
                request["MsgMemo"] = "";
                request["ID"] = "";
                try {
                    // Sending stands inside the try as well as reading, since the kill can strike
                    // during either. An exception is the expected end of a writer, not a failure
                    // of the test.
                    client.Send(request);
                    const Json closing = Json::parse(client.ReadReply("AddShareMsg", 5s).back());
                    if (closing["Content"] == "Done") {
                        std::lock_guard lock(mutex);
                        acknowledged.insert(title);
                    }
                    // Counts every answer, refusals included, and so only decides when to kill.
                    // How many changes were really acknowledged is checked separately below.
                    ++count;
                } catch (const std::exception&) {
                    return;
                }
            }
        });
    }
    // On a slow machine the kill comes after 30 seconds even with fewer than 400 answers; the
    // minimum of 100 acknowledged titles then decides whether the run was worth anything.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (count < 400 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // SIGKILL cannot be caught, so no shutdown code of the program runs. The status follows the
    // shell's convention for death by a signal: 128 + 9 = 137.
    EXPECT_EQ(server->Stop(SIGKILL), 128 + SIGKILL);
    for (auto& writer : writers) writer.join();
    server.reset();

    // Without this minimum, a run in which nothing was acknowledged would pass the loop below with
    // nothing to compare.
    EXPECT_GE(acknowledged.size(), 100u);
    // SQLite answers a sound file with the single row "ok"; the foreign key check next to it
    // answers with one row for each violation, so there the good result is no rows.
    EXPECT_EQ(QueryRows(db, "PRAGMA integrity_check"), (Lines{"ok"}));
    EXPECT_EQ(QueryRows(db, "PRAGMA foreign_key_check"), Lines{});
    std::set<std::string> stored;
    for (std::string& title : QueryRows(db, "SELECT title FROM board_messages WHERE title LIKE 'k%'")) stored.insert(title);
    for (const std::string& title : acknowledged) EXPECT_TRUE(stored.count(title)) << title << " was acknowledged and lost";

    // The killed database serves again.
    Program again(Serve(db));
    Client client(again.WaitListening());
    client.Login("wangwu", "plexaro-demo");
    EXPECT_EQ(Json::parse(client.Request(Json::parse(R"({"Sender":"wangwu","Content":"GetUserRole"})")).back())["Super"], "0");
}

TEST(CommandLine, AddUserTakesThePasswordFromStandardInput) {
    SkipUnlessSqlite("the server program on a database file");
    TempDir dir;
    const std::string db = dir.File("groups.db");
    {
        Program seed(SeededServe(db));
        // Wait before signalling: a SIGTERM that arrived before the program had set up its
        // handling would end the process by the signal, and the status would not be 0.
        seed.WaitListening();
        EXPECT_EQ(seed.Stop(SIGTERM), 0);
    }
    // The newline ends the password and is not part of it, while the space inside is: the sign-in
    // at the end succeeds with exactly "Qi-7 secret".
    Program add({"--db", db, "--add-user", "qianqi", "--name", "钱七", "--dept", "2", "--pwhash-cost", "min"},
                "Qi-7 secret\n");
    EXPECT_EQ(add.Wait(), 0);
    // A fragment of the password is searched for, so that even a partly printed one is noticed.
    for (const std::string& line : add.ErrorLines()) EXPECT_EQ(line.find("Qi-7"), std::string::npos) << line;
    // The first ten characters of the hash, "$argon2id$", name the algorithm; the rest differs
    // from run to run through its random salt and cannot be compared.
    EXPECT_EQ(QueryRows(db, "SELECT account, name, dept_id, is_super, substr(password_hash, 1, 10) FROM users WHERE account = 'qianqi'"),
              (Lines{"qianqi|钱七|2|0|$argon2id$"}));

    // An existing account is refused. That the first password still signs in below shows that this
    // run did not replace it.
    Program again({"--db", db, "--add-user", "qianqi", "--name", "钱七"}, "other\n");
    EXPECT_EQ(again.Wait(), 1);

    Program server(Serve(db));
    Client client(server.WaitListening());
    // One character short of the real password: a comparison that accepted a prefix would let this
    // through.
    EXPECT_EQ(Json::parse(client.Request(Json::parse(R"({"Content":"Login","Account":"qianqi","Password":"Qi-7 secre"})")).back())["Code"],
              "login-failed");
    EXPECT_EQ(client.Request(Json::parse(R"({"Content":"Login","Account":"qianqi","Password":"Qi-7 secret"})")),
              (Lines{R"({"Content":"LoginResult","Result":"OK","Account":"qianqi","UserName":"钱七","Super":"0"})"}));
}

TEST(CommandLine, SeedDemoMakesTheDemoOrganisation) {
    SkipUnlessSqlite("the server program on a database file");
    TempDir dir;
    const std::string db = dir.File("groups.db");
    auto arguments = SeededServe(db);
    arguments.push_back("--demo-password-stdin");
    Program server(arguments, "another-demo\n");
    Client client(server.WaitListening());
    // The file is read beside the running server. This relies on the seeding being complete before
    // the server listens, which WaitListening has waited for.
    EXPECT_EQ(QueryRows(db, "SELECT count(*) FROM departments WHERE parent_id IS NULL"), (Lines{"8"}));
    EXPECT_EQ(QueryRows(db, "SELECT count(*) FROM departments"), (Lines{"296"}));
    // Counts the departments whose grandparent is a root, the third level. With 8 roots and 240
    // here, 296 - 8 - 240 = 48 are left for the other levels.
    EXPECT_EQ(QueryRows(db, "SELECT count(*) FROM departments d JOIN departments p ON d.parent_id = p.id "
                            "JOIN departments g ON p.parent_id = g.id WHERE g.parent_id IS NULL"),
              (Lines{"240"}));
    EXPECT_EQ(QueryRows(db, "SELECT count(*) FROM users"), (Lines{"2461"}));
    EXPECT_EQ(QueryRows(db, "SELECT count(*) FROM chat_groups"), (Lines{"10"}));
    EXPECT_EQ(QueryRows(db, "SELECT count(*) > 0 FROM board_messages"), (Lines{"1"}));
    EXPECT_EQ(client.Request(Json::parse(R"({"Content":"Login","Account":"admin","Password":"another-demo"})")),
              (Lines{R"({"Content":"LoginResult","Result":"OK","Account":"admin","UserName":"系统管理员","Super":"1"})"}));
    // A generated account must not be open to an empty password; the answer has the same code as a
    // wrong one.
    Client generated(server.WaitListening());
    EXPECT_EQ(Json::parse(generated.Request(Json::parse(R"({"Content":"Login","Account":"u00001","Password":""})")).back())["Code"],
              "login-failed");
}

// The demo password never comes from the command line (the process list shows it to every user
// of the machine); seeding the published one outside the demo's folder is said loudly.
TEST(CommandLine, TheDemoPasswordComesFromTheEnvironmentNotTheCommandLine) {
    SkipUnlessSqlite("the server program on a database file");
    TempDir dir;
    {
        auto arguments = SeededServe(dir.File("refused.db"));
        arguments.insert(arguments.end(), {"--demo-password", "another-demo"});
        Program refused(arguments);
        // Status 2 stands for a command line that is refused, as for an unknown option; a run that
        // fails on what the database holds, such as an account already there, ends with 1.
        EXPECT_EQ(refused.Wait(), 2);
        EXPECT_EQ(refused.ErrorLines().front(),
                  "plexaro-server: --demo-password is not taken on the command line (every user of the machine can "
                  "read it there): set PLEXARO_DEMO_PASSWORD or give --demo-password-stdin");
    }
    const std::string warning = "plexaro-server: WARNING: ";
    {
        // The second argument is standard input, left empty here, and the third is added to the
        // environment. Signing in proves that the variable was used, and the log must then carry
        // no warning.
        Program server(SeededServe(dir.File("env.db")), "", {{"PLEXARO_DEMO_PASSWORD", "from-the-environment"}});
        Client client(server.WaitListening());
        client.Login("admin", "from-the-environment");
        for (const std::string& line : server.ErrorLines()) EXPECT_EQ(line.find(warning), std::string::npos) << line;
    }
    {
        const std::string db = dir.File("published.db");
        Program server(SeededServe(db));
        Client client(server.WaitListening());
        client.Login("admin", "plexaro-demo");
        const Lines log = server.ErrorLines();
        // Other lines may stand around the warning, so any position will do, but the line itself
        // must match in full, including the database path as it was given.
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
            return line == warning + db +
                               " now holds the demo accounts (admin, a superuser, among them) with the published "
                               "password \"plexaro-demo\": anyone who can reach this server can sign in as them. "
                               "Use this database for the demo only, or set PLEXARO_DEMO_PASSWORD.";
        }));
    }
}

TEST(CommandLine, TheDatabaseIsMigratedAndANewerOneRefused) {
    SkipUnlessSqlite("the SQLite file's migrations");
    TempDir dir;
    const std::string db = dir.File("groups.db");
    {
        Program server(Serve(db));
        server.WaitListening();
        EXPECT_EQ(server.Stop(SIGTERM), 0);
    }
    // The current schema version. A new migration changes this number here, in the refusal message
    // below and in the test of the older database.
    EXPECT_EQ(QueryRows(db, "PRAGMA user_version"), (Lines{"8"}));
    EXPECT_EQ(QueryRows(db, "PRAGMA journal_mode"), (Lines{"wal"}));
    {
        // The block closes this connection before the program opens the file. Just the version
        // number is altered, not the tables, so the refusal rests on the number alone.
        sqlite::Connection raw(db);
        raw.Execute("PRAGMA user_version = 99");
    }
    Program newer(Serve(db));
    EXPECT_EQ(newer.Wait(), 1);
    const Lines log = newer.ErrorLines();
    // An assertion that ends the test, because back() on an empty list is undefined.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "plexaro-server: the database has schema version 99; this program knows only up to 8");
}

// A database of the first schema, with times as local-time text and texts over today's limits,
// is brought to the current one: times kept as the same moments, texts cut to their limits (a
// name keeps its id, so that it stays unique), ids kept and not given out again, and the old
// messages found by a search.
TEST(Persistence, AnOlderDatabaseIsMigrated) {
    SkipUnlessSqlite("the SQLite file's migrations");
    TempDir dir;
    const std::string db = dir.File("groups.db");
    {
        sqlite::Connection old(db);
        old.Execute("PRAGMA journal_mode = WAL");
        // Stops at version 1, so the rows below go into tables of the first schema's shape.
        Migrate(old, 1);
        // hex(zeroblob(70)) is 140 zeros, and replacing each "00" by one character makes a name of
        // 70 characters; the title is made 130 long the same way. The sequence is set to 9
        // although the highest id is 7, as if messages 8 and 9 had been deleted.
        old.Execute(
            "INSERT INTO users (account, name, password_hash) VALUES ('lisi', '李四', ''); "
            "INSERT INTO chat_groups (id, name, created_at) VALUES (1, '研发群', '2025-03-01 08:00:00'), "
            "(2, replace(hex(zeroblob(70)), '00', '群'), '2025-03-02 08:00:00'); "
            "INSERT INTO group_members VALUES (1, 'lisi', 'owner'), (2, 'lisi', 'owner'); "
            "INSERT INTO share_settings VALUES (1, 2048, 0, 20, ''), (2, 2048, 0, 20, ''); "
            "INSERT INTO board_messages (id, group_id, title, content, memo, publisher, published_at) VALUES "
            "(1, 1, '周会纪要', '讨论发布计划', '', 'lisi', '2025-03-10 09:00:00'), "
            "(7, 1, replace(hex(zeroblob(130)), '00', '题'), '维护通知', '', 'lisi', '2025-03-12 18:05:12'); "
            "UPDATE sqlite_sequence SET seq = 9 WHERE name = 'board_messages'");
    }
    // Opening the store is what runs the remaining migrations.
    SqliteStore store(db, 1);
    EXPECT_EQ(QueryRows(db, "PRAGMA user_version"), (Lines{"8"}));
    // The name of 70 characters becomes 42: the first 40, an ellipsis and the id 2, so substr from
    // 41 gives "…2". The short name has nothing there, hence the empty column. Times are turned
    // back into local text, which makes the result the same in every time zone.
    EXPECT_EQ(QueryRows(db, "SELECT id, length(name), substr(name, 41), datetime(created_at, 'unixepoch', 'localtime') "
                            "FROM chat_groups ORDER BY id"),
              (Lines{"1|3||2025-03-01 08:00:00", "2|42|…2|2025-03-02 08:00:00"}));
    EXPECT_EQ(QueryRows(db, "SELECT id, length(title), datetime(published_at, 'unixepoch', 'localtime') "
                            "FROM board_messages ORDER BY id"),
              (Lines{"1|4|2025-03-10 09:00:00", "7|128|2025-03-12 18:05:12"}));
    // Three characters from the middle of message 1's content, found through the search table,
    // whose rowid is the message's id.
    EXPECT_EQ(QueryRows(db, "SELECT rowid FROM board_text WHERE board_text MATCH '\"发布计\"'"), (Lines{"1"}));
    EXPECT_EQ(QueryRows(db, "PRAGMA foreign_key_check"), Lines{});
    MessageId added = 0;
    store.Transact(Store::Mode::Write, [&](StoreTx& tx) {
        added = tx.AddMessage(1, BoardMessage{0, "新消息", "", "", "lisi", Timestamp(std::chrono::seconds(1741944600))});
    });
    // One past the recorded sequence, not one past the highest id left: 10, where max(id) + 1
    // would give 8 again.
    EXPECT_EQ(added, 10);
    // Dissolving a group still takes its members, settings and board with it.
    store.Transact(Store::Mode::Write, [&](StoreTx& tx) { tx.DissolveGroup(1); });
    // Group 2 keeps its one member and its settings. Both old messages and the new one belonged to
    // group 1, so the board and its search table end up empty.
    EXPECT_EQ(QueryRows(db, "SELECT (SELECT count(*) FROM group_members), (SELECT count(*) FROM share_settings), "
                            "(SELECT count(*) FROM board_messages), (SELECT count(*) FROM board_text)"),
              (Lines{"1|1|0|0"}));
}

// The sign-in counts of the third schema carry over, the attempts that were under way over.
TEST(Persistence, TheSignInCountsOfAnOlderDatabaseCarryOver) {
    SkipUnlessSqlite("the SQLite file's migrations");
    TempDir dir;
    const std::string db = dir.File("groups.db");
    {
        sqlite::Connection old(db);
        old.Execute("PRAGMA journal_mode = WAL");
        Migrate(old, 3);
        old.Execute(
            "INSERT INTO login_failures (kind, key, failures, last_ms, checking) VALUES "
            "('account', 'lisi', 5, 1000, 2), ('address', '127.0.0.1', 3, 2000, 0), ('account', 'nobody', 1, 3000, 1)");
    }
    SqliteStore store(db, 1);
    Lines counts;
    store.Transact(Store::Mode::Read, [&](StoreTx& tx) {
        // The first pair is written out because the element type of the list is deduced from it;
        // the braced ones after it could not supply it.
        for (const auto& [kind, key] : {std::pair{FailureKey::Account, "lisi"}, {FailureKey::Address, "127.0.0.1"},
                                        {FailureKey::Account, "nobody"}}) {
            const LoginFailures f = tx.Failures(kind, key);
            counts.push_back(Row(key, f.failures, f.lastMs, f.checking, f.shared));
        }
    });
    // The old count included attempts still being checked, which are taken off: lisi 5 - 2 = 3,
    // the address 3 - 0 = 3, nobody 1 - 1 = 0. With nothing left, nobody's time reads as 0 too,
    // not as 3000.
    EXPECT_EQ(counts, (Lines{"lisi|3|1000|0|0", "127.0.0.1|3|2000|0|0", "nobody|0|0|0|0"}));
}

TEST(CommandLine, AnUnknownOptionIsRefused) {
    // The path lies in a directory that should not exist: the options must be judged before the
    // database is opened, or the first error line would be about the file. For that reason the
    // test needs no SQLite and is not skipped.
    Program bad({"--db", "/nonexistent/x.db", "--frobnicate"});
    EXPECT_EQ(bad.Wait(), 2);
    EXPECT_EQ(bad.ErrorLines().front(), "plexaro-server: unknown option --frobnicate");
}

}  // namespace
