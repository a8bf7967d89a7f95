// What the service keeps of the store's contract. A store may run a transaction's work again
// after a serialization failure: every request then answers, notifies and changes exactly what
// it does when the work runs once. And a uniqueness rule broken past the service's own check
// (another server's change came between the check and the insert) is answered with the check's
// code, not as a failure of the server.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

// Every transaction's work runs twice: the first attempt is rolled back by an exception thrown
// out of the inner store's transaction, as a serialization failure would end it, and the work
// is run again in a new transaction.
class RunTwice final : public Store {
public:
    explicit RunTwice(Store& inner) : inner_(inner) {}

    void Transact(Mode mode, const std::function<void(StoreTx&)>& work) override {
        struct RolledBack {};
        try {
            inner_.Transact(mode, [&](StoreTx& tx) {
                work(tx);
                throw RolledBack{};
            });
        } catch (const RolledBack&) {
        }
        inner_.Transact(mode, work);
    }

private:
    Store& inner_;
};

// Passes every operation on to another transaction.
class ForwardingTx : public StoreTx {
public:
    explicit ForwardingTx(StoreTx& inner) : inner_(inner) {}

    bool HasUsers() override { return inner_.HasUsers(); }
    std::optional<User> FindUser(std::string_view account) override { return inner_.FindUser(account); }
    std::optional<std::string> PasswordHash(std::string_view account) override { return inner_.PasswordHash(account); }
    void AddUser(const NewUser& user) override { inner_.AddUser(user); }
    void ReplacePasswordHash(std::string_view account, std::string_view expected, std::string_view hash) override {
        inner_.ReplacePasswordHash(account, expected, hash);
    }
    std::vector<std::string> PasswordHashes() override { return inner_.PasswordHashes(); }
    LoginFailures Failures(FailureKey kind, std::string_view key) override { return inner_.Failures(kind, key); }
    void SetFailures(FailureKey kind, std::string_view key, const LoginFailures& failures) override {
        inner_.SetFailures(kind, key, failures);
    }
    void ForgetFailuresBefore(std::int64_t ms) override { inner_.ForgetFailuresBefore(ms); }
    std::optional<std::int64_t> LastSignIn(std::string_view account, std::string_view address) override {
        return inner_.LastSignIn(account, address);
    }
    void NoteSignIn(std::string_view account, std::string_view address, std::int64_t ms) override {
        inner_.NoteSignIn(account, address, ms);
    }
    void ForgetSignInsBefore(std::int64_t ms) override { inner_.ForgetSignInsBefore(ms); }
    bool HasDepartment(DeptId dept) override { return inner_.HasDepartment(dept); }
    DeptId AddDepartment(std::optional<DeptId> parent, std::string_view name) override {
        return inner_.AddDepartment(parent, name);
    }
    std::vector<Department> Organization() override { return inner_.Organization(); }
    std::vector<DepartmentRow> DepartmentRows() override { return inner_.DepartmentRows(); }
    void RenameDepartment(DeptId dept, std::string_view name) override { inner_.RenameDepartment(dept, name); }
    void MoveDepartment(DeptId dept, std::optional<DeptId> parent) override { inner_.MoveDepartment(dept, parent); }
    void RemoveDepartment(DeptId dept) override { inner_.RemoveDepartment(dept); }
    std::optional<Person> FindPerson(std::string_view account) override { return inner_.FindPerson(account); }
    std::vector<Person> People() override { return inner_.People(); }
    void UpdatePerson(const Person& person) override { inner_.UpdatePerson(person); }
    void SetDisabled(std::string_view account, bool disabled) override { inner_.SetDisabled(account, disabled); }
    void SetPasswordHash(std::string_view account, std::string_view hash) override {
        inner_.SetPasswordHash(account, hash);
    }
    void SetPersonDirectory(std::string_view account, const std::optional<DirectoryLink>& link) override {
        inner_.SetPersonDirectory(account, link);
    }
    void SetDepartmentDirectory(DeptId dept, const std::optional<DirectoryLink>& link) override {
        inner_.SetDepartmentDirectory(dept, link);
    }
    std::vector<FailureRecord> FailureRecords() override { return inner_.FailureRecords(); }
    std::optional<std::string> LongestAdministrator(GroupId group) override {
        return inner_.LongestAdministrator(group);
    }
    void SetRole(GroupId group, std::string_view account, Role role) override { inner_.SetRole(group, account, role); }
    void QueueNotices(const Notices& notices, Timestamp at, Timestamp before) override {
        inner_.QueueNotices(notices, at, before);
    }
    std::vector<std::pair<std::int64_t, Notice>> QueuedNotices(std::int64_t after) override {
        return inner_.QueuedNotices(after);
    }
    void Record(const AuditRecord& record) override { inner_.Record(record); }
    void AuditTrail(const AuditQuery& query, const std::function<bool(const AuditRecord&)>& row) override {
        inner_.AuditTrail(query, row);
    }
    std::int64_t ForgetAuditBefore(Timestamp before) override { return inner_.ForgetAuditBefore(before); }
    std::optional<Group> GroupById(GroupId group) override { return inner_.GroupById(group); }
    std::optional<Group> GroupByName(std::string_view name) override { return inner_.GroupByName(name); }
    std::optional<Role> RoleIn(GroupId group, std::string_view account) override { return inner_.RoleIn(group, account); }
    std::vector<Member> Members(GroupId group) override { return inner_.Members(group); }
    std::vector<std::string> MemberAccounts(GroupId group) override { return inner_.MemberAccounts(group); }
    std::vector<std::string> ManagerAccounts(GroupId group) override { return inner_.ManagerAccounts(group); }
    std::vector<Membership> GroupsOf(std::string_view account) override { return inner_.GroupsOf(account); }
    GroupId CreateGroup(std::string_view name, std::string_view description, std::string_view owner,
                        Timestamp createdAt) override {
        return inner_.CreateGroup(name, description, owner, createdAt);
    }
    void DissolveGroup(GroupId group) override { inner_.DissolveGroup(group); }
    void UpdateGroup(const Group& group) override { inner_.UpdateGroup(group); }
    void AddMember(GroupId group, std::string_view account, Role role) override { inner_.AddMember(group, account, role); }
    void RemoveMember(GroupId group, std::string_view account) override { inner_.RemoveMember(group, account); }
    ShareSettings Settings(GroupId group) override { return inner_.Settings(group); }
    void SetSettings(GroupId group, const ShareSettings& settings) override { inner_.SetSettings(group, settings); }
    void Board(GroupId group, const BoardQuery& query, const std::optional<BoardKey>& after, std::size_t limit,
               const std::function<bool(const BoardMessage&)>& row) override {
        inner_.Board(group, query, after, limit, row);
    }
    std::optional<BoardMessage> Message(GroupId group, MessageId message) override {
        return inner_.Message(group, message);
    }
    MessageId AddMessage(GroupId group, const BoardMessage& message) override {
        return inner_.AddMessage(group, message);
    }
    void UpdateMessage(GroupId group, const BoardMessage& message) override { inner_.UpdateMessage(group, message); }
    void DeleteMessage(GroupId group, MessageId message) override { inner_.DeleteMessage(group, message); }

private:
    StoreTx& inner_;
};

