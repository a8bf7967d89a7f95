// Backups of a SQLite database in use: taken while writers keep changing it, the copy restores
// with every change acknowledged before the backup began and no change in part; restore and
// verify refuse what they cannot vouch for.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>

#include "Client.h"
#include "Frame.h"
#include "Program.h"
#include "Sqlite.h"
#include "TempDir.h"
#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

// A message whose content starts and ends with its title: one cut or mixed shows.
Json NewMessage(const std::string& sender, const std::string& board, const std::string& title) {
    Json request = Json::object();
    request["Sender"] = sender;
    request["Content"] = "AddShareMsg";
    request["GroupID"] = "";
    request["GroupName"] = board;
    request["MsgTitle"] = title;
    // The length is 6 + L + 1 + 2000 + 5 + L, or 2012 + 2L for a title of L characters: 2020 for
    // "b0-7". The query on the restored database relies on this layout, so a change here needs the
    // same change there.
    request["MsgContent"] = "begin " + title + " " + std::string(2000, 'x') + " end " + title;
    request["MsgMemo"] = title;
    request["ID"] = "";
    return request;
}

// The text may stand anywhere within one line, but not across two. Without lines the answer is no.
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(Backup, TakenUnderWritesRestoresEveryChangeAcknowledgedBeforeItAndNoneInPart) {
    SkipUnlessSqlite("a backup of the SQLite file");
    TempDir dir;
    const std::string live = dir.File("groups.db");
    // Port 0 lets the system choose a free port, which the server then reports, so tests can run
    // side by side.
    Program server({"--db", live, "--listen", "127.0.0.1:0", "--pwhash-cost", "min", "--seed-demo"});
    const std::uint16_t port = server.WaitListening();

    constexpr int kWriters = 4;
    std::mutex mutex;
    std::set<std::string> acknowledged;
    // Read by the writers without the mutex, hence atomic.
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // The writer's number is captured by value because the loop goes on changing it while the
        // thread runs. The rest is shared by reference and must outlive the threads.
        writers.emplace_back([&, w] {
            const std::string sender = w % 2 ? "lisi" : "zhangsan";
            Client client(port);
            client.Login(sender, "plexaro-demo");
            // The cap on the count ends a writer even when it is not told to stop.
            for (int n = 0; !stop && n < 100000; ++n) {
                // The writer's number and its own count make each title unique, so the size of the
                // set is the number of messages. The pattern in the queries below picks out these
                // titles.
                const std::string title = "b" + std::to_string(w) + "-" + std::to_string(n);
                const Json closing = Json::parse(client.Request(NewMessage(sender, "研发中心技术交流群", title), 30s).back());
                // A busy title must stay out of the set, or the test would look for a message that
                // was not made. The next round takes a new number, so the numbers may have gaps.
                if (closing.value("Code", "") == "busy") continue;  // refused, not made
                // A failed assertion here leaves the lambda, which ends this writer and marks the
                // test failed, but does not stop the other threads.
                ASSERT_EQ(closing.value("Content", ""), "Done") << closing.dump();
                std::lock_guard lock(mutex);
                acknowledged.insert(title);
            }
        });
    }
    // Waits until that many titles are acknowledged, or gives up after 30 seconds. The lock is
    // released before each yield so that the writers can add their titles.
    const auto enough = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (acknowledged.size() >= count) return true;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
    };
    ASSERT_TRUE(enough(200));
    std::set<std::string> before;
    {
        // Copied before the backup process starts: each title in it was already acknowledged and
        // must be in the copy. Taken any later, it could hold titles that the backup may rightly
        // lack.
        std::lock_guard lock(mutex);
        before = acknowledged;
    }
    Program backup({"--db", live, "backup", dir.File("copy.db")});
    EXPECT_EQ(0, backup.Wait(60s));
    std::size_t afterBackup = 0;
    {
        // Counted once the backup has ended. The 20 titles awaited next show that the writers were
        // not left blocked, and they give the margin for the size check below.
        std::lock_guard lock(mutex);
        afterBackup = acknowledged.size();
    }
    // The writers went on meanwhile.
    ASSERT_TRUE(enough(afterBackup + 20));
    stop = true;
    // After the joins nobody else touches the set, so it is read below without the lock. The
    // server is stopped after the writers, so that no request is cut off.
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(0, server.Stop(SIGTERM));

    Program restore({"--db", dir.File("restored.db"), "restore", dir.File("copy.db")});
    EXPECT_EQ(0, restore.Wait(60s));
    std::set<std::string> restored;
    for (std::string& title : QueryRows(dir.File("restored.db"), "SELECT title FROM board_messages WHERE title LIKE 'b%-%'")) {
        restored.insert(std::move(title));
    }
    // The restored database may hold more than this set, since messages made while the backup was
    // starting or running can be in it too.
    for (const std::string& title : before) EXPECT_TRUE(restored.count(title)) << title << " was acknowledged before the backup";
    EXPECT_GE(restored.size(), before.size());
    // The copy can hold messages whose replies were still on their way, at most one for each of
    // the 4 writers. So it has at most afterBackup + 4 titles, while at least afterBackup + 20
    // were acknowledged in the end.
    EXPECT_LT(restored.size(), acknowledged.size());
    // Every message whole: its content starts and ends with its title, its memo is the title.
    EXPECT_EQ(QueryRows(dir.File("restored.db"),
                        "SELECT title FROM board_messages WHERE title LIKE 'b%-%' AND NOT ("
                        "substr(content, 1, length(title) + 7) = 'begin ' || title || ' ' AND "
                        "substr(content, -length(title) - 5) = ' end ' || title AND "
                        "length(content) = 2012 + 2 * length(title) AND memo = title)"),
              (Lines{}));
    EXPECT_EQ(QueryRows(dir.File("restored.db"), "PRAGMA integrity_check"), (Lines{"ok"}));
    // The restored database serves: the demo accounts sign in.
    Program again({"--db", dir.File("restored.db"), "--listen", "127.0.0.1:0", "--pwhash-cost", "min"});
    // This server is started without the demo seed, so the account that signs in must come from
    // the backup.
    Client client(again.WaitListening());
    client.Login("admin", "plexaro-demo");
    EXPECT_EQ(0, again.Stop(SIGTERM));
}

