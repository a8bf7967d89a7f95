// The audit trail: what each change a host makes that an administrator asks about records (and
// that a refused request records nothing), failed and locked sign-ins, what each administration
// command records, the trail read with its filters and as CSV, and records older than the time
// kept let go.
#include <gtest/gtest.h>

#include "AdminWorld.h"
#include "AuditRetention.h"
#include "Clock.h"
#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

// Every record: actor|origin|action|group|subject|detail.
Lines Trail(World& world, const AuditQuery& query = {}) {
    // Each record becomes one text line, so a test compares the whole trail, order included, with
    // a list of lines. The time is left out of the line and is checked separately where it
    // matters.
    return world.Read([&](StoreTx& tx) {
        Lines lines;
        // The default query sets no filter, so a record that a test did not expect shows up as an
        // extra line and fails it.
        tx.AuditTrail(query, [&](const AuditRecord& r) {
            // A record without a group gets an empty field, which shows as two bars in a row in
            // the expected lines. That keeps it distinct from a group whose number is 0.
            lines.push_back(Row(r.actor, r.origin, r.action, r.group ? std::to_string(*r.group) : "", r.subject,
                                r.detail));
            return true;
        });
        return lines;
    });
}

// One request and the exact trail it must leave. An empty list of records means that the request
// must leave no trace. The first field becomes the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct HostCase {
    const char* what;
    const char* account;
    const char* frame;
    Lines records;
};

class HostChanges : public ::testing::TestWithParam<HostCase> {};

// Each case gets a fresh world, so the ids in the expected lines depend on the seeded data alone.
// The sign-in that comes first must leave no record itself, or it would appear ahead of the
// expected ones.
TEST_P(HostChanges, RecordWhoWhenWhereAndWhat) {
    const HostCase& c = GetParam();
    World world;
    auto client = world.SignIn(c.account);
    // The reply is not looked at. Whether the request was carried out or refused is judged by the
    // trail.
    client->Request(Json::parse(c.frame));
    EXPECT_EQ(Trail(world), c.records);
    // At the server's clock.
    const Lines times = world.Read([](StoreTx& tx) {
        Lines lines;
        tx.AuditTrail({}, [&](const AuditRecord& r) {
            // The time is turned into words so that the comparison below checks every record at
            // once and a failure shows which record is off.
            lines.push_back(r.at == *ParseLocalTime("2025-03-14 09:30:00") ? "the request's time" : "another");
            return true;
        });
        return lines;
    });
    // Parentheses matter here: they build as many copies of the text as there are expected
    // records. For a case with no records this is an empty list, equal to the empty trail.
    EXPECT_EQ(times, Lines(c.records.size(), "the request's time"));
}

