// Permissions as a table: (role in group 1, action) → done or the refusal code. A refusal
// changes nothing. Also: a "Sender" other than the signed-in account, and requests before a login.
#include <gtest/gtest.h>

#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

// The users of World by their place in group 1 (研发群).
const char* const kSuper = "admin";  // a superuser and not a member
// The tests sign in by these names, so the table's answers hold only while World gives each
// account this place in the group.
const char* const kOwner = "zhangsan";
const char* const kAdmin = "lisi";
const char* const kMember = "wangwu";
const char* const kOutsider = "zhaoliu";

// A marker of this table, not the "Done" of the protocol: it stands for any closing reply other
// than "Error", such as the result of a GetInfo.
const char* const kDone = "done";

// One request and the answer expected for each role: kDone or the exact "Code" of the refusal. The
// rows are filled by position, so the order of the fields must not change without the table.
struct ActionRow {
    const char* name;
    const char* request;  // "Sender" is added: the signed-in account
    const char* super;
    const char* owner;
    const char* admin;
    const char* member;
    const char* outsider;
};

// Requests keep the exact keys of the protocol, "Aciton" and both "groupID" and "GroupID"
// included, as they are sent as written. Where the ID is empty or "0", the group is found by
// "GroupName". DelGroupUser takes the sender out of the group, so its refusals depend on
// membership: the superuser is "not-member" and the owner gets "owner-stays". UpdateGroupUserDel
// names wangwu, so the member's cell shows that even removing oneself is forbidden by that route.
// Names become test names and must be unique, made of letters, digits or underscores.
const ActionRow kTable[] = {
    {"CreateGroup", R"({"Content":"CreateGroup","GroupName":"新群","GroupInfo":""})",
     kDone, "forbidden", "forbidden", "forbidden", "forbidden"},
    {"DelGroup", R"({"Content":"DelGroup","GroupID":"1"})",
     kDone, kDone, kDone, "forbidden", "forbidden"},
    {"DelGroupUser", R"({"Content":"DelGroupUser","GroupID":"1"})",
     "not-member", "owner-stays", kDone, kDone, "not-member"},
    {"GetInfo1001", R"({"Content":"GetInfo","groupID":"1","Aciton":"1001","GroupName":""})",
     kDone, kDone, kDone, kDone, "forbidden"},
    {"GetInfo1002", R"({"Content":"GetInfo","groupID":"1","Aciton":"1002","GroupName":""})",
     kDone, kDone, kDone, kDone, "forbidden"},
    {"GetInfo1003", R"({"Content":"GetInfo","groupID":"1","Aciton":"1003","GroupName":""})",
     kDone, kDone, kDone, kDone, "forbidden"},
    {"GetInfo2001", R"({"Content":"GetInfo","groupID":"0","Aciton":"2001","GroupName":"研发群"})",
     kDone, kDone, kDone, kDone, "forbidden"},
    {"GetInfo2003", R"({"Content":"GetInfo","groupID":"0","Aciton":"2003","GroupName":"研发群"})",
     kDone, kDone, kDone, kDone, "forbidden"},
    {"SetGroupInfo", R"({"Content":"SetGroupInfo","GroupID":"1","GroupName":"研发群","GroupMsg":"新公告","GroupInfo":""})",
     kDone, kDone, kDone, "forbidden", "forbidden"},
    {"SetShareInfo",
     R"({"Content":"SetShareInfo","GroupID":"1","GroupName":"","ShareSize":"1","UsedSize":"0","SpaceLeft":"1","FileSize":"1","LimitType":""})",
     kDone, kDone, kDone, "forbidden", "forbidden"},
    {"UpdateGroupUserAdd", R"({"Content":"UpdateGroupUser","UserID":"zhaoliu","groupID":"1","Action":"Add"})",
     kDone, kDone, kDone, "forbidden", "forbidden"},
    {"UpdateGroupUserDel", R"({"Content":"UpdateGroupUser","UserID":"wangwu","groupID":"1","Action":"Del"})",
     kDone, kDone, kDone, "forbidden", "forbidden"},
    {"AddShareMsg",
     R"({"Content":"AddShareMsg","GroupID":"","GroupName":"研发群","MsgTitle":"标题","MsgContent":"","MsgMemo":"","ID":""})",
     kDone, kDone, kDone, "forbidden", "forbidden"},
    {"AddShareMsgChange",
     R"({"Content":"AddShareMsg","GroupID":"","GroupName":"研发群","MsgTitle":"标题","MsgContent":"","MsgMemo":"","ID":"1"})",
     kDone, kDone, kDone, "forbidden", "forbidden"},
    {"DelShareMsg", R"({"Content":"DelShareMsg","GroupID":"","GroupName":"研发群","ID":"1"})",
     kDone, kDone, kDone, "forbidden", "forbidden"},
    {"SelectShareMsg",
     R"({"Content":"SelectShareMsg","GroupID":"","GroupName":"研发群","MsgTitle":"","MsgContent":"","UserName":"","StartTime":"","EndTime":""})",
     kDone, kDone, kDone, kDone, "forbidden"},
};