// A fault made on a good backup (or in place of it), the command run on it, and the words of
// the refusal; the command fails with exit code 1 and changes nothing.
struct Refusal {
    const char* name;
    void (*spoil)(const TempDir& dir);  // the good backup is dir/copy.db, the target dir/target.db
    std::vector<const char*> command;   // "DIR/" stands for the test's folder
    // Part of one error line, not the whole of it, so paths and version numbers around it may
    // vary.
    const char* words;
};

void Nothing(const TempDir&) {}

// Each case breaks one thing and leaves the rest good, so that the refusal can be put down to that
// fault.
const Refusal kRefusals[] = {
    {"RestoreOfANewerProgramsBackup",
     [](const TempDir& dir) { ExecuteSql(dir.File("copy.db"), "PRAGMA user_version = 99"); },
     {"--db", "DIR/target.db", "restore", "DIR/copy.db"},
     "was made by a newer program (schema version 99; this one knows up to "},
    {"VerifyOfANewerProgramsBackup",
     [](const TempDir& dir) { ExecuteSql(dir.File("copy.db"), "PRAGMA user_version = 99"); },
     {"verify", "DIR/copy.db"},
     "was made by a newer program (schema version 99;"},
    {"RestoreIntoADatabaseInUse",
     [](const TempDir& dir) { sqlite::Connection(dir.File("target.db")).Execute("CREATE TABLE t (x)"); },
     {"--db", "DIR/target.db", "restore", "DIR/copy.db"},
     "target.db is not empty; restore into a new file"},
    {"VerifyOfADamagedBackup",
     [](const TempDir& dir) {
         // Garbage over the pages after the first: the tables' pages are no longer theirs.
         std::fstream file(dir.File("copy.db"), std::ios::in | std::ios::out | std::ios::binary);
         // Writing starts at byte 12288 and covers 32768 bytes. The file header stays intact, so
         // the file still passes for a SQLite database and the damage has to be found further in.
         file.seekp(4096 * 3);
         const std::string garbage(4096 * 8, '\x5a');
         file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
     },
     {"verify", "DIR/copy.db"},
     "copy.db"},
    {"VerifyOfAFileThatIsNoDatabase",
     [](const TempDir& dir) { std::ofstream(dir.File("copy.db"), std::ios::trunc) << "not a database at all, just text\n"; },
     {"verify", "DIR/copy.db"},
     "file is not a database"},
    {"VerifyOfAnEmptyDatabase",
     [](const TempDir& dir) {
         // The good copy must go first: a table added to it would leave a backup that still holds
         // the program's own tables. The connection is a temporary, closed before the command
         // runs.
         std::filesystem::remove(dir.File("copy.db"));
         sqlite::Connection(dir.File("copy.db")).Execute("CREATE TABLE t (x)");
     },
     {"verify", "DIR/copy.db"},
     "copy.db holds no database of this program"},
    {"VerifyOfNothing", Nothing, {"verify", "DIR/missing.db"}, "there is no file "},
    {"BackupOverAFileThatIsThere", Nothing, {"--db", "DIR/groups.db", "backup", "DIR/copy.db"},
     "copy.db exists already; give a new file"},
    {"BackupOfNoDatabase", Nothing, {"--db", "DIR/missing.db", "backup", "DIR/new.db"}, "there is no database "},
};