// Where a check sees nothing, as when another server's change is not yet committed when the
// check runs: the group of one name is not found by its name, one account is in no group's
// member list; or where the store reports a conflict for a change no check guards.
struct Blind {
    std::string groupName;    // not found by name
    std::string account;      // has no role in any group
    bool settingsConflict = false;  // SetSettings throws StoreConflict
};

class BlindTx final : public ForwardingTx {
public:
    BlindTx(StoreTx& inner, const Blind& blind) : ForwardingTx(inner), blind_(blind) {}

    std::optional<Group> GroupByName(std::string_view name) override {
        if (name == blind_.groupName) return std::nullopt;
        return ForwardingTx::GroupByName(name);
    }
    std::optional<Role> RoleIn(GroupId group, std::string_view account) override {
        if (account == blind_.account) return std::nullopt;
        return ForwardingTx::RoleIn(group, account);
    }
    void SetSettings(GroupId group, const ShareSettings& settings) override {
        if (blind_.settingsConflict) throw StoreConflict("a uniqueness rule of the share settings");
        ForwardingTx::SetSettings(group, settings);
    }

private:
    const Blind& blind_;
};

class BlindStore final : public Store {
public:
    BlindStore(Store& inner, Blind blind) : inner_(inner), blind_(std::move(blind)) {}

