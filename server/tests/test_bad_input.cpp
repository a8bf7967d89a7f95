// Bad input: each kind gets its error frame, and the connection, the other connections and the
// server stay usable.
#include <signal.h>

#include <gtest/gtest.h>

#include "Program.h"
#include "Texts.h"
#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

Lines NoticeOfGroupOne(StoreTx& tx) {
    const std::optional<Group> group = tx.GroupById(1);
    return group ? Lines{group->notice} : Lines{};
}

struct BadFrame {
    const char* name;
    std::string bytes;  // sent as they are, line feed included
    const char* reply;
};

void PrintTo(const BadFrame& c, std::ostream* out) { *out << c.name; }

const char* const kNotJson = R"~({"Content":"Error","Request":"","Code":"bad-frame","Message":"the frame is not JSON text (or not UTF-8)"})~";
const char* const kNotObject = R"~({"Content":"Error","Request":"","Code":"bad-frame","Message":"the frame is not a JSON object"})~";
const char* const kNotDataObject =
    R"~({"Content":"Error","Request":"","Code":"bad-frame","Message":"the frame holds a value other than texts, 32-bit integers, objects and arrays of objects"})~";

// {"Content":"Ping","k0":"","k1":"",…}: entries keys in one object.
std::string ManyKeys(int keys) {
    std::string frame = R"~({"Content":"Ping")~";
    for (int i = 0; i < keys - 1; ++i) frame += ",\"k" + std::to_string(i) + "\":\"\"";
    return frame + "}\n";
}

// {"Content":"Ping","List":[{},{},…]}: 3 + objects values.
std::string ManyObjects(int objects) {
    std::string frame = R"~({"Content":"Ping","List":[)~";
    for (int i = 0; i < objects; ++i) frame += i ? ",{}" : "{}";
    return frame + "]}\n";
}

const BadFrame kBadFrames[] = {
    {"MalformedJson", "{\"Content\":\"GetUserRole\",\n", kNotJson},
    {"NotJsonAtAll", "hello\n", kNotJson},
    {"TruncatedUtf8", "{\"Content\":\"\xE7\xA0\"}\n", kNotJson},
    {"Array", "[{\"Content\":\"Ping\"}]\n", kNotObject},
    {"Text", "\"Ping\"\n", kNotObject},
    {"Boolean", R"~({"Content":"Ping","Flag":true})~" "\n", kNotDataObject},
    {"Null", R"~({"Content":"Ping","Value":null})~" "\n", kNotDataObject},
    {"Fraction", R"~({"Content":"Ping","Value":1.5})~" "\n", kNotDataObject},
    {"BeyondThirtyTwoBits", R"~({"Content":"Ping","Value":4294967296})~" "\n", kNotDataObject},
    {"ArrayOfTexts", R"~({"Content":"Ping","List":["a","b"]})~" "\n", kNotDataObject},
    {"NestedBoolean", R"~({"Content":"Ping","Data":{"List":[{"x":false}]}})~" "\n", kNotDataObject},
    {"TooDeep", std::string(40, '[') + std::string(40, ']') + "\n",
     R"~({"Content":"Error","Request":"","Code":"bad-frame","Message":"the frame is nested too deeply"})~"},
    {"TooManyEntries", ManyKeys(1001),
     R"~({"Content":"Error","Request":"","Code":"bad-frame","Message":"an object of the frame has more than 1000 entries"})~"},
    {"TooManyValues", ManyObjects(9998),
     R"~({"Content":"Error","Request":"","Code":"bad-frame","Message":"the frame holds more than 10000 values"})~"},
    // The limits come before the rest: a frame over one is refused without being read to its end.
    {"TooManyEntriesAndNotJson", ManyKeys(1001).substr(0, 20000) + "\n",
     R"~({"Content":"Error","Request":"","Code":"bad-frame","Message":"an object of the frame has more than 1000 entries"})~"},
    {"NoContent", R"~({"Sender":"wangwu"})~" "\n",
     R"~({"Content":"Error","Request":"","Code":"missing-entry","Message":"the frame has no \"Content\""})~"},
    {"ContentIsANumber", R"~({"Content":1001})~" "\n",
     R"~({"Content":"Error","Request":"","Code":"bad-entry","Message":"\"Content\" must be a text"})~"},
    {"UnknownContent", R"~({"Sender":"wangwu","Content":"getuserrole"})~" "\n",
     R"~({"Content":"Error","Request":"getuserrole","Code":"unknown-request","Message":"no request is called \"getuserrole\""})~"},
    {"MissingKey", R"~({"Sender":"wangwu","Content":"GetInfo","groupID":"1","GroupName":""})~" "\n",
     R"~({"Content":"Error","Request":"GetInfo","Code":"missing-entry","Message":"the request has no \"Aciton\""})~"},
    {"NumberWhereATextBelongs", R"~({"Sender":"wangwu","Content":"GetInfo","groupID":1,"Aciton":"1001","GroupName":""})~" "\n",
     R"~({"Content":"Error","Request":"GetInfo","Code":"bad-entry","Message":"\"groupID\" must be a text"})~"},
    {"SenderIsANumber", R"~({"Sender":7,"Content":"GetUserRole"})~" "\n",
     R"~({"Content":"Error","Request":"GetUserRole","Code":"bad-entry","Message":"\"Sender\" must be a text"})~"},
    {"GroupIdNotDecimal", R"~({"Sender":"wangwu","Content":"GetInfo","groupID":"1x","Aciton":"1001","GroupName":""})~" "\n",
     R"~({"Content":"Error","Request":"GetInfo","Code":"bad-entry","Message":"\"groupID\" must be a decimal number"})~"},
    {"NoGroupNamed", R"~({"Sender":"wangwu","Content":"GetInfo","groupID":"0","Aciton":"2001","GroupName":""})~" "\n",
     R"~({"Content":"Error","Request":"GetInfo","Code":"bad-entry","Message":"the request names no group (\"groupID\", \"GroupName\")"})~"},
};

