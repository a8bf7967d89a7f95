// Several server instances on one PostgreSQL database: a change made through one reaches the
// clients of another; conflicting requests raced through two instances end as one of their two
// orders would, each client answered properly; an instance killed loses no acknowledged change
// and its clients get through on another; a database that goes away fails requests with an
// "Error" and is served again once back. And the bus that carries the notices, on its own.
#include <signal.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "Pg.h"
#include "PgNoticeBus.h"
#include "Postgres.h"
#include "Program.h"
#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;
using namespace std::chrono_literals;

namespace {

// What a bus member heard, to wait for.
class Heard {
public:
    // The returned function keeps a pointer to this object, so a Heard must stay alive for as long
    // as its member can still be called.
    NoticeBus::Sink Sink() {
        return [this](Notices notices) {
            // The sink may run on another thread than the test's, so the list is touched only
            // under the mutex, here and in WaitFor.
            std::lock_guard lock(mutex_);
            for (auto& notice : notices) all_.push_back(std::move(notice));
            changed_.notify_all();
        };
    }
    // The first count notices, once that many have come (or what came within timeout).
    Notices WaitFor(std::size_t count, std::chrono::milliseconds timeout = 10s) {
        // The count is taken from the start and nothing is removed: WaitFor(1) followed by
        // WaitFor(2) returns the first notice again, with the second. The whole list is copied
        // out, so a surplus notice that has already come makes a comparison by equality fail.
        std::unique_lock lock(mutex_);
        // A timeout is not reported here; the caller gets a shorter list, and its comparison
        // fails.
        changed_.wait_for(lock, timeout, [&] { return all_.size() >= count; });
        return all_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Notices all_;
};

Log& QuietLog() {
    // One log for every bus in these tests, made at the first call and kept until the program
    // ends, so that it outlives them.
    static Log log(-1);
    return log;
}

// A frame of about size bytes, Chinese but for its head (three bytes a character, so that the
// pieces of a long one are cut between characters).
std::string LongFrame(std::size_t size) {
    // Each round adds four characters, 12 bytes, so the name ends at the first multiple of 12 not
    // below size. For 7990 that is 7992 bytes; the 75 bytes of JSON around it make a frame of
    // 8067, just above the 8000 bytes that a PostgreSQL NOTIFY payload must stay under by default.
    // For 100000 the name has 100008 bytes, which needs many pieces.
    std::string name;
    while (name.size() < size) name += "研发中心";
    return R"({"Content":"GroupsChanged","GroupID":"1","Change":"renamed","GroupName":")" + name + R"("})";
}

// Two buses on one database stand for two instances. A notice has to reach a member on the
// publisher's own bus and one on the other bus, but must not come back to the member that
// published it.
TEST(PgNoticeBus, NoticesOfAnySizeReachTheOtherInstancesWholeAndInOrder) {
    TestDatabase db;
    PgNoticeBus one(db.Uri(), std::nullopt, QuietLog());
    PgNoticeBus two(db.Uri(), std::nullopt, QuietLog());
    Heard besideThePublisher, onTheOther;
    const int publisher = one.Join([](Notices) { ADD_FAILURE() << "a member heard its own notices"; });
    const int beside = one.Join(besideThePublisher.Sink());
    const int other = two.Join(onTheOther.Sink());
    // A notice is a pair: the account it is for and the frame as text. Short, very long, just too
    // long and short again are mixed, so that a short one overtaking the pieces of a long one
    // would show as a wrong order.
    const Notices sent = {{"zhangsan", R"({"Content":"GroupsChanged","GroupID":"1","Change":"members","UserID":"zhaoliu"})"},
                          {"lisi", LongFrame(100000)},
                          {"wangwu", LongFrame(7990)},
                          {"zhaoliu", R"({"Sender":"zhaoliu","Content":"GetUserRole","Super":"0","3":"1"})"}};
    // Three calls carry the four notices, the middle one two of them, so the order is checked both
    // within one call and from one call to the next.
    one.Publish(publisher, {sent[0]});
    one.Publish(publisher, {sent[1], sent[2]});
    one.Publish(publisher, {sent[3]});
    // Compared whole, but not printed whole (100,000 bytes).
    const auto same = [&](const Notices& heard) {
        // The number is checked first, since the loop below indexes heard by the positions of
        // sent.
        if (heard.size() != sent.size()) return ::testing::AssertionFailure() << heard.size() << " notices came";
        for (std::size_t i = 0; i < sent.size(); ++i) {
            if (heard[i] != sent[i]) {
                return ::testing::AssertionFailure() << "notice " << i << " differs (" << heard[i].second.size()
                                                     << " bytes for " << sent[i].second.size() << ")";
            }
        }
        return ::testing::AssertionSuccess();
    };
    EXPECT_TRUE(same(onTheOther.WaitFor(4)));
    EXPECT_TRUE(same(besideThePublisher.WaitFor(4)));
    two.Leave(other);
    one.Leave(beside);
    one.Leave(publisher);
}

// Publish must return even while the database does not read from the sending connection, and the
// notice must still arrive once the connection moves again.
TEST(PgNoticeBus, AStalledSendingConnectionHoldsUpNoPublisher) {
    TestDatabase db;
    PgNoticeBus one(db.Uri(), std::nullopt, QuietLog());
    PgNoticeBus two(db.Uri(), std::nullopt, QuietLog());
    Heard heard;
    const int publisher = one.Join([](Notices) {});
    const int member = two.Join(heard.Sink());
    const Notice first{"zhangsan", R"({"Content":"GroupsChanged","GroupID":"1","Change":"created"})"};
    const Notice second{"zhangsan", R"({"Content":"GroupsChanged","GroupID":"1","Change":"renamed","GroupName":"新名"})"};
    // This first notice makes sure that the sending connection is open and works, so that its
    // process can be found and stopped below.
    one.Publish(publisher, {first});
    ASSERT_EQ(heard.WaitFor(1), Notices{first});
    // The database's process behind the sending connection stops answering.
    pg::Connection admin(TestPostgres());
    const auto r = admin.Query(
        "SELECT pid FROM pg_stat_activity WHERE datname = $1 AND application_name = 'plexaro notices out'",
        {pg::Param(db.Name())});
    // One row is expected although two buses use the database: only one of them has published.
    ASSERT_EQ(r.Rows(), 1);
    const int sender = static_cast<int>(r.Integer(0, 0));
    // A signal to the backend's pid works only if PostgreSQL runs on this machine and the test may
    // signal its processes. SIGSTOP leaves the connection open but silent, which is not the same
    // as losing it.
    ASSERT_EQ(kill(sender, SIGSTOP), 0);
    // Run on a thread of its own, so that a Publish that blocks shows as a timeout and does not
    // hang the test.
    auto publishing = std::async(std::launch::async, [&] { one.Publish(publisher, {second}); });
    const bool returned = publishing.wait_for(5s) == std::future_status::ready;
    // The process goes on before anything is checked. The future of std::async waits in its
    // destructor for the call to end, so a blocked Publish has to be let go before the test can
    // finish.
    kill(sender, SIGCONT);
    EXPECT_TRUE(returned);
    EXPECT_EQ(heard.WaitFor(2), (Notices{first, second}));
    two.Leave(member);
    one.Leave(publisher);
}

TEST(PgNoticeBus, AListenerWhoseConnectionIsLostListensAgain) {
    TestDatabase db;
    PgNoticeBus one(db.Uri(), std::nullopt, QuietLog());
    PgNoticeBus two(db.Uri(), std::nullopt, QuietLog());
    Heard heard;
    const int publisher = one.Join([](Notices) {});
    const int member = two.Join(heard.Sink());
    // The number rises with each time the bus starts to listen: 1 here, and 2 once it has come
    // back. Waiting below with 1 as the number already known therefore waits for the new
    // connection, not the old one.
    ASSERT_EQ(two.WaitListening(0, 0ms), 1u);
    // Every session of the database ends, as when the database restarts.
    pg::Connection admin(TestPostgres());
    // With its second argument the function waits up to 10000 ms for the process to end, so the
    // old sessions are gone when the query returns. The session running the query leaves itself
    // out.
    admin.Query("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = $1 AND pid <> pg_backend_pid()",
                {pg::Param(db.Name())});
    // Publishing has to wait for this: PostgreSQL keeps no notification for a session that is not
    // listening when it is sent.
    ASSERT_EQ(two.WaitListening(1, 30s), 2u);
    const Notice notice{"zhangsan", R"({"Content":"GroupsChanged","GroupID":"1","Change":"dissolved"})"};
    one.Publish(publisher, {notice});
    // Told first that notices may have been missed while it was away (for every account).
    EXPECT_EQ(heard.WaitFor(2),
              (Notices{{"", R"({"Content":"GroupsChanged","GroupID":"0","Change":"missed"})"}, notice}));
    two.Leave(member);
    one.Leave(publisher);
}

// --- two server programs on one database --------------------------------------------------

std::vector<std::string> Serve(const std::string& uri, bool seed) {
    // Port 0 lets the system choose a free port, so two programs can run side by side;
    // WaitListening gives the port chosen.
    std::vector<std::string> arguments{"--db", uri, "--listen", "127.0.0.1:0", "--pwhash-cost", "min"};
    if (seed) arguments.push_back("--seed-demo");
    return arguments;
}

// The last line of the reply to the request named by content. The long wait leaves room for
// requests that hold each other up in the database.
std::string Closing(Client& client, const std::string& content) { return client.ReadReply(content, 30s).back(); }

std::unique_ptr<Client> SignIn(std::uint16_t port, const std::string& account) {
    auto client = std::make_unique<Client>(port);
    client->Login(account, "plexaro-demo");
    return client;
}

// Like the two builders below, this names admin as the sender, so the client that sends the frame
// is one signed in as admin.
Json Create(const std::string& name) {
    Json frame = Json::object();
    frame["Sender"] = "admin";
    frame["Content"] = "CreateGroup";
    frame["GroupName"] = name;
    frame["GroupInfo"] = "";
    return frame;
}

// The group's key is spelled "groupID" in this frame, with a small g, unlike "GroupID" in the
// others. The action is "Add" or "Del".
Json Members(const std::string& group, const std::string& account, const char* action) {
    Json frame = Json::object();
    frame["Sender"] = "admin";
    frame["Content"] = "UpdateGroupUser";
    frame["UserID"] = account;
    frame["groupID"] = group;
    frame["Action"] = action;
    return frame;
}

// With an empty id the frame adds a message, and the answer carries the new ID; with an id it
// changes that message. The group is given by its name, and GroupID stays empty.
Json Message(const std::string& groupName, const std::string& title, const std::string& id) {
    Json frame = Json::object();
    frame["Sender"] = "admin";
    frame["Content"] = "AddShareMsg";
    frame["GroupID"] = "";
    frame["GroupName"] = groupName;
    frame["MsgTitle"] = title;
    frame["MsgContent"] = "内容";
    frame["MsgMemo"] = "";
    frame["ID"] = id;
    return frame;
}

class Instances : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, so the first instance, the one that
    // seeds the demo data, is already listening before the second is started on the same database.
    Instances()
        : first_(Serve(db_.Uri(), true)),
          firstPort_(first_.WaitListening()),
          second_(Serve(db_.Uri(), false)),
          secondPort_(second_.WaitListening()),
          sql_(db_.Uri()) {}

