// A pushed role record never arrives before a reply that was read from an older state: the
// notice waits for the reply the connection has in flight. Raced many times. And a change made
// through one server instance reaches the connections of another on the same database.
#include <gtest/gtest.h>

#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

TEST(Notices, AFreshRoleRecordIsNeverOvertakenByAStaleReply) {
    World world;
    auto creator = world.SignIn("admin");
    auto other = world.SignIn("admin");  // another host of the same user
    const std::string role = R"({"Sender":"admin","Content":"GetUserRole"})" "\n";
    constexpr int kTrials = 200;
    constexpr int kInFlight = 8;
    int raced = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE(trial);
        std::string batch;
        for (int i = 0; i < kInFlight; ++i) batch += role;
        other->SendRaw(batch);
        Json create = Json::object();
        create["Sender"] = "admin";
        create["Content"] = "CreateGroup";
        create["GroupName"] = "竞速" + std::to_string(trial);
        create["GroupInfo"] = "";
        const Json done = Json::parse(creator->Request(create).back());
        ASSERT_EQ(done.value("Content", ""), "Done");
        const std::string group = done.value("GroupID", "");
        // One more asked after the change: the last record must have the group.
        other->SendRaw(role);
        // kInFlight + 1 replies, the pushed record and the "created" notice.
        std::vector<bool> hasGroup;
        bool created = false;
        while (hasGroup.size() < kInFlight + 2 || !created) {
            const Json frame = other->Read();
            if (frame.value("Content", "") == "GroupsChanged") {
                EXPECT_EQ(frame.value("GroupID", ""), group);
                created = true;
                continue;
            }
            ASSERT_EQ(frame.value("Content", ""), "GetUserRole") << frame.dump();
            hasGroup.push_back(frame.contains(group));
        }
        const auto first = std::find(hasGroup.begin(), hasGroup.end(), true);
        ASSERT_NE(first, hasGroup.end());
        EXPECT_TRUE(std::all_of(first, hasGroup.end(), [](bool has) { return has; }))
            << "a record without group " << group << " came after one with it";
        // The change came while replies were in flight (the case that matters).
        if (first != hasGroup.begin() && first + 2 < hasGroup.end()) ++raced;
    }
    // The race was run, not dodged: in many trials the change fell among the replies.
    EXPECT_GT(raced, kTrials / 10);
}

const char* const kPong = R"~({"Content":"Pong"})~";

// Two instances on one database and one bus: each one's changes reach the other's connections,
// the same notices and role records as its own would get, and no one else's.
TEST(Notices, AChangeThroughOneInstanceReachesTheConnectionsOfAnother) {
    LocalNoticeBus bus;
    WorldOptions options;
    options.bus = &bus;
    World world(options);
    Instance other(world, bus);
    auto lisi = world.SignIn("lisi");
    auto zhaoliuThere = other.SignIn("zhaoliu");
    auto zhangsanThere = other.SignIn("zhangsan");
    auto wangwuThere = other.SignIn("wangwu");
    EXPECT_EQ(lisi->Request(Json::parse(R"({"Sender":"lisi","Content":"UpdateGroupUser","UserID":"zhaoliu","groupID":"1","Action":"Add"})")),
              (Lines{R"({"Content":"GroupsChanged","GroupID":"1","Change":"members","UserID":"zhaoliu"})",
                     R"({"Content":"Done","Request":"UpdateGroupUser"})"}));
    EXPECT_EQ(zhaoliuThere->ReadLine(), R"({"Content":"GroupsChanged","GroupID":"1","Change":"members","UserID":"zhaoliu"})");
    EXPECT_EQ(zhangsanThere->ReadLine(), R"({"Content":"GroupsChanged","GroupID":"1","Change":"members","UserID":"zhaoliu"})");

    // The other way round, with a role record: the creator's other host is told on the first.
    auto admin = other.SignIn("admin");
    auto adminHere = world.SignIn("admin");
    EXPECT_EQ(admin->Request(Json::parse(R"({"Sender":"admin","Content":"CreateGroup","GroupName":"新产品讨论组","GroupInfo":""})")),
              (Lines{R"({"Content":"GroupsChanged","GroupID":"3","Change":"created"})",
                     R"({"Sender":"admin","Content":"GetUserRole","Super":"1","3":"1"})",
                     R"({"Content":"Done","Request":"CreateGroup","GroupID":"3"})"}));
    EXPECT_EQ(adminHere->ReadLine(), R"({"Content":"GroupsChanged","GroupID":"3","Change":"created"})");
    EXPECT_EQ(adminHere->ReadLine(), R"({"Sender":"admin","Content":"GetUserRole","Super":"1","3":"1"})");

    // A member the change does not concern heard nothing: the answer to its "Ping" comes first.
    wangwuThere->Send(Json::parse(R"({"Content":"Ping"})"));
    EXPECT_EQ(wangwuThere->ReadLine(), kPong);
    lisi->Send(Json::parse(R"({"Content":"Ping"})"));
    EXPECT_EQ(lisi->ReadLine(), kPong);
}

}  // namespace

namespace {

std::string Renamed(const std::string& name) {
    return R"({"Content":"GroupsChanged","GroupID":"1","Change":"renamed","GroupName":")" + name + R"("})";
}

Json Rename(const std::string& name) {
    Json frame = Json::parse(
        R"({"Sender":"zhangsan","Content":"SetGroupInfo","GroupID":"1","GroupMsg":"周五例会","GroupInfo":"研发中心的交流群"})");
    frame["GroupName"] = name;
    return frame;
}

}  // namespace

// A member that does not read while the group is renamed X, Y and back to X is told X once: a
// newer notice about the same thing (the group's name) takes the place of one still waiting to
// go out, so what it is told is the group's name as it is.
TEST(Notices, ANoticeWaitingToGoOutIsReplacedByANewerOneAboutTheSameThing) {
    World world;
    world.Change([&](StoreTx& tx) {
        const DeptId dept = tx.AddDepartment(std::nullopt, "集团总部");
        for (int i = 0; i < 20000; ++i) {
            tx.AddUser(NewUser{User{"user" + std::to_string(i), "员工" + std::to_string(i), false}, dept,
                               world.SecretHash()});
        }
    });
    auto owner = world.SignIn("zhangsan");
    auto member = world.SignIn("wangwu");
    member->LimitReceiveBuffer(65536);
    // Answers of about 0.9 MB each, more than the system's buffers hold: they wait to go out,
    // and so will the notices.
    constexpr int kAsks = 10;
    std::string asks;
    for (int i = 0; i < kAsks; ++i) asks += R"({"Content":"GetOrganization"})" "\n";
    member->SendRaw(asks);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (world.Load().waitingForReaders == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::yield();
    }
    for (const char* name : {"研发一群", "研发二群", "研发一群"}) {
        EXPECT_EQ(owner->Request(Rename(name)),
                  (Lines{Renamed(name), R"({"Content":"Done","Request":"SetGroupInfo"})"}));
    }
    member->Send(Json::parse(R"({"Content":"Ping"})"));
    Lines notices;
    int answers = 0;
    for (;;) {
        const auto line = member->ReadLine(60s);
        ASSERT_TRUE(line) << "after " << answers << " answers";
        if (*line == R"({"Content":"Pong"})") break;
        if (line->rfind(R"({"Content":"Organization",)", 0) == 0) {
            ++answers;
        } else {
            notices.push_back(*line);
        }
    }
    EXPECT_EQ(answers, kAsks);
    EXPECT_EQ(notices, (Lines{Renamed("研发一群")}));
}
