// The log: texts from clients written on one line, cut between characters and with whatever
// could forge or hide part of a line escaped; a reader that goes away or stops reading never
// stops the service; --log writes to a file; lines the log cannot take are dropped and counted.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "Log.h"
#include "Program.h"
#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

// Tests the log at three levels. A table of texts goes straight through LogText; a Log with a
// small queue gets a writer that the test holds and releases; and a running server is watched
// through its log lines while clients send hostile texts, leave replies unread or keep it busy
// after its standard error has lost its reader. The server tests that need a real process start it
// as a Program, learn the port from its listening line, and take exit status 0 after SIGTERM as
// proof that it survived.
struct TextCase {
    const char* name;
    std::string text;
    std::string logged;
};

// GoogleTest finds this overload by argument lookup, so a failing case prints its name and not the
// bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class LogTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(LogTexts, AreWrittenOnOneLineAsTheyRead) { EXPECT_EQ(LogText(GetParam().text), GetParam().logged); }

const TextCase kTexts[] = {
    {"Plain", "zhangsan", "zhangsan"},
    {"Chinese", "研发中心技术交流群", "研发中心技术交流群"},
    {"LineBreaks", "a\nb\rc\td", "a\\u{000A}b\\u{000D}c\\u{0009}d"},
    {"TerminalEscape", "\x1b[31mred", "\\u{001B}[31mred"},
    {"Delete", "a\x7f", "a\\u{007F}"},
    {"NextLineC1", "a\xc2\x85z", "a\\u{0085}z"},
    {"LineAndParagraphSeparators", "a\u2028b\u2029c", "a\\u{2028}b\\u{2029}c"},
    {"BidiOverride", "admin\u202Enimda", "admin\\u{202E}nimda"},
    {"BidiIsolatesAndMarks", "\u2066x\u2069\u200E\u200F\u061C", "\\u{2066}x\\u{2069}\\u{200E}\\u{200F}\\u{061C}"},
    {"BidiEmbeddings", "\u202A\u202B\u202C\u202D", "\\u{202A}\\u{202B}\\u{202C}\\u{202D}"},
    {"NotUtf8", "a\xff\xfe", "a\\xFF\\xFE"},
    {"TruncatedSequence", "a\xe5\xbc", "a\\xE5\\xBC"},
    {"Overlong", "\xc0\xaf", "\\xC0\\xAF"},
    {"Surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
    {"Backslash", "a\\u{000A}", "a\\\\u{000A}"},
    {"EightyBytes", std::string(80, 'a'), std::string(80, 'a')},
    {"EightyOneBytes", std::string(81, 'a'), std::string(80, 'a') + "..."},
    {"CutBetweenCharacters", std::string(79, 'a') + "张三", std::string(79, 'a') + "..."},
    {"CutAfterACharacter", std::string(77, 'a') + "张三", std::string(77, 'a') + "张..."},
};
INSTANTIATE_TEST_SUITE_P(Log, LogTexts, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Log, ARequestsTextsAreEscapedInItsLine) {
    World world;
    auto client = world.SignIn("wangwu");
    // In the raw string \n is still a JSON escape; parsing makes it a real line break inside
    // "Sender", followed by what looks like a log line of its own.
    client->Request(Json::parse(R"({"Sender":"x\n2025-03-14 09:30:00 admin DelGroup ok 1.0ms","Content":"GetUserRole"})"));
    // Without this check the loop below would pass even if the line never came, since it only
    // looks at lines that match.
    EXPECT_TRUE(world.WaitForLog(
        " wangwu GetUserRole sender-mismatch "));
    for (const std::string& line : world.LogLines()) {
        EXPECT_EQ(line.find('\n'), std::string::npos);
        if (line.find("sender-mismatch") != std::string::npos) {
            EXPECT_NE(line.find("(Sender x\\u{000A}2025-03-14 09:30:00 admin DelGroup ok 1.0ms)"), std::string::npos) << line;
        }
    }
}

// A reply that never went out is logged as such, once the connection is given up.
TEST(Log, ARequestWhoseReplyIsLostIsLoggedUndelivered) {
    ServerOptions options;
    options.idleTimeout = std::chrono::milliseconds(300);
    World world(options);
    auto writer = world.SignIn("zhangsan");
    Json message = Json::parse(R"({"Sender":"zhangsan","Content":"AddShareMsg","GroupID":"","GroupName":"研发群","MsgMemo":"","ID":""})");
    message["MsgTitle"] = "长";
    message["MsgContent"] = std::string(60000, 'x');
    EXPECT_EQ(Json::parse(writer->Request(message).back())["Content"], "Done");
    auto reader = world.SignIn("wangwu");
    // A small receive buffer and no reads leave the server little room to send into, so its
    // replies soon stall and the 300 ms idle timeout can strike.
    reader->LimitReceiveBuffer(4096);
    std::string batch;
    for (int i = 0; i < 400; ++i) {
        // The line break is a separate ordinary literal, because in a raw one \n would stay two
        // characters.
        batch += R"({"Sender":"wangwu","Content":"GetInfo","groupID":"0","Aciton":"2003","GroupName":"研发群"})" "\n";
    }
    reader->SendRaw(batch);
    EXPECT_TRUE(world.WaitForLog(" wangwu GetInfo ok "));
    EXPECT_TRUE(world.WaitForLog(" undelivered", 20s));
    for (const std::string& line : world.LogLines()) {
        if (line.find(" undelivered") != std::string::npos) {
            // The mark may stand on a lost reply's own line or on the line that closes the
            // connection, which has "-" in place of a request.
            EXPECT_TRUE(line.find(" wangwu GetInfo ok ") != std::string::npos ||
                        line.find(" wangwu - idle-timeout ") != std::string::npos)
                << line;
        }
    }
}

// The writer is held on its first line; the queue takes five more, the rest are dropped, and
// the count is written before the next line once the writer can go on.
TEST(Log, LinesPastTheQueueAreDroppedAndCounted) {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool release = false;
    std::vector<std::string> written;
    {
        Log log(
            [&](const std::string& line) {
                std::unique_lock lock(mutex);
                if (!held) {
                    held = true;
                    changed.notify_all();
                    // Waiting frees the mutex, so the test can take it meanwhile. The time limit
                    // lets the writer go on even if release is never set.
                    changed.wait_for(lock, 10s, [&] { return release; });
                }
                // Drops everything up to the second space, the date and time, and keeps the line
                // break at the end.
                written.push_back(line.substr(line.find(' ', line.find(' ') + 1) + 1));
                changed.notify_all();
            },
            5);
        log.Note("line 1");
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return held; }));
        }
        for (int i = 2; i <= 20; ++i) log.Note("line " + std::to_string(i));
        // Of the 19 lines from 2 to 20, five are queued (2 to 6) and 14 are dropped (7 to 20).
        EXPECT_EQ(log.Dropped(), 14u);
        {
            // Set under the mutex, so the change cannot fall between the writer's look at release
            // and its wait, where the notification would be missed.
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
    }
    // Read without the lock, which relies on the Log having written its queue and finished with
    // the callback when the block above ended.
    EXPECT_EQ(written, (std::vector<std::string>{"line 1\n", "14 log lines were dropped (the log could not keep up)\n",
                                                 "line 2\n", "line 3\n", "line 4\n", "line 5\n", "line 6\n"}));
}