    // The statement must give one row with a number first, as count(*) does even when nothing
    // matches. The value is passed as text, which is why the queries by id cast it with
    // $1::bigint.
    std::int64_t Count(const char* sql, const std::string& value) {
        return sql_.Query(sql, {pg::Param(value)}).Integer(0, 0);
    }
    // A new group of admin's, through the first instance; its id.
    std::string NewGroup(Client& admin, const std::string& name) {
        // A function that returns a value cannot use ASSERT, so after a refusal the test goes on,
        // with an empty id.
        const Json done = Json::parse(admin.Request(Create(name), 30s).back());
        EXPECT_EQ(done.value("Content", ""), "Done") << done.dump();
        return done.value("GroupID", "");
    }

    // Declared first and so destroyed last: both programs and the SQL connection are gone before
    // the database object is.
    TestDatabase db_;
    Program first_;
    std::uint16_t firstPort_;
    Program second_;
    std::uint16_t secondPort_;
    pg::Connection sql_;
};

TEST_F(Instances, AChangeOnOneReachesTheClientsOfTheOther) {
    auto admin = SignIn(firstPort_, "admin");
    auto adminThere = SignIn(secondPort_, "admin");
    auto zhaoliuThere = SignIn(secondPort_, "zhaoliu");
    const std::string group = NewGroup(*admin, "跨实例群");
    // In a seeded database the first new group gets the id 11. The tests below that expect 11 and
    // 12 count on this too.
    EXPECT_EQ(group, "11");
    EXPECT_EQ(adminThere->ReadLine(), R"({"Content":"GroupsChanged","GroupID":"11","Change":"created"})");
    // If no line came, "null" is parsed in its place, so an empty optional is not dereferenced.
    const Json role = Json::parse(adminThere->ReadLine().value_or("null"));
    EXPECT_EQ(role.value("Content", ""), "GetUserRole");
    EXPECT_EQ(role.value("11", ""), "1");
    EXPECT_EQ(admin->Request(Members(group, "zhaoliu", "Add")).back(), R"({"Content":"Done","Request":"UpdateGroupUser"})");
    // This is the first line zhaoliu's client reads, so it also shows that the creation, made
    // before zhaoliu was a member, was not sent to it.
    EXPECT_EQ(zhaoliuThere->ReadLine(), R"({"Content":"GroupsChanged","GroupID":"11","Change":"members","UserID":"zhaoliu"})");
}

// Each pair sent at once through the two instances, many times: one of the two orders.
constexpr int kRaces = 25;

// The answers of a raced pair, read in whatever order they come.
std::pair<std::string, std::string> Race(Client& one, const Json& a, const std::string& aContent, Client& other,
                                         const Json& b, const std::string& bContent) {
    // Both lines are built before either is sent, which keeps the time between the two sends
    // short.
    const std::string aLine = a.dump() + "\n";
    const std::string bLine = b.dump() + "\n";
    one.SendRaw(aLine);
    other.SendRaw(bLine);
    // Reading one after the other loses nothing, since an answer that comes early waits on its own
    // connection. The pair follows the arguments, not the order of arrival.
    std::string aAnswer = Closing(one, aContent);
    std::string bAnswer = Closing(other, bContent);
    return {aAnswer, bAnswer};
}

// The processes of the database behind the instances' notice connections.
std::vector<int> NoticeBackends(const TestDatabase& db) {
    pg::Connection admin(TestPostgres());
    // The pattern takes in the sending and the listening connections of both instances.
    const auto r = admin.Query(
        "SELECT pid FROM pg_stat_activity WHERE datname = $1 AND application_name LIKE 'plexaro notices %'",
        {pg::Param(db.Name())});
    std::vector<int> pids;
    for (int i = 0; i < r.Rows(); ++i) pids.push_back(static_cast<int>(r.Integer(i, 0)));
    return pids;
}

TEST_F(Instances, StalledNoticeConnectionsDelayNoAcknowledgementAndTheNoticesComeWithTheCommit) {
    auto admin = SignIn(firstPort_, "admin");
    auto adminThere = SignIn(secondPort_, "admin");
    // A first change, so that every connection notices could use is open.
    NewGroup(*admin, "先建的群");
    // This line and the next take the two frames of the first creation off the connection, so that
    // the read at the end of the test meets the second group's notice.
    EXPECT_EQ(adminThere->ReadLine(), R"({"Content":"GroupsChanged","GroupID":"11","Change":"created"})");
    EXPECT_EQ(Json::parse(adminThere->ReadLine().value_or("null")).value("Content", ""), "GetUserRole");
    const std::vector<int> stalled = NoticeBackends(db_);
    ASSERT_FALSE(stalled.empty());
    for (const int pid : stalled) ASSERT_EQ(kill(pid, SIGSTOP), 0);
    // Lets the processes run again however the test is left from here on, an ASSERT or an
    // exception included. It holds a reference to the list, which is declared earlier and so
    // outlives it.
    struct Thaw {
        const std::vector<int>& pids;
        ~Thaw() {
            for (const int pid : pids) kill(pid, SIGCONT);
        }
    } thaw{stalled};
    // The answer has to come within 5 seconds while the notice connections are still stopped.
    const auto done = admin->Request(Create("不等通知"), 5s);
    // Woken before the checks, because the notice awaited below needs them. The guard sends the
    // signal again at the end, which makes no difference to a running process.
    for (const int pid : stalled) kill(pid, SIGCONT);
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(Json::parse(done.back()).value("Content", ""), "Done");
    // Nothing else was requested in between, so this notice belongs to the change made during the
    // stall: it was delayed, not lost.
    EXPECT_EQ(adminThere->ReadLine(), R"({"Content":"GroupsChanged","GroupID":"12","Change":"created"})");
}

TEST_F(Instances, AListenerThatWasAwayTellsItsClientsToReadAfresh) {
    auto zhaoliuThere = SignIn(secondPort_, "zhaoliu");
    pg::Connection admin(TestPostgres());
    // Only the listening connections are ended, those of both instances; the connections that
    // serve requests stay.
    admin.Query(
        "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = $1 "
        "AND application_name = 'plexaro notices in'",
        {pg::Param(db_.Name())});
    // Group "0" stands for no single group. The client receives this without having asked for
    // anything.
    EXPECT_EQ(zhaoliuThere->ReadLine(30s), R"({"Content":"GroupsChanged","GroupID":"0","Change":"missed"})");
    // And it hears the changes made after.
    auto adminHere = SignIn(firstPort_, "admin");
    const std::string group = NewGroup(*adminHere, "之后建的群");
    Json add = Members(group, "zhaoliu", "Add");
    EXPECT_EQ(Json::parse(adminHere->Request(add, 30s).back()).value("Content", ""), "Done");
    EXPECT_EQ(zhaoliuThere->ReadLine(30s),
              R"({"Content":"GroupsChanged","GroupID":")" + group + R"(","Change":"members","UserID":"zhaoliu"})");
}

TEST_F(Instances, TwoCreationsOfOneNameMakeOneGroup) {
    auto one = SignIn(firstPort_, "admin");
    auto other = SignIn(secondPort_, "admin");
    for (int i = 0; i < kRaces; ++i) {
        SCOPED_TRACE(i);
        // A new name in each round, so that no earlier round decides the race.
        const std::string name = "同名" + std::to_string(i);
        const auto [a, b] = Race(*one, Create(name), "CreateGroup", *other, Create(name), "CreateGroup");
        const std::string refused =
            R"({"Content":"Error","Request":"CreateGroup","Code":"duplicate-name","Message":"another group already has this name"})";
        // Either request may win. Whichever did, the other must get exactly the refusal above.
        const bool aWon = a.find(R"("Content":"Done")") != std::string::npos;
        EXPECT_EQ(aWon ? b : a, refused);
        EXPECT_NE((aWon ? a : b).find(R"({"Content":"Done","Request":"CreateGroup","GroupID":")"), std::string::npos);
        EXPECT_EQ(Count("SELECT count(*) FROM chat_groups WHERE name = $1", name), 1);
        // One membership, the creator's: the refused request must not have added a row of its own.
        EXPECT_EQ(Count("SELECT count(*) FROM group_members m JOIN chat_groups g ON g.id = m.group_id WHERE g.name = $1", name), 1);
    }
}

TEST_F(Instances, TwoAddsOfOneMemberMakeOneMembership) {
    auto one = SignIn(firstPort_, "admin");
    auto other = SignIn(secondPort_, "admin");
    for (int i = 0; i < kRaces; ++i) {
        SCOPED_TRACE(i);
        const std::string group = NewGroup(*one, "加人" + std::to_string(i));
        const auto [a, b] = Race(*one, Members(group, "wangwu", "Add"), "UpdateGroupUser", *other,
                                 Members(group, "wangwu", "Add"), "UpdateGroupUser");
        const std::string done = R"({"Content":"Done","Request":"UpdateGroupUser"})";
        const std::string refused =
            R"({"Content":"Error","Request":"UpdateGroupUser","Code":"already-member","Message":"the user is already a member of the group"})";
        // Two "Done" or two refusals would both fail: one request has to add the member and the
        // other has to find it there.
        EXPECT_TRUE((a == done && b == refused) || (a == refused && b == done)) << a << "\n" << b;
        EXPECT_EQ(Count("SELECT count(*) FROM group_members WHERE group_id = $1::bigint AND account = 'wangwu'", group), 1);
    }
}

TEST_F(Instances, AMemberRemovedWhileTheGroupIsDissolvedLeavesNoMembership) {
    auto one = SignIn(firstPort_, "admin");
    auto other = SignIn(secondPort_, "admin");
    for (int i = 0; i < kRaces; ++i) {
        SCOPED_TRACE(i);
        const std::string group = NewGroup(*one, "解散" + std::to_string(i));
        ASSERT_EQ(one->Request(Members(group, "wangwu", "Add"), 30s).back(), R"({"Content":"Done","Request":"UpdateGroupUser"})");
        Json dissolve = Json::object();
        dissolve["Sender"] = "admin";
        dissolve["Content"] = "DelGroup";
        dissolve["GroupID"] = group;
        const auto [a, b] = Race(*one, dissolve, "DelGroup", *other, Members(group, "wangwu", "Del"), "UpdateGroupUser");
        // Dissolving succeeds in both orders, since removing a member leaves the group in place.
        EXPECT_EQ(a, R"({"Content":"Done","Request":"DelGroup"})");
        // Removed first, or found gone.
        EXPECT_TRUE(b == R"({"Content":"Done","Request":"UpdateGroupUser"})" ||
                    b.find(R"({"Content":"Error","Request":"UpdateGroupUser","Code":"not-found")") == 0)
            << b;
        EXPECT_EQ(Count("SELECT count(*) FROM chat_groups WHERE id = $1::bigint", group), 0);
        // Counted apart from the group, because a membership row left behind would not show in the
        // count of groups.
        EXPECT_EQ(Count("SELECT count(*) FROM group_members WHERE group_id = $1::bigint", group), 0);
    }
}

TEST_F(Instances, ABoardMessageChangedAndDeletedIsGone) {
    auto one = SignIn(firstPort_, "admin");
    auto other = SignIn(secondPort_, "admin");
    const std::string groupName = "公告板";
    NewGroup(*one, groupName);
    for (int i = 0; i < kRaces; ++i) {
        SCOPED_TRACE(i);
        // The board is the same in all rounds, but each round works on a message of its own.
        const Json added = Json::parse(one->Request(Message(groupName, "原文", ""), 30s).back());
        const std::string id = added.value("ID", "");
        ASSERT_FALSE(id.empty()) << added.dump();
        Json remove = Json::object();
        remove["Sender"] = "admin";
        remove["Content"] = "DelShareMsg";
        remove["GroupID"] = "";
        remove["GroupName"] = groupName;
        remove["ID"] = id;
        const auto [a, b] = Race(*one, Message(groupName, "改过", id), "AddShareMsg", *other, remove, "DelShareMsg");
        // Changed first, the message answers with its ID; deleted first, the change is refused and
        // must not bring the message back. Only the start of the answer is compared, since its end
        // varies.
        EXPECT_TRUE(a.find(R"({"Content":"Done","Request":"AddShareMsg","ID":")" + id + "\"") == 0 ||
                    a.find(R"({"Content":"Error","Request":"AddShareMsg","Code":"not-found")") == 0)
            << a;
        // The same answer in both orders: zero rows, as the round's message was the only one on
        // the board.
        EXPECT_EQ(b, R"({"Content":"Done","Request":"DelShareMsg","Rows":"0","More":"0"})");
        EXPECT_EQ(Count("SELECT count(*) FROM board_messages WHERE id = $1::bigint", id), 0);
    }
}

TEST_F(Instances, AKilledInstanceLosesNoAcknowledgedChangeAndItsClientsGetThroughOnTheOther) {
    // Signed in before the kill, to show at the end that a client of the surviving instance keeps
    // its session.
    auto watcher = SignIn(secondPort_, "admin");
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> acknowledged;
    std::thread writer([&] {
        try {
            auto admin = SignIn(firstPort_, "admin");
            for (int i = 0; i < 1000; ++i) {
                const std::string name = "落盘" + std::to_string(i);
                admin->Send(Create(name));
                const auto reply = admin->ReadReply("CreateGroup", 30s);
                if (reply.back().find(R"("Content":"Done")") == std::string::npos) break;
                // A name is noted only after its "Done" has been read. A group whose answer was
                // cut off by the kill may exist without being listed, so the check below goes one
                // way: each listed name must be there.
                std::lock_guard lock(mutex);
                acknowledged.push_back(name);
                changed.notify_all();
            }
        } catch (const std::exception&) {
            // the instance was killed under it
        }
    });
    {
        // The scope ends before the kill and the join; a lock held any longer would keep the
        // writer from noting its next name, and the join would never return.
        std::unique_lock lock(mutex);
        // After 20 answers the writer is still sending, so the kill falls into the middle of its
        // work.
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return acknowledged.size() >= 20; }));
    }
    EXPECT_EQ(first_.Stop(SIGKILL), 128 + SIGKILL);
    // Once the thread has ended, the list can be read without the mutex.
    writer.join();
    for (const std::string& name : acknowledged) {
        EXPECT_EQ(Count("SELECT count(*) FROM chat_groups WHERE name = $1", name), 1) << name;
    }
    // The killed instance's client signs in on the other and goes on; the other's own client
    // was not disturbed.
    auto again = SignIn(secondPort_, "admin");
    EXPECT_EQ(Json::parse(again->Request(Create("换了实例"), 30s).back()).value("Content", ""), "Done");
    EXPECT_EQ(Json::parse(watcher->Request(Create("一直在"), 30s).back()).value("Content", ""), "Done");
}

