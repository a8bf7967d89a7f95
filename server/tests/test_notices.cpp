// A pushed role record never arrives before a reply that was read from an older state: the
// notice waits for the reply the connection has in flight. Raced many times.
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

}  // namespace