// The dispatcher judges a request by the permission table when its route names an action: every
// such route has a row above (a request of its "Content" that names the group by the route's
// key), and a route that names a group is judged.
TEST(PermissionTable, EveryJudgedRouteHasARow) {
    for (const RouteFacts& route : Routes()) {
        SCOPED_TRACE(std::string(route.content));
        if (!route.groupKey.empty()) {
            // Catches a new route that takes a group but was given no action, which would
            // otherwise go unjudged.
            EXPECT_TRUE(route.action) << "a group-scoped route the table does not judge";
        }
        // Routes without an action are not judged by role and need no row.
        if (!route.action) continue;
        const bool hasRow = std::any_of(std::begin(kTable), std::end(kTable), [&](const ActionRow& row) {
            const Json request = Json::parse(row.request);
            // Matching "Content" alone is not enough: if one content has two routes with different
            // group keys, each needs a row that uses its own key.
            return request["Content"] == std::string(route.content) &&
                   (route.groupKey.empty() || request.contains(std::string(route.groupKey)));
        });
        EXPECT_TRUE(hasRow) << "no row of the permission test table";
    }
}

// One field of the table as a test of its own: a request, the account that sends it and the answer
// expected.
struct Cell {
    const char* action;
    const char* request;
    const char* account;
    const char* expected;
};

void PrintTo(const ActionRow& row, std::ostream* out) { *out << row.name; }
// Makes a failure read like "DelGroup by wangwu".
void PrintTo(const Cell& cell, std::ostream* out) { *out << cell.action << " by " << cell.account; }

// Turns each row into five cells, pairing every role's account with its own column; the 16 rows
// give 80 tests. A new role needs a field in ActionRow and a line here, or its column is never
// tested.
std::vector<Cell> Cells() {
    std::vector<Cell> cells;
    for (const ActionRow& row : kTable) {
        cells.push_back({row.name, row.request, kSuper, row.super});
        cells.push_back({row.name, row.request, kOwner, row.owner});
        cells.push_back({row.name, row.request, kAdmin, row.admin});
        cells.push_back({row.name, row.request, kMember, row.member});
        cells.push_back({row.name, row.request, kOutsider, row.outsider});
    }
    return cells;
}

// Builds the frame to send from a row's request and the sender chosen by the test. The request's
// entries are copied after "Sender", so one that had its own would replace the argument; the
// table's rows have none.
Json WithSender(const char* request, const std::string& sender) {
    const Json body = Json::parse(request);
    Json frame = Json::object();
    frame["Sender"] = sender;
    for (const auto& [key, value] : body.items()) frame[key] = value;
    return frame;
}

class Permissions : public ::testing::TestWithParam<Cell> {};

