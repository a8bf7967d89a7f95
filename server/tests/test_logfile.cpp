// The --log file under logrotate: SIGHUP opens the file anew (it was moved away), the lines
// after it go to the new file, and the server serves on; without --log a SIGHUP changes nothing.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "Client.h"
#include "Frame.h"
#include "Program.h"
#include "TempDir.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// The first line of the file that holds text, waiting for it (bounded) while the program runs.
std::string WaitForFileLine(Program& program, const std::string& path, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& line : FileLines(path)) {
            if (line.find(text) != std::string::npos) return line;
        }
        // Its standard error says when it failed; otherwise that wait is the pause between looks.
        if (program.WaitForLine("plexaro-server: ", 20ms)) return "";
    }
    return "";
}

TEST(LogFile, SighupOpensTheMovedLogAnewAndTheServerGoesOn) {
    TempDir dir;
    const std::string log = dir.File("server.log");
    Program server({"--db", dir.File("groups.db"), "--listen", "127.0.0.1:0", "--pwhash-cost", "min", "--seed-demo",
                    "--log", log},
                   "", {{"PLEXARO_DEMO_PASSWORD", "rotation-test"}});
    const std::string listening = WaitForFileLine(server, log, "listening on 127.0.0.1:");
    ASSERT_NE("", listening);
    const std::smatch port = [&] {
        std::smatch match;
        std::regex_search(listening, match, std::regex("127\\.0\\.0\\.1:([0-9]+)"));
        return match;
    }();
    ASSERT_EQ(2u, port.size());
    std::filesystem::rename(log, log + ".1");  // as logrotate does
    kill(server.Pid(), SIGHUP);
    EXPECT_NE("", WaitForFileLine(server, log, "SIGHUP: opened the log " + log + " anew"));
    Client client(static_cast<std::uint16_t>(std::stoi(port[1])));
    client.Login("zhangsan", "rotation-test");
    EXPECT_NE("", WaitForFileLine(server, log, " zhangsan Login ok "));
    for (const std::string& line : FileLines(log + ".1")) EXPECT_EQ(std::string::npos, line.find(" zhangsan Login ")) << line;
    EXPECT_EQ(0, server.Stop(SIGTERM));
    EXPECT_NE("", WaitForFileLine(server, log, " stopped"));
}

TEST(LogFile, SighupWithoutALogFileChangesNothing) {
    TempDir dir;
    Program server({"--db", dir.File("groups.db"), "--listen", "127.0.0.1:0", "--pwhash-cost", "min"});
    const std::uint16_t port = server.WaitListening();
    kill(server.Pid(), SIGHUP);
    EXPECT_TRUE(server.WaitForLine("SIGHUP: the log goes to standard error; nothing to open anew"));
    Client client(port);
    EXPECT_EQ(client.Request(Json::parse(R"({"Content":"Ping"})")), (std::vector<std::string>{R"({"Content":"Pong"})"}));
    EXPECT_EQ(0, server.Stop(SIGTERM));
}

}  // namespace