    void Transact(Mode mode, const std::function<void(StoreTx&)>& work) override {
        inner_.Transact(mode, [&](StoreTx& tx) {
            BlindTx blind(tx, blind_);
            work(blind);
        });
    }

private:
    Store& inner_;
    Blind blind_;
};

const char* const kAccounts[] = {"admin", "zhangsan", "lisi", "wangwu", "zhaoliu"};

struct Step {
    const char* account;
    const char* request;
};

// Requests that answer with rows, notices and role records, and refusals, in one sequence (each
// on what the ones before left).
const Step kSteps[] = {
    {"admin", R"({"Sender":"admin","Content":"CreateGroup","GroupName":"新群","GroupInfo":"说明"})"},
    {"admin", R"({"Sender":"admin","Content":"CreateGroup","GroupName":"新群","GroupInfo":""})"},
    {"zhangsan", R"({"Sender":"zhangsan","Content":"UpdateGroupUser","UserID":"zhaoliu","groupID":"1","Action":"Add"})"},
    {"zhangsan", R"({"Sender":"zhangsan","Content":"UpdateGroupUser","UserID":"zhaoliu","groupID":"1","Action":"Add"})"},
    {"zhangsan", R"({"Sender":"zhangsan","Content":"UpdateGroupUser","UserID":"lisi","groupID":"1","Action":"Del"})"},
    {"zhangsan", R"({"Sender":"zhangsan","Content":"SetGroupInfo","GroupID":"1","GroupName":"研发一群","GroupMsg":"新公告","GroupInfo":""})"},
    {"zhaoliu", R"({"Sender":"zhaoliu","Content":"SetGroupInfo","GroupID":"2","GroupName":"研发一群","GroupMsg":"","GroupInfo":""})"},
    {"zhangsan", R"({"Sender":"zhangsan","Content":"SetShareInfo","GroupID":"1","GroupName":"","ShareSize":"4096","UsedSize":"0","SpaceLeft":"0","FileSize":"50","LimitType":"doc"})"},
    {"zhangsan", R"({"Sender":"zhangsan","Content":"AddShareMsg","GroupID":"1","GroupName":"","MsgTitle":"新消息","MsgContent":"内容","MsgMemo":"","ID":""})"},
    {"zhangsan", R"({"Sender":"zhangsan","Content":"AddShareMsg","GroupID":"1","GroupName":"","MsgTitle":"改过","MsgContent":"","MsgMemo":"","ID":"1"})"},
    {"zhangsan", R"({"Sender":"zhangsan","Content":"DelShareMsg","GroupID":"1","GroupName":"","ID":"2"})"},
    {"wangwu", R"({"Sender":"wangwu","Content":"GetInfo","groupID":"1","Aciton":"2003","GroupName":""})"},
    {"wangwu", R"({"Sender":"wangwu","Content":"DelGroupUser","GroupID":"1"})"},
    {"zhaoliu", R"({"Sender":"zhaoliu","Content":"DelGroupUser","GroupID":"2"})"},
    {"wangwu", R"({"Content":"GetMyGroups"})"},
    {"zhangsan", R"({"Sender":"zhangsan","Content":"DelGroup","GroupID":"1"})"},
    {"admin", R"({"Sender":"admin","Content":"GetUserRole"})"},
};

// What one run of the steps showed: each step's reply, then what every account's other
// connection received meanwhile.
struct Seen {
    Lines replies;
    std::vector<Lines> notices;
};

// The frames a connection received before its "Pong": the server queues a notice on the
// connection before it reads a "Ping" sent after the change, so none is missed or left over.
Lines Received(Client& client) {
    client.Send(Json::parse(R"({"Content":"Ping"})"));
    Lines lines;
    for (;;) {
        const std::optional<std::string> line = client.ReadLine();
        if (!line) throw std::runtime_error("no Pong");
        if (*line == R"({"Content":"Pong"})") return lines;
        lines.push_back(*line);
    }
}