// Each cell gets a fresh World, so a group deleted in one cannot affect the next. The state is
// taken before signing in, so a refusal passes only if neither the sign-in nor the request changes
// what Everything returns.
TEST_P(Permissions, DoneOrRefused) {
    const Cell& cell = GetParam();
    World world;
    const Lines before = world.Everything();
    auto client = world.SignIn(cell.account);
    // Only the last frame is the answer; notices of the change may come before it.
    const Json closing = Json::parse(client->Request(WithSender(cell.request, cell.account)).back());
    // Compared as a std::string, since == on two char pointers would compare addresses.
    if (std::string(cell.expected) == kDone) {
        EXPECT_NE(closing["Content"], "Error") << closing.dump();
    } else {
        EXPECT_EQ(closing["Content"], "Error");
        EXPECT_EQ(closing["Code"], cell.expected);
        // The refusal must name the request it answers, so a client can tell which one failed.
        EXPECT_EQ(closing["Request"], Json::parse(cell.request)["Content"]);
        EXPECT_EQ(world.Everything(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Permissions, ::testing::ValuesIn(Cells()), [](const auto& info) {
    // Gives names like "DelGroup_lisi", with the account and not the role, unique because each
    // action meets an account once.
    return std::string(info.param.action) + "_" + info.param.account;
});

class Spoofing : public ::testing::TestWithParam<ActionRow> {};

// Every module request naming another account as "Sender" is refused, logged, and changes
// nothing, even when the account named could do it.
TEST_P(Spoofing, AnotherSenderIsRefusedAndLogged) {
    const ActionRow& row = GetParam();
    World world;
    const Lines before = world.Everything();
    // The member is signed in while "Sender" names the superuser. For CreateGroup the table has
    // "forbidden" for the first and done for the second; getting "sender-mismatch" shows that the
    // sender is compared before any permission is looked at.
    auto client = world.SignIn(kMember);
    const Json request = WithSender(row.request, kSuper);
    EXPECT_EQ(client->Request(request),
              (Lines{"{\"Content\":\"Error\",\"Request\":\"" + request["Content"].get<std::string>() +
                     "\",\"Code\":\"sender-mismatch\",\"Message\":\"\\\"Sender\\\" is not the signed-in account\"}"}));
    EXPECT_EQ(world.Everything(), before);
    // The account signed in comes first and the one claimed stands in the brackets, so the log
    // shows who really sent it. The space at the end makes the code match as a whole word.
    const std::string expected = "wangwu " + request["Content"].get<std::string>() + " sender-mismatch ";
    EXPECT_TRUE(world.WaitForLog(expected));
    const Lines log = world.LogLines();
    // Both parts must be on the same line; two separate searches could be met by different lines.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
        return line.find(expected) != std::string::npos && line.find("(Sender admin)") != std::string::npos;
    })) << expected;
}

// The owner may delete this group, so only the missing entry can be the cause of the refusal, and
// both groups must still be there.
TEST(Spoofing, AMissingSenderIsRefused) {
    World world;
    auto client = world.SignIn(kOwner);
    EXPECT_EQ(client->Request(Json::parse(R"({"Content":"DelGroup","GroupID":"1"})")),
              (Lines{R"({"Content":"Error","Request":"DelGroup","Code":"missing-entry","Message":"the request has no \"Sender\""})"}));
    EXPECT_EQ(world.Read(GroupNames), (Lines{"1|研发群", "2|读书会"}));
}

// The prefix names this suite "Actions/Spoofing", which keeps it apart from the plain "Spoofing"
// suite of the TEST above.
INSTANTIATE_TEST_SUITE_P(Actions, Spoofing, ::testing::ValuesIn(kTable),
                         [](const auto& info) { return std::string(info.param.name); });

class BeforeLogin : public ::testing::TestWithParam<ActionRow> {};

// Uses a bare Client that never signs in. Naming the superuser as "Sender" must not help: the
// answer is "not-signed-in" for every row, whatever the table allows, and nothing changes.
TEST_P(BeforeLogin, IsRefused) {
    const ActionRow& row = GetParam();
    World world;
    const Lines before = world.Everything();
    Client client(world.Port());
    const Json request = WithSender(row.request, kSuper);
    EXPECT_EQ(client.Request(request),
              (Lines{"{\"Content\":\"Error\",\"Request\":\"" + request["Content"].get<std::string>() +
                     "\",\"Code\":\"not-signed-in\",\"Message\":\"sign in first (\\\"Login\\\")\"}"}));
    EXPECT_EQ(world.Everything(), before);
}

INSTANTIATE_TEST_SUITE_P(Actions, BeforeLogin, ::testing::ValuesIn(kTable),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BeforeLogin, HostRequestsAreRefusedButPingIsAnswered) {
    World world;
    Client client(world.Port());
    for (const char* content : {"GetUserRole", "GetMyGroups", "GetOrganization", "FindUser"}) {
        Json request = Json::object();
        request["Content"] = content;
        // Sent with all four, so that the same request can be built for each content.
        request["Account"] = "lisi";
        EXPECT_EQ(Json::parse(client.Request(request).back())["Code"], "not-signed-in") << content;
    }
    // Asked on the same connection, which shows that four refusals have not closed it.
    EXPECT_EQ(client.Request(Json::parse(R"({"Content":"Ping"})")), (Lines{R"({"Content":"Pong"})"}));
}

}  // namespace