class BadFrames : public ::testing::TestWithParam<BadFrame> {};

TEST_P(BadFrames, GetTheirErrorAndTheConnectionStaysUsable) {
    World world;
    auto client = world.SignIn("wangwu");
    const Lines before = world.Everything();
    client->SendRaw(GetParam().bytes);
    EXPECT_EQ(client->ReadLine(), GetParam().reply);
    EXPECT_EQ(client->Request(Json::parse(R"~({"Sender":"wangwu","Content":"GetUserRole"})~")),
              (Lines{R"~({"Sender":"wangwu","Content":"GetUserRole","Super":"0"})~"}));
    EXPECT_EQ(world.Everything(), before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BadFrames, ::testing::ValuesIn(kBadFrames),
                         [](const auto& info) { return std::string(info.param.name); });

// The most a frame may hold is taken, and quickly: its keys are looked up, not searched.
TEST(BadInput, FramesAtTheEntryAndValueLimitsAreTaken) {
    World world;
    auto client = world.SignIn("wangwu");
    for (const std::string& frame : {ManyKeys(1000), ManyObjects(9997)}) {
        SCOPED_TRACE(frame.substr(0, 40));
        client->SendRaw(frame);
        EXPECT_EQ(client->ReadLine(), R"~({"Content":"Pong"})~");
    }
}

TEST(BadInput, AFrameOverTheLimitIsSkippedUpToItsLineFeed) {
    World world;
    auto client = world.SignIn("wangwu");
    auto other = world.SignIn("lisi");
    // 1 MiB is the limit; this frame is one byte over it, and sent in pieces.
    const std::string big = R"~({"Sender":"wangwu","Content":"SetGroupInfo","GroupMsg":")~" +
                            std::string(1024 * 1024 - 57, 'x') + "\"}";
    ASSERT_EQ(big.size(), 1024u * 1024u + 1u);
    client->SendRaw(big.substr(0, 300000));
    client->SendRaw(big.substr(300000) + "\n" + R"~({"Content":"Ping"})~" + "\n");
    EXPECT_EQ(client->ReadLine(),
              R"~({"Content":"Error","Request":"","Code":"too-large","Message":"the frame is larger than 1048576 bytes and was skipped"})~");
    EXPECT_EQ(client->ReadLine(), R"~({"Content":"Pong"})~");
    EXPECT_EQ(other->Request(Json::parse(R"~({"Content":"Ping"})~")), (Lines{R"~({"Content":"Pong"})~"}));
    EXPECT_EQ(world.Read(NoticeOfGroupOne), (Lines{"周五例会"}));
}

// The frame is filled up by an entry the request does not use (extra entries are ignored): no
// text of a request may be near 1 MiB long.
TEST(BadInput, AFrameAtTheLimitIsTaken) {
    World world;
    auto client = world.SignIn("zhangsan");
    const std::string head = R"~({"Sender":"zhangsan","Content":"SetGroupInfo","GroupID":"1","GroupName":"研发群","GroupInfo":"","GroupMsg":"大","Padding":")~";
    const std::string frame = head + std::string(1024 * 1024 - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(frame.size(), 1024u * 1024u);
    client->SendRaw(frame + "\n");
    EXPECT_EQ(client->ReadReply("SetGroupInfo"), (Lines{R"~({"Content":"Done","Request":"SetGroupInfo"})~"}));
    EXPECT_EQ(world.Read(NoticeOfGroupOne), (Lines{"大"}));
}