TEST_F(Instances, ADatabaseThatGoesAwayFailsRequestsWithAnErrorAndIsServedOnceBack) {
    auto admin = SignIn(firstPort_, "admin");
    pg::Connection owner(TestPostgres());
    // New connections are forbidden before the old ones are ended; the other way round, the
    // instances could reconnect at once. This session belongs to another database, so neither step
    // touches it. The name is written into the statement because an identifier cannot be a
    // parameter.
    owner.Execute(("ALTER DATABASE \"" + db_.Name() + "\" ALLOW_CONNECTIONS false").c_str());
    owner.Query("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = $1",
                {pg::Param(db_.Name())});
    const Json failed = Json::parse(admin->Request(Create("停机时"), 60s).back());
    EXPECT_EQ(failed.value("Content", ""), "Error");
    EXPECT_EQ(failed.value("Request", ""), "CreateGroup");
    // The client has to be told how things stand, not only that the request failed; the count
    // below confirms it.
    EXPECT_NE(failed.value("Message", "").find("nothing was changed"), std::string::npos) << failed.dump();
    owner.Execute(("ALTER DATABASE \"" + db_.Name() + "\" ALLOW_CONNECTIONS true").c_str());
    // The fixture's own connection was ended with the others, so a new one is opened, which works
    // only once connections are allowed again.
    pg::Connection sql(db_.Uri());
    EXPECT_EQ(sql.Query("SELECT count(*) FROM chat_groups WHERE name = $1", {pg::Param(std::string("停机时"))}).Integer(0, 0), 0);
    // Sent by the same client without signing in again: its session with the server outlived the
    // loss of the database.
    EXPECT_EQ(Json::parse(admin->Request(Create("恢复后"), 60s).back()).value("Content", ""), "Done");
    EXPECT_EQ(sql.Query("SELECT count(*) FROM chat_groups WHERE name = $1", {pg::Param(std::string("恢复后"))}).Integer(0, 0), 1);
}

}  // namespace