Seen RunSteps(WorldOptions options) {
    World world(std::move(options));
    std::map<std::string, std::unique_ptr<Client>> requesters;
    std::map<std::string, std::unique_ptr<Client>> observers;
    for (const char* account : kAccounts) {
        requesters[account] = world.SignIn(account);
        observers[account] = world.SignIn(account);
    }
    Seen seen;
    for (const Step& step : kSteps) {
        for (std::string& line : requesters[step.account]->Request(Json::parse(step.request))) {
            seen.replies.push_back(std::move(line));
        }
        for (const char* account : kAccounts) {
            Lines received = Received(*observers[account]);
            received.insert(received.begin(), std::string("to ") + account + ":");
            seen.notices.push_back(std::move(received));
        }
    }
    return seen;
}

// The ids the steps' new group and new message got, as their "Done" replies gave them.
struct NewIds {
    std::string group;
    std::string message;
};

NewIds NewIdsOf(const Lines& replies) {
    NewIds ids;
    for (const std::string& line : replies) {
        const Json frame = Json::parse(line);
        if (frame.value("Content", "") != "Done") continue;
        if (frame.value("Request", "") == "CreateGroup") ids.group = frame.value("GroupID", "");
        if (frame.value("Request", "") == "AddShareMsg" && ids.message.empty()) ids.message = frame.value("ID", "");
    }
    return ids;
}

// A frame with the group id from and the message id from named as to's instead (as values of
// "GroupID", as the key of a role record, as a message's "ID"), written out again.
std::string Renamed(const std::string& line, const NewIds& from, const NewIds& to) {
    Json frame = Json::parse(line);
    const std::function<void(Json&)> walk = [&](Json& value) {
        if (!value.is_object()) return;
        Json renamed = Json::object();
        for (auto& [key, inner] : value.items()) {
            walk(inner);
            if ((key == "GroupID" || key == "groupID") && inner == from.group) inner = to.group;
            if (key == "ID" && inner.is_string() && inner == from.message) inner = to.message;
            if (key == "ID" && inner.is_number() && std::to_string(inner.get<long long>()) == from.message) {
                inner = std::stoll(to.message);
            }
            renamed[key == from.group ? to.group : key] = inner;
        }
        value = std::move(renamed);
    };
    walk(frame);
    return frame.dump();
}

TEST(Retries, EveryRequestAnswersAndNotifiesOnceWhenItsWorkRunsTwice) {
    const Seen once = RunSteps(WorldOptions{});
    WorldOptions twice;
    twice.decorate = [](Store& inner) { return std::make_unique<RunTwice>(inner); };
    const Seen again = RunSteps(std::move(twice));
    // An id the rolled-back first run took may be skipped (a store's ids may have gaps): the new
    // group and message may have other ids in the second world, never one the world held before
    // (groups 1 and 2, messages 1 and 2) ...
    const NewIds onceIds = NewIdsOf(once.replies);
    const NewIds againIds = NewIdsOf(again.replies);
    EXPECT_EQ(onceIds.group, "3");
    EXPECT_EQ(onceIds.message, "3");
    EXPECT_GE(std::stoll(againIds.group), 3);
    EXPECT_GE(std::stoll(againIds.message), 3);
    // ... and, those ids aside, everything answered and notified is the same.
    const auto renamed = [&](const Lines& lines) {
        Lines out;
        for (const std::string& line : lines) {
            out.push_back(line.rfind("to ", 0) == 0 ? line : Renamed(line, againIds, onceIds));
        }
        return out;
    };
    const auto plain = [&](const Lines& lines) {
        Lines out;
        for (const std::string& line : lines) out.push_back(line.rfind("to ", 0) == 0 ? line : Json::parse(line).dump());
        return out;
    };
    EXPECT_EQ(renamed(again.replies), plain(once.replies));
    for (std::size_t i = 0; i < once.notices.size() && i < again.notices.size(); ++i) {
        EXPECT_EQ(renamed(again.notices[i]), plain(once.notices[i])) << "notices after step " << i / 5;
    }
    EXPECT_EQ(again.notices.size(), once.notices.size());
    // The plain run itself, in brief: the steps were done and refused as they should have been.
    std::vector<std::string> closing;
    for (const std::string& line : once.replies) {
        const Json frame = Json::parse(line);
        if (frame.value("Content", "") == "Error") closing.push_back(frame.value("Code", ""));
    }
    EXPECT_EQ(closing, (std::vector<std::string>{"duplicate-name", "already-member", "duplicate-name", "owner-stays"}));
    // The group's members when it was dissolved, zhangsan (who asked) and zhaoliu, heard of it on
    // their other connections, once each.
    std::size_t dissolved = 0;
    for (const Lines& received : once.notices) {
        for (const std::string& line : received) {
            if (line.find(R"("Change":"dissolved")") != std::string::npos) ++dissolved;
        }
    }
    EXPECT_EQ(dissolved, 2u);
}