// Chinese texts as long as their limits (8,192 characters for a notice and a description,
// 65,536 for a board message) come back exactly as sent.
TEST(BadInput, LongChineseTextsRoundTrip) {
    World world;
    auto client = world.SignIn("zhangsan");
    const std::string pattern = "群公告：周五例会，请准时参加。\t\"引号\"\\反斜杠\n";  // 25 characters
    const auto text = [&](std::size_t characters) {
        std::string made;
        for (std::size_t i = 0; i + 25 < characters; ++i) made += "汉";
        return made + pattern;
    };
    const std::string notice = text(8192);
    const std::string description = text(8190);
    const std::string longText = text(65536);

    Json set = Json::object();
    set["Sender"] = "zhangsan";
    set["Content"] = "SetGroupInfo";
    set["GroupID"] = "1";
    set["GroupName"] = "研发群";
    set["GroupMsg"] = notice;
    set["GroupInfo"] = "描述" + description;
    EXPECT_EQ(client->Request(set), (Lines{R"~({"Content":"Done","Request":"SetGroupInfo"})~"}));

    const Json info = Json::parse(
        client->Request(Json::parse(R"~({"Sender":"zhangsan","Content":"GetInfo","groupID":"1","Aciton":"1001","GroupName":""})~"))
            .back());
    EXPECT_EQ(info["GroupMsg"], notice);
    EXPECT_EQ(info["GroupInfo"], "描述" + description);
    EXPECT_EQ(world.Read([](StoreTx& tx) {
        const Group group = tx.GroupById(1).value();
        return Lines{Row(CharacterCount(group.notice), CharacterCount(group.description))};
    }),
              (Lines{"8192|8192"}));

    Json add = Json::object();
    add["Sender"] = "zhangsan";
    add["Content"] = "AddShareMsg";
    add["GroupID"] = "";
    add["GroupName"] = "研发群";
    add["MsgTitle"] = "长消息";
    add["MsgContent"] = longText;
    add["MsgMemo"] = "备注";
    add["ID"] = "";
    const Lines rows = client->Request(add);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(Json::parse(rows[0])["Data"]["Msg_Content"], longText);
    EXPECT_EQ(world.Read([](StoreTx& tx) {
        const std::optional<BoardMessage> message = tx.Message(1, 3);
        return message ? Lines{std::to_string(CharacterCount(message->content))} : Lines{};
    }),
              (Lines{"65536"}));
}

TEST(BadInput, AConnectionOverTheLimitIsTurnedAway) {
    ServerOptions options;
    options.maxConnections = 2;
    World world(options);
    auto first = world.SignIn("wangwu");
    auto second = world.SignIn("lisi");
    Client third(world.Port());
    EXPECT_EQ(third.ReadLine(),
              R"~({"Content":"Error","Request":"","Code":"busy","Message":"the server has as many connections as it takes"})~");
    EXPECT_TRUE(third.WaitClosed());
    EXPECT_EQ(first->Request(Json::parse(R"~({"Content":"Ping"})~")), (Lines{R"~({"Content":"Pong"})~"}));
    second.reset();
    // The freed place is taken again (the server notices the close before or while we retry).
    std::unique_ptr<Client> fourth;
    for (int attempt = 0; attempt < 100 && !fourth; ++attempt) {
        auto candidate = std::make_unique<Client>(world.Port());
        candidate->Send(Json::parse(R"~({"Content":"Ping"})~"));
        if (candidate->ReadLine() == R"~({"Content":"Pong"})~") fourth = std::move(candidate);
    }
    EXPECT_TRUE(fourth);
}

TEST(BadInput, AnIdleConnectionIsClosed) {
    ServerOptions options;
    options.idleTimeout = std::chrono::milliseconds(300);
    World world(options);
    auto idle = world.SignIn("wangwu");
    EXPECT_EQ(idle->ReadLine(5s),
              R"~({"Content":"Error","Request":"","Code":"idle-timeout","Message":"the connection was idle too long and is closed"})~");
    EXPECT_TRUE(idle->WaitClosed());
    EXPECT_NO_THROW(world.SignIn("wangwu"));
}