// GoogleTest finds this by its name and prints the case with it, instead of the raw bytes of the
// struct.
void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

class BackupRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(BackupRefused, SaysWhyAndChangesNothing) {
    SkipUnlessSqlite("a backup of a SQLite file");
    const Refusal& c = GetParam();
    TempDir dir;
    {
        // The account is added to a new database, with the password read from the input. Both
        // programs are gone at the end of this block, before the fault is made.
        Program seed({"--db", dir.File("groups.db"), "--add-user", "qianqi", "--name", "钱七"}, "password\n");
        ASSERT_EQ(0, seed.Wait());
        Program backup({"--db", dir.File("groups.db"), "backup", dir.File("copy.db")});
        ASSERT_EQ(0, backup.Wait());
    }
    c.spoil(dir);
    std::vector<std::string> command;
    for (const char* part : c.command) {
        std::string text = part;
        // The prefix is replaced only at the start of an argument: "DIR/copy.db" becomes the path
        // of copy.db in the test's folder, while "restore" passes unchanged.
        if (text.rfind("DIR/", 0) == 0) text = dir.File(text.substr(4));
        command.push_back(text);
    }
    const char* const kSchema = "SELECT type, name, sql FROM sqlite_schema ORDER BY name";
    // In the case of a target in use this holds its table t. Where there is no target yet it is
    // empty, so a file the refused command may leave behind must have an empty schema as well.
    const Lines before = std::filesystem::exists(dir.File("target.db")) ? QueryRows(dir.File("target.db"), kSchema) : Lines{};
    Program refused(command);
    EXPECT_EQ(1, refused.Wait());
    EXPECT_TRUE(Contains(refused.ErrorLines(), c.words)) << ::testing::PrintToString(refused.ErrorLines());
    if (std::filesystem::exists(dir.File("target.db"))) {
        EXPECT_EQ(before, QueryRows(dir.File("target.db"), kSchema));
    }
    // Neither the finished backup nor its partial file may remain when there was no database to
    // copy.
    EXPECT_FALSE(std::filesystem::exists(dir.File("new.db")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("new.db.partial")));
}

INSTANTIATE_TEST_SUITE_P(Faults, BackupRefused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(Backup, AGoodBackupVerifiesAndRestoresAsOneFile) {
    SkipUnlessSqlite("a backup of a SQLite file");
    TempDir dir;
    Program seed({"--db", dir.File("groups.db"), "--add-user", "qianqi", "--name", "钱七", "--super"}, "password\n");
    ASSERT_EQ(0, seed.Wait());
    Program backup({"--db", dir.File("groups.db"), "backup", dir.File("copy.db")});
    ASSERT_EQ(0, backup.Wait());
    Program verify({"verify", dir.File("copy.db")});
    EXPECT_EQ(0, verify.Wait());
    Program restore({"--db", dir.File("restored.db"), "restore", dir.File("copy.db")});
    EXPECT_EQ(0, restore.Wait());
    EXPECT_EQ(QueryRows(dir.File("restored.db"), "SELECT account, name, is_super FROM users"), (Lines{"qianqi|钱七|1"}));
    // The copy is not in WAL mode, so it needs no companion files beside it and can be moved as a
    // single file. This is asked after verify and restore have used it.
    EXPECT_EQ(QueryRows(dir.File("copy.db"), "PRAGMA journal_mode"), (Lines{"delete"}));
}

}  // namespace
