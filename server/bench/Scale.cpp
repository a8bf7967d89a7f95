// Scale benchmark: what one request costs on big data. A board of a million messages (its first
// page, searches that match nothing and 1 % of it, with terms long enough for the trigram index
// and two-character ones that are not, and an add), a group of 50,000 members (its member list,
// one add and one removal), and a change fanned out to 10,000 signed-in connections (a member
// added: only the user concerned and the managers hear of it; a new name: every member does).
// Each figure is the median of --runs runs, in milliseconds, measured at a client on loopback.
//
//   build/server/server/plexaro-server-scale [--messages 1000000] [--members 50000]
//                                            [--online 10000] [--runs 5] [--workers 4]
//
// The server runs as its own process (as deployed), so that the connections of both ends fit in
// the descriptors of one process each.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Client.h"
#include "Clock.h"
#include "Password.h"
#include "Program.h"
#include "Seed.h"
#include "SqliteStore.h"
#include "TempDir.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;
using Steady = std::chrono::steady_clock;

namespace {

// The seeded accounts and the members that sign in share this password.
constexpr const char* kPassword = "bench-password";

double Milliseconds(Steady::time_point since) {
    return std::chrono::duration<double, std::milli>(Steady::now() - since).count();
}

// Takes a copy because it sorts. An even count gives the upper of the two middle values: of 10
// times, the sixth smallest.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Runs request runs times on client and prints the median round trip with what the reply held.
void Measure(const char* what, Client& client, const std::function<Json(int)>& request, int runs) {
    std::vector<double> times;
    std::string closing;
    std::size_t lines = 0;
    for (int run = 0; run < runs; ++run) {
        // Built before the clock starts, so only the round trip is timed. The run number lets a
        // caller vary the request from run to run.
        const Json frame = request(run);
        const auto sent = Steady::now();
        const std::vector<std::string> reply = client.Request(frame, std::chrono::seconds(120));
        times.push_back(Milliseconds(sent));
        // Only the reply of the last run is kept for the printed row.
        closing = reply.back();
        lines = reply.size();
    }
    if (closing.size() > 120) closing = closing.substr(0, 120) + "…";
    std::printf("| %-44s | %10.2f | %zu frames, closing %s |\n", what, Median(times), lines, closing.c_str());
    // Shows each row as soon as it is measured, even when the output goes to a file or a pipe and
    // would be held back in the buffer.
    std::fflush(stdout);
}

// The callers fill either the title or the content with the term; everything else stays the same,
// so the searches differ in the term alone.
Json Search(const std::string& title, const std::string& content) {
    Json frame = Json::object();
    frame["Sender"] = "zhangsan";
    frame["Content"] = "SelectShareMsg";
    frame["GroupID"] = "";
    frame["GroupName"] = "研发中心技术交流群";
    frame["MsgTitle"] = title;
    frame["MsgContent"] = content;
    frame["UserName"] = "";
    frame["StartTime"] = "";
    frame["EndTime"] = "";
    return frame;
}

// The database is filled in an inner block so that this process's store is destroyed before the
// server process opens the same file. The requests are then measured one after another on a single
// connection.
void Board(const std::string& db, int messages, int runs, unsigned workers) {
    {
        SqliteStore store(db, 1);
        PasswordHasher hasher(HashCost::Min);
        SeedDemo(store, hasher, kPassword);
        const auto started = Steady::now();
        // One transaction holds all messages, which spares a commit for each of them.
        store.Transact(Store::Mode::Write, [&](StoreTx& tx) {
            // The messages lie one second apart and end one second before now. A million of them
            // reach back about 11.6 days.
            const Timestamp base = SystemNow() - std::chrono::seconds(messages);
            for (int i = 0; i < messages; ++i) {
                BoardMessage message;
                // Every title starts with the three characters (the space included) of the title
                // search below, so that search matches the whole board.
                message.title = "周报 第" + std::to_string(i) + "期";
                // One message in a hundred holds the terms the "1 %" searches look for.
                message.content = i % 100 == 0 ? "本周召开季度复盘会议，鲲鹏项目进入验收。"
                                               : "本周完成了模块" + std::to_string(i % 977) + "的开发与测试，下周继续联调。";
                message.memo = "";
                message.publisher = "zhangsan";
                message.publishedAt = base + std::chrono::seconds(i);
                tx.AddMessage(1, message);
            }
        });
        std::printf("(a board of %d messages written and indexed in %.1f s)\n", messages, Milliseconds(started) / 1000);
    }
    // Port 0 again leaves the choice to the system; WaitListening hands back the port that the
    // client connects to.
    Program server({"--db", db, "--listen", "127.0.0.1:0", "--workers", std::to_string(workers), "--pwhash-cost", "min"});
    Client client(server.WaitListening());
    client.Login("zhangsan", kPassword);
    std::printf("| board of %d messages | median ms | reply |\n|---|---|---|\n", messages);
    Measure("first page (GetInfo 2003)", client, [](int) {
        return Json::parse(R"({"Sender":"zhangsan","Content":"GetInfo","groupID":"0","Aciton":"2003","GroupName":"研发中心技术交流群"})");
    }, runs);
    Measure("search matching nothing (5 characters)", client, [](int) { return Search("", "不存在的词"); }, runs);
    Measure("search matching nothing (2 characters)", client, [](int) { return Search("", "犇骉"); }, runs);
    Measure("search matching 1 % (6 characters)", client, [](int) { return Search("", "季度复盘会议"); }, runs);
    Measure("search matching 1 % (2 characters)", client, [](int) { return Search("", "鲲鹏"); }, runs);
    Measure("search matching all, title (3 characters)", client, [](int) { return Search("周报 ", ""); }, runs);
    // The adds come last because they make the board grow: the rows above are all measured on the
    // number of messages written at the start.
    Measure("add (AddShareMsg, answered with the first page)", client, [](int run) {
        Json frame = Json::parse(R"({"Sender":"zhangsan","Content":"AddShareMsg","GroupID":"","GroupName":"研发中心技术交流群","MsgContent":"新的一条。","MsgMemo":"","ID":""})");
        frame["MsgTitle"] = "新消息 " + std::to_string(run);
        return frame;
    }, runs);
    server.Stop(SIGTERM);
}

// Users b00000… with one password, all in a new group owned by zhangsan.
GroupId AddMembers(Store& store, int members, const std::string& hash) {
    // The hash comes from the caller and is stored for every member, so a costly password hash is
    // computed once at most and not once per account.
    GroupId group = 0;
    store.Transact(Store::Mode::Write, [&](StoreTx& tx) {
        group = tx.CreateGroup("大群", "", "zhangsan", SystemNow());
        for (int i = 0; i < members; ++i) {
            char account[16];
            // Number 42 becomes b00042. Fanout builds the names of the accounts it signs in with
            // the same format, so the two must change together.
            std::snprintf(account, sizeof account, "b%05d", i);
            tx.AddUser(NewUser{User{account, std::string("成员") + account, false}, std::nullopt, hash});
            tx.AddMember(group, account, Role::Member);
        }
        // This user exists but is left out of the group, so that the first AddOrRemove has someone
        // to add.
        tx.AddUser(NewUser{User{"newcomer", "新成员", false}, std::nullopt, hash});
    });
    return group;
}

// Even runs add newcomer and odd runs remove the same user, so each request is a real change and
// the group is back at its old size after every pair. Callers therefore ask for an even number of
// runs, starting at 0.
Json AddOrRemove(GroupId group, int run) {
    Json frame = Json::object();
    frame["Sender"] = "zhangsan";
    frame["Content"] = "UpdateGroupUser";
    frame["UserID"] = "newcomer";
    frame["groupID"] = std::to_string(group);
    frame["Action"] = run % 2 == 0 ? "Add" : "Del";
    return frame;
}

void BigGroup(const std::string& db, int members, int runs, unsigned workers) {
    GroupId group = 0;
    {
        SqliteStore store(db, 1);
        PasswordHasher hasher(HashCost::Min);
        SeedDemo(store, hasher, kPassword);
        // These members never sign in, so no password is hashed for them.
        group = AddMembers(store, members, "");
    }
    Program server({"--db", db, "--listen", "127.0.0.1:0", "--workers", std::to_string(workers), "--pwhash-cost", "min"});
    Client client(server.WaitListening());
    client.Login("zhangsan", kPassword);
    std::printf("| group of %d members | median ms | reply |\n|---|---|---|\n", members);
    Measure("member list (GetInfo 1002)", client, [&](int) {
        Json frame = Json::parse(R"({"Sender":"zhangsan","Content":"GetInfo","Aciton":"1002","GroupName":""})");
        frame["groupID"] = std::to_string(group);
        return frame;
    }, runs);
    // Doubling the runs keeps adds and removals equal: 5 runs make 10 requests, 5 of each kind,
    // and the median is taken over both together.
    Measure("one add, one removal (UpdateGroupUser)", client, [&](int run) { return AddOrRemove(group, run); }, runs * 2);
    server.Stop(SIGTERM);
}

// Signs in one client per member and keeps them all connected while the owner changes the group,
// first its membership and then its name.
void Fanout(const std::string& db, int online, int runs, unsigned workers) {
    GroupId group = 0;
    {
        SqliteStore store(db, 1);
        PasswordHasher hasher(HashCost::Min);
        SeedDemo(store, hasher, kPassword);
        // The members do sign in here, so they need a real hash of the password.
        group = AddMembers(store, online, hasher.Hash(kPassword));
    }
    // The limit has to cover the members and the owner, which are online + 1 connections; the rest
    // of the 16 is slack.
    Program server({"--db", db, "--listen", "127.0.0.1:0", "--workers", std::to_string(workers),
                    "--max-connections", std::to_string(online + 16), "--pwhash-cost", "min"});
    const std::uint16_t port = server.WaitListening();
    // Holding the clients here keeps their connections open until the function ends.
    std::vector<std::unique_ptr<Client>> members;
    const auto started = Steady::now();
    for (int i = 0; i < online; ++i) {
        char account[16];
        std::snprintf(account, sizeof account, "b%05d", i);
        members.push_back(std::make_unique<Client>(port));
        members.back()->Login(account, kPassword);
    }
    std::printf("(%d members signed in in %.1f s)\n", online, Milliseconds(started) / 1000);
    Client owner(port);
    owner.Login("zhangsan", kPassword);
    std::printf("| change with %d members online | median ms | reply |\n|---|---|---|\n", online);
    Measure("member added or removed (notices: the user, the managers)", owner,
            [&](int run) { return AddOrRemove(group, run); }, runs * 2);
    // A new name reaches every member: the time until the last of them has read it.
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        Json rename = Json::parse(R"({"Sender":"zhangsan","Content":"SetGroupInfo","GroupMsg":"","GroupInfo":""})");
        rename["GroupID"] = std::to_string(group);
        // The run number makes every name new, so no run sets the name the group already has.
        rename["GroupName"] = "大群 " + std::to_string(run);
        // The clock starts before the owner's request, so the figure holds the owner's own round
        // trip as well as the delivery to the members.
        const auto sent = Steady::now();
        owner.Request(rename, std::chrono::seconds(60));
        // Each member reads exactly one line per rename. This matches notice to run only as long
        // as nothing else has been sent to the members: a line left over from an earlier change
        // would be taken for this notice. The members are read in turn, and a notice that arrives
        // early waits in its socket, so the loop ends when the slowest has been read.
        for (auto& member : members) {
            // A missing notice ends the benchmark: main reports the exception and returns 1.
            if (!member->ReadLine(std::chrono::seconds(60))) throw std::runtime_error("a member missed the notice");
        }
        times.push_back(Milliseconds(sent));
    }
    std::printf("| %-44s | %10.2f | %d notices |\n", "new name, until every member has it", Median(times), online);
    server.Stop(SIGTERM);
}

}  // namespace

int main(int argc, char** argv) {
    int messages = 1000000;
    int members = 50000;
    int online = 10000;
    int runs = 5;
    unsigned workers = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::stoi(argv[i + 1]);
        if (option == "--messages") messages = value;
        if (option == "--members") members = value;
        if (option == "--online") online = value;
        if (option == "--runs") runs = value;
        if (option == "--workers") workers = static_cast<unsigned>(value);
    }
    // Every client connection is a descriptor of this process, so the soft limit is raised to the
    // hard one before any is opened. Processes started from here inherit the raised limit.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    std::printf("%u cores, %u workers, median of %d runs\n\n", std::thread::hardware_concurrency(), workers, runs);
    try {
        TempDir dir;
        // Each part uses a database of its own, so none sees the data of another. A count of 0
        // skips its part: --messages 0 leaves out the board.
        if (messages > 0) Board(dir.File("board.db"), messages, runs, workers);
        if (members > 0) BigGroup(dir.File("group.db"), members, runs, workers);
        if (online > 0) Fanout(dir.File("fanout.db"), online, runs, workers);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "plexaro-server-scale: %s\n", failure.what());
        return 1;
    }
    return 0;
}