// A peer that asks for more than the system buffers and then neither reads nor sends: its
// answers cannot all go out, and it is closed all the same, freeing its place.
TEST(BadInput, AnIdleConnectionThatReadsNothingIsClosed) {
    ServerOptions options;
    options.maxConnections = 1;
    options.idleTimeout = std::chrono::milliseconds(300);
    World world(options);
    // Twelve messages of 65,536 characters (each about 200 KB as a row): a board page is 2 MiB.
    world.Change([](StoreTx& tx) {
        std::string content;
        for (int i = 0; i < 65536; ++i) content += "汉";
        for (int i = 1; i <= 12; ++i) {
            tx.AddMessage(1, BoardMessage{0, "big " + std::to_string(i), content, "", "zhangsan",
                                          Timestamp(std::chrono::seconds(1741000000 + i))});
        }
    });
    auto stuck = world.SignIn("zhangsan");
    stuck->LimitReceiveBuffer(4096);
    // About 30 MB of answers, more than the two ends buffer, less than the server queues.
    // All at once: the server takes only the first few while their answers do not go out, and a
    // sender stalled between its requests could find the connection closed already.
    std::string asks;
    for (int i = 0; i < 14; ++i) {
        asks += R"~({"Sender":"zhangsan","Content":"GetInfo","groupID":"1","Aciton":"2003","GroupName":""})~" "\n";
    }
    stuck->SendRaw(asks);
    // The one place is free again once the server has let the stuck connection go.
    bool served = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!served && std::chrono::steady_clock::now() < deadline) {
        Client candidate(world.Port());
        candidate.Send(Json::parse(R"~({"Content":"Ping"})~"));
        served = candidate.ReadLine() == R"~({"Content":"Pong"})~";
    }
    EXPECT_TRUE(served);
}

// More connections than the process has file descriptors for: accepting fails until some are
// closed, and each failure is tried again after a pause, not at once over and over (which
// wrote a log line each time, hundreds of thousands a second).
// Every accepted socket counts against the descriptors, and those kept for the database and
// the log stay free: past the share left for connections a newcomer is closed at once, so
// accepting never runs out (a failed accept would be retried after a pause, not in a tight loop).
TEST(BadInput, RunningOutOfFileDescriptorsIsWaitedOut) {
    TempDir dir;
    // The program needs about 20 of its own; the hard limit too, or it would raise the soft one.
    Program server({"--db", dir.File("groups.db"), "--listen", "127.0.0.1:0", "--pwhash-cost", "min",
                    "--max-connections", "1000", "--event-loops", "1"},
                   "", {}, OpenFiles{90, 90});
    const std::uint16_t port = server.WaitListening();
    {
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 120; ++i) clients.push_back(std::make_unique<Client>(port));
        clients.front()->Send(Json::parse(R"~({"Content":"Ping"})~"));
        EXPECT_EQ(clients.front()->ReadLine(), R"~({"Content":"Pong"})~");
        EXPECT_TRUE(clients.back()->WaitClosed());
    }
    // Once the server has seen them go (their closes reach it a moment later), a newcomer is served.
    bool served = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!served && std::chrono::steady_clock::now() < deadline) {
        Client after(port);
        after.Send(Json::parse(R"~({"Content":"Ping"})~"));
        served = after.ReadLine() == R"~({"Content":"Pong"})~";
    }
    EXPECT_TRUE(served);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    const Lines log = server.ErrorLines();
    const auto failures = std::count_if(log.begin(), log.end(), [](const std::string& line) {
        return line.find("accept failed") != std::string::npos;
    });
    EXPECT_EQ(failures, 0);
}

TEST(BadInput, AClientThatLeavesMidRequestDisturbsNobody) {
    World world;
    {
        Client leaving(world.Port());
        leaving.Login("zhangsan", "secret");
        leaving.SendRaw(R"~({"Sender":"zhangsan","Content":"GetInfo","groupID":"0","Aciton":"2003","GroupName":"研发群"})~" "\n"
                        R"~({"Sender":"zhangsan","Content":"Set)~");
    }
    auto other = world.SignIn("lisi");
    EXPECT_EQ(other->Request(Json::parse(R"~({"Sender":"lisi","Content":"GetUserRole"})~")),
              (Lines{R"~({"Sender":"lisi","Content":"GetUserRole","Super":"0","1":"1"})~"}));
}

TEST(BadInput, CarriageReturnsAndBlankLinesAreTolerated) {
    World world;
    Client client(world.Port());
    client.SendRaw("\n  \r\n{\"Content\":\"Ping\"}\r\n");
    EXPECT_EQ(client.ReadLine(), R"~({"Content":"Pong"})~");
}

}  // namespace