std::vector<std::string> Serve(const std::string& db) {
    // Port 0 lets the system pick a free port, which the tests then read from the listening line.
    return {"--db", db, "--listen", "127.0.0.1:0", "--pwhash-cost", "min", "--seed-demo"};
}

// Requests enough for their log lines to fill any pipe many times over, all answered.
void ServedThroughout(std::uint16_t port, int requests) {
    Client client(port);
    client.Login("wangwu", "plexaro-demo");
    const std::string role = R"({"Sender":"wangwu","Content":"GetUserRole"})" "\n";
    constexpr int kBatch = 100;
    for (int sent = 0; sent < requests; sent += kBatch) {
        std::string batch;
        for (int i = 0; i < kBatch; ++i) batch += role;
        // A whole batch goes out before its replies are read, so at most 100 are outstanding.
        client.SendRaw(batch);
        for (int i = 0; i < kBatch; ++i) {
            // A failed ASSERT leaves only this helper; the calling test still goes on to stop the
            // server.
            ASSERT_EQ(client.ReadLine(), R"({"Sender":"wangwu","Content":"GetUserRole","Super":"0"})")
                << "request " << sent + i;
        }
    }
}

TEST(Log, AReaderThatGoesAwayDoesNotStopTheServer) {
    TempDir dir;
    Program server(Serve(dir.File("groups.db")));
    // Comes before the errors are closed, as the port is announced on that same stream.
    const std::uint16_t port = server.WaitListening();
    server.CloseErrors();
    ServedThroughout(port, 3000);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST(Log, AReaderThatStopsReadingDoesNotStopTheServer) {
    TempDir dir;
    Program server(Serve(dir.File("groups.db")));
    const std::uint16_t port = server.WaitListening();
    server.StopReadingErrors();
    ServedThroughout(port, 10000);
    // The stop does not wait for the reader either (only a short while for the last lines).
    EXPECT_EQ(server.Stop(SIGTERM, 20s), 0);
}

TEST(Log, TheLogGoesToTheFileGiven) {
    TempDir dir;
    const std::string file = dir.File("server.log");
    {
        std::ofstream earlier(file);
        earlier << "an earlier line\n";
    }
    auto arguments = Serve(dir.File("groups.db"));
    arguments.insert(arguments.end(), {"--log", file});
    Program server(arguments);
    // The announcement is in the file, not on standard error.
    std::string listening;
    for (int tries = 0; listening.empty(); ++tries) {
        // Also serves as the pause between tries: 100 of them at 100 ms give the server about ten
        // seconds.
        ASSERT_FALSE(server.WaitForLine("listening on", 100ms)) << "on standard error";
        std::ifstream log(file);
        for (std::string line; std::getline(log, line);) {
            if (line.find("listening on") != std::string::npos) listening = line;
        }
        ASSERT_LT(tries, 100) << "no listening line in the file";
    }
    Client client(static_cast<std::uint16_t>(std::stoi(listening.substr(listening.rfind(':') + 1))));
    client.Login("lisi", "plexaro-demo");
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    std::ifstream log(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 4u);
    // Still first, so the server appends to an existing file and does not empty it.
    EXPECT_EQ(lines.front(), "an earlier line");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find(" lisi Login ok ") != std::string::npos; }));
    EXPECT_NE(lines.back().find("stopped"), std::string::npos);
    // Standard error has only the warning about the published demo password.
    for (const std::string& line : server.ErrorLines()) EXPECT_EQ(line.rfind("plexaro-server: WARNING: ", 0), 0u) << line;
}

}  // namespace