// A wrong password counts once against the account and once against the address, however often
// the counting transaction runs.
TEST(Retries, AFailedSignInIsCountedOnce) {
    WorldOptions twice;
    twice.decorate = [](Store& inner) { return std::make_unique<RunTwice>(inner); };
    World world(std::move(twice));
    Client client(world.Port());
    client.Send(Json::parse(R"({"Content":"Login","Account":"lisi","Password":"wrong"})"));
    EXPECT_EQ(Json::parse(client.ReadReply("Login").back())["Code"], "login-failed");
    LoginFailures account;
    LoginFailures address;
    world.Change([&](StoreTx& tx) {
        account = tx.Failures(FailureKey::Account, "lisi");
        address = tx.Failures(FailureKey::Address, "127.0.0.1");
    });
    EXPECT_EQ(account.failures, 1);
    EXPECT_EQ(account.checking, 0);
    EXPECT_EQ(address.failures, 1);
}

struct ConflictCase {
    const char* name;
    Blind blind;
    const char* account;
    const char* request;
    Lines reply;
};

void PrintTo(const ConflictCase& c, std::ostream* out) { *out << c.name; }

class Conflicts : public ::testing::TestWithParam<ConflictCase> {};

TEST_P(Conflicts, AreAnsweredWithTheCodeOfTheCheckTheyGotPast) {
    const ConflictCase& c = GetParam();
    WorldOptions options;
    options.decorate = [&](Store& inner) { return std::make_unique<BlindStore>(inner, c.blind); };
    World world(std::move(options));
    const Lines before = world.Everything();
    auto client = world.SignIn(c.account);
    EXPECT_EQ(client->Request(Json::parse(c.request)), c.reply);
    EXPECT_EQ(world.Everything(), before);
}

const ConflictCase kConflictCases[] = {
    {"CreatingATakenName", {"研发群", "", false}, "admin",
     R"({"Sender":"admin","Content":"CreateGroup","GroupName":"研发群","GroupInfo":""})",
     {R"({"Content":"Error","Request":"CreateGroup","Code":"duplicate-name","Message":"another group already has this name"})"}},
    {"RenamingToATakenName", {"研发群", "", false}, "zhaoliu",
     R"({"Sender":"zhaoliu","Content":"SetGroupInfo","GroupID":"2","GroupName":"研发群","GroupMsg":"","GroupInfo":""})",
     {R"({"Content":"Error","Request":"SetGroupInfo","Code":"duplicate-name","Message":"another group already has this name"})"}},
    {"AddingAMemberTwice", {"", "wangwu", false}, "zhangsan",
     R"({"Sender":"zhangsan","Content":"UpdateGroupUser","UserID":"wangwu","groupID":"1","Action":"Add"})",
     {R"({"Content":"Error","Request":"UpdateGroupUser","Code":"already-member","Message":"the user is already a member of the group"})"}},
    // No check guards the settings against a conflict: one is the server's own failure.
    {"AConflictNoCheckAnswers", {"", "", true}, "zhangsan",
     R"({"Sender":"zhangsan","Content":"SetShareInfo","GroupID":"1","GroupName":"","ShareSize":"4096","UsedSize":"0","SpaceLeft":"0","FileSize":"50","LimitType":""})",
     {R"({"Content":"Error","Request":"SetShareInfo","Code":"internal","Message":"the server failed to handle the request; nothing was changed"})"}},
};
INSTANTIATE_TEST_SUITE_P(Store, Conflicts, ::testing::ValuesIn(kConflictCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