// The created group is number 3 because the seeded world already has 1 and 2. NoticeChangedOnly
// sends the group's present name, so no rename is recorded although the notice changes.
// RefusedChangesNothing sends the frame of MemberAdded from another account. In MemberLeft the
// actor is also the subject, while a deleted message is recorded under lisi, not under zhangsan
// who deleted it.
INSTANTIATE_TEST_SUITE_P(
    Audit, HostChanges,
    ::testing::Values(
        HostCase{"GroupCreated", "admin", R"({"Sender":"admin","Content":"CreateGroup","GroupName":"新群","GroupInfo":""})",
                 {"admin|127.0.0.1|group-created|3||新群"}},
        HostCase{"GroupDissolved", "zhaoliu", R"({"Sender":"zhaoliu","Content":"DelGroup","GroupID":"2"})",
                 {"zhaoliu|127.0.0.1|group-dissolved|2||读书会"}},
        HostCase{"GroupRenamed", "lisi",
                 R"({"Sender":"lisi","Content":"SetGroupInfo","GroupID":"1","GroupName":"研发交流群","GroupMsg":"","GroupInfo":""})",
                 {"lisi|127.0.0.1|group-renamed|1||研发群 -> 研发交流群"}},
        HostCase{"NoticeChangedOnly", "lisi",
                 R"({"Sender":"lisi","Content":"SetGroupInfo","GroupID":"1","GroupName":"研发群","GroupMsg":"新公告","GroupInfo":""})",
                 {}},
        HostCase{"MemberAdded", "zhangsan",
                 R"({"Sender":"zhangsan","Content":"UpdateGroupUser","UserID":"zhaoliu","groupID":"1","Action":"Add"})",
                 {"zhangsan|127.0.0.1|member-added|1|zhaoliu|研发群"}},
        HostCase{"MemberRemoved", "lisi",
                 R"({"Sender":"lisi","Content":"UpdateGroupUser","UserID":"wangwu","groupID":"1","Action":"Del"})",
                 {"lisi|127.0.0.1|member-removed|1|wangwu|研发群"}},
        HostCase{"MemberLeft", "wangwu", R"({"Sender":"wangwu","Content":"DelGroupUser","GroupID":"2"})",
                 {"wangwu|127.0.0.1|member-left|2|wangwu|读书会"}},
        HostCase{"MessageDeleted", "zhangsan",
                 R"({"Sender":"zhangsan","Content":"DelShareMsg","GroupID":"1","GroupName":"","ID":"2"})",
                 {"zhangsan|127.0.0.1|message-deleted|1|lisi|message 2 of 研发群: 维护通知"}},
        HostCase{"RefusedChangesNothing", "wangwu",
                 R"({"Sender":"wangwu","Content":"UpdateGroupUser","UserID":"zhaoliu","groupID":"1","Action":"Add"})",
                 {}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Audit, FailedSignInsAndTheLocksTheyCauseAreRecorded) {
    WorldOptions options;
    // These limits let three attempts reach both locks: the second failure locks, and the zero
    // wait lets the attempts follow each other without a pause.
    options.service.throttle.freeFailures = 1;
    options.service.throttle.firstWait = std::chrono::milliseconds(0);
    options.service.throttle.lockFailures = 2;
    World world(options);
    // The address locks at its second failure, the account at its second (from another address).
    for (const auto& [account, from] : {std::pair{"nobody", "127.0.0.1"}, std::pair{"lisi", "127.0.0.1"},
                                        std::pair{"lisi", "127.0.0.2"}}) {
        ClientOptions source = DefaultClientOptions();
        source.sourceAddress = from;
        Client client(world.Port(), source);
        Json login = Json::object();
        login["Content"] = "Login";
        login["Account"] = account;
        login["Password"] = "wrong";
        // The attempt that causes a lock is still answered as a plain failed login. A reply
        // without a code reads as an empty text, so an accepted login fails the check instead of
        // throwing.
        EXPECT_EQ(Json::parse(client.Request(login).back()).value("Code", ""), "login-failed");
    }
    EXPECT_EQ(Trail(world), (Lines{"nobody|127.0.0.1|sign-in-refused||nobody|unknown or disabled account",
                                   "lisi|127.0.0.1|sign-in-locked||127.0.0.1|the address is locked",
                                   "lisi|127.0.0.1|sign-in-refused||lisi|wrong password",
                                   "lisi|127.0.0.2|sign-in-refused||lisi|wrong password",
                                   "lisi|127.0.0.2|sign-in-locked||lisi|the account is locked"}));
}

// The words are the command line, one argument each, and the records are the complete trail
// expected after it.
struct CommandCase {
    const char* what;
    std::vector<std::string> words;
    Lines records;
};

class Commands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(Commands, RecordWhatTheyChanged) {
    const CommandCase& c = GetParam();
    AdminWorld world;
    // Every command is given the same input, whether or not it reads a password.
    const Ran ran = world.Run(c.words, "new password\n");
    // Status 2, which the trail test below gets for an impossible date, would mean the command
    // line was not understood. A lower status lets the Refused case through, whose point is its
    // empty trail.
    EXPECT_LT(ran.status, 2) << ran.err;
    EXPECT_EQ(Trail(world.Get()), c.records);
}

// Disabling a person leaves several records, in order: the membership removed, the ownership
// passed, then the person disabled. Group 1 goes to lisi, while group 2 is left without an owner
// and its subject is empty. Departments are named by id in the subject, with the group empty. A
// password change records no detail, so the password does not reach the trail.
INSTANTIATE_TEST_SUITE_P(
    Audit, Commands,
    ::testing::Values(
        CommandCase{"DepartmentAdded", {"dept", "add", "质量部", "--parent", "1"},
                    {"tester|test|department-added||4|研发中心/质量部"}},
        CommandCase{"DepartmentRenamed", {"dept", "rename", "2", "测试二部"},
                    {"tester|test|department-renamed||2|研发中心/测试部 -> 测试二部"}},
        CommandCase{"DepartmentMoved", {"dept", "move", "2", "--parent", "3"},
                    {"tester|test|department-moved||2|研发中心/测试部 -> 行政部/测试部"}},
        CommandCase{"PersonAdded", {"user", "add", "qianqi", "--name", "钱七", "--dept", "1"},
                    {"tester|test|person-added||qianqi|钱七"}},
        CommandCase{"PersonDisabled", {"user", "disable", "zhaoliu"},
                    {"tester|test|member-removed|2|zhaoliu|读书会",
                     "tester|test|owner-passed|2||读书会: no owner (no administrator)",
                     "tester|test|person-disabled||zhaoliu|赵六"}},
        CommandCase{"OwnerPassed", {"user", "disable", "zhangsan"},
                    {"tester|test|member-removed|1|zhangsan|研发群", "tester|test|owner-passed|1|lisi|研发群: from zhangsan",
                     "tester|test|person-disabled||zhangsan|张三"}},
        CommandCase{"PasswordSet", {"user", "password", "lisi"}, {"tester|test|password-set||lisi|"}},
        CommandCase{"SuperuserSet", {"user", "super", "lisi", "on"}, {"tester|test|superuser-set||lisi|on"}},
        CommandCase{"Unlocked", {"unlock", "address", "192.0.2.7"}, {"tester|test|unlocked||192.0.2.7|address"}},
        CommandCase{"Refused", {"dept", "remove", "1"}, {}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Audit, AnImportRecordsEachRowAndTheWhole) {
    AdminWorld world;
    // The dash makes the command read the table from the input given here. Lisi is already in the
    // seeded world, so that row is an update, while qianqi is new.
    const Ran ran = world.Run({"import", "-"}, "account,name,department\nqianqi,钱七,研发中心\nlisi,李四,行政部\n");
    EXPECT_EQ(ran.status, 0) << ran.err;
    // The summary comes last and counts data rows without the heading: 2 rows, of which 1 is added
    // and 1 updated.
    EXPECT_EQ(Trail(world.Get()), (Lines{"tester|test|person-added||qianqi|钱七", "tester|test|person-updated||lisi|李四",
                                         "tester|test|imported|||2 rows: 0 departments added, 1 people added, 1 updated"}));
}

TEST(Audit, TheTrailIsReadWithFiltersAndAsCsv) {
    AdminWorld world;
    world.Get().Change([](StoreTx& tx) {
        // Seconds since 1970 in UTC: 1741944600 is 2025-03-14 09:30, 1741948200 an hour later and
        // 1742031000 a full day after the first.
        const auto at = [](std::int64_t s) { return Timestamp(std::chrono::seconds(s)); };
        tx.Record(AuditRecord{0, at(1741944600), "lisi", "127.0.0.1", "group-renamed", 1, "", "研发群 -> =SUM(A1)"});
        tx.Record(AuditRecord{0, at(1741948200), "zhangsan", "192.0.2.7", "member-added", 1, "wangwu", "研发群"});
        tx.Record(AuditRecord{0, at(1742031000), "lisi", "127.0.0.1", "member-removed", 2, "wangwu", "读书会, \"旧\""});
    });
    // CSV lines end in CR LF. A field with a comma or quotes is quoted and its quotes are doubled.
    // The formula in the first detail stays as it is because the field does not begin with the
    // equals sign.
    EXPECT_EQ(world.Run({"audit", "--actor", "lisi", "--csv"}).out,
              "time,actor,origin,action,group,subject,detail\r\n"
              "2025-03-14T09:30:00Z,lisi,127.0.0.1,group-renamed,1,,研发群 -> =SUM(A1)\r\n"
              "2025-03-15T09:30:00Z,lisi,127.0.0.1,member-removed,2,wangwu,\"读书会, \"\"旧\"\"\"\r\n");
    // The filters combine: the group leaves the first two records, and the start time drops the
    // one at 09:30. Without the CSV option the fields are parted by tabs and lines end in a bare
    // line feed.
    EXPECT_EQ(world.Run({"audit", "--group", "1", "--from", "2025-03-14T10:00:00", "--until", "2025-03-15"}).out,
              "time\tactor\torigin\taction\tgroup\tsubject\tdetail\n"
              "2025-03-14T10:30:00Z\tzhangsan\t192.0.2.7\tmember-added\t1\twangwu\t研发群\n");
    EXPECT_EQ(world.Run({"audit", "--action", "member-removed", "--csv"}).out,
              "time,actor,origin,action,group,subject,detail\r\n"
              "2025-03-15T09:30:00Z,lisi,127.0.0.1,member-removed,2,wangwu,\"读书会, \"\"旧\"\"\"\r\n");
    // A field a spreadsheet would take for a formula is written as text.
    world.Get().Change([](StoreTx& tx) {
        tx.Record(AuditRecord{0, Timestamp(std::chrono::seconds(1742100000)), "=cmd|'/c calc'!A1", "127.0.0.1",
                              "sign-in-refused", std::nullopt, "=cmd|'/c calc'!A1", "unknown or disabled account"});
    });
    // An apostrophe goes in front of the two fields that begin with an equals sign, and the others
    // are unchanged.
    EXPECT_EQ(world.Run({"audit", "--action", "sign-in-refused", "--csv"}).out,
              "time,actor,origin,action,group,subject,detail\r\n"
              "2025-03-16T04:40:00Z,'=cmd|'/c calc'!A1,127.0.0.1,sign-in-refused,,'=cmd|'/c calc'!A1,unknown or disabled account\r\n");
    // A day that does not exist is refused, not rolled over into March.
    EXPECT_EQ(world.Run({"audit", "--from", "2025-02-30"}).status, 2);
}

TEST(Audit, RecordsOlderThanTheTimeKeptAreLetGo) {
    World world;
    world.Change([](StoreTx& tx) {
        // Three records exactly a day apart, each with its own time as subject so that the lines
        // left over tell which ones they are.
        for (const std::int64_t at : {1741944600, 1742031000, 1742117400}) {
            tx.Record(AuditRecord{0, Timestamp(std::chrono::seconds(at)), "lisi", "127.0.0.1", "member-added", 1,
                                  std::to_string(at), ""});
        }
    });
    // The log lines are dropped. The logger is declared before the retention that is given it, and
    // so is destroyed after it.
    Log logger([](const std::string&) {});
    // Two days kept, "now" three days after the first record: the first one goes.
    AuditRetention retention(world.TheStore(), logger, [] { return Timestamp(std::chrono::seconds(1742203800)); },
                             std::chrono::days(2), std::chrono::hours(24));
    // The first round runs at the start, on the keeper's thread; this one runs now, whichever
    // comes first.
    retention.ForgetOld();
    // Two days before 1742203800 is 1742031000, exactly the time of the second record, which
    // stays: a record must be older than the limit to go. The clock is fixed, so a second round
    // finds nothing more to remove.
    EXPECT_EQ(Trail(world), (Lines{"lisi|127.0.0.1|member-added|1|1742031000|", "lisi|127.0.0.1|member-added|1|1742117400|"}));
}

}  // namespace
