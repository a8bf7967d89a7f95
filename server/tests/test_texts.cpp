// Texts through the store, the same on every store: what is written is read back byte for byte
// (wildcards, quotes, controls, characters of four bytes, uncomposed forms) and found by a search
// for it, and a text holding U+0000, which PostgreSQL cannot keep, is refused whole by the store
// and answered "bad-entry" by the server in every entry of a request.
#include <gtest/gtest.h>

#include "Clock.h"
#include "TestStore.h"
#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

// One text sent through every field of the store test; the name becomes the last part of the
// test's name, so it must be unique within the table and hold only letters, digits and
// underscores.
struct TextCase {
    const char* name;
    std::string text;
};

// GoogleTest finds this overload by the argument's type, so it has to stay in the namespace of the
// struct; without it a failing case would be printed as raw bytes.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

// Holds no state: each case builds its own directory and store in the test body, so no case sees
// another's rows.
class StoreTexts : public ::testing::TestWithParam<TextCase> {};

// Writes the text into every field in one transaction and reads it in a second one. The verdicts
// are gathered into a list and compared once at the end, so a single failure shows every field
// that differs.
TEST_P(StoreTexts, AreReadBackExactlyAndFound) {
    const std::string& text = GetParam().text;
    // Declared before the store, and therefore destroyed after it.
    TempDir dir;
    auto store = MakeTestStore(dir, 2);
    const Timestamp at = *ParseLocalTime("2025-03-14 09:30:00");
    store->Get().Transact(Store::Mode::Write, [&](StoreTx& tx) {
        const DeptId dept = tx.AddDepartment(std::nullopt, text);
        // Only the display name carries the text. The account stays plain because the group, the
        // message and the later lookup all refer to it, and it is added before them.
        tx.AddUser(NewUser{User{"zhangsan", text, false}, dept, "h"});
        const GroupId group = tx.CreateGroup(text, text, "zhangsan", at);
        tx.UpdateGroup(Group{group, text, text, text});
        tx.SetSettings(group, ShareSettings{4096, 0, 50, text});
        tx.AddMessage(group, BoardMessage{0, text, text, text, "zhangsan", at});
    });
    Lines seen;
    store->Get().Transact(Store::Mode::Read, [&](StoreTx& tx) {
        // Were the body run a second time, the list would start over instead of holding each label
        // twice.
        seen.clear();
        // Compares length and bytes through std::string, and records the label either way, so a
        // mismatch names its field.
        const auto same = [&](const char* what, const std::string& read) {
            seen.push_back(std::string(what) + (read == text ? " same" : " differs"));
        };
        same("department", tx.Organization().at(0).name);
        same("user name", tx.FindUser("zhangsan")->name);
        const std::optional<Group> group = tx.GroupByName(text);
        // Without a group the list ends after its first two entries, and the comparison below
        // fails on the seven missing ones.
        if (!group) return;
        same("group name", group->name);
        same("notice", group->notice);
        same("description", group->description);
        same("type limit", tx.Settings(group->id).limitType);
        // The text serves as both search terms, so it must match itself literally: "100%_\x" has
        // to find its own message. No match leaves out the last three labels, and a second match
        // would repeat them.
        BoardQuery query;
        query.title = text;
        query.content = text;
        tx.Board(group->id, query, std::nullopt, 10, [&](const BoardMessage& m) {
            same("title", m.title);
            same("content", m.content);
            same("memo", m.memo);
            return true;
        });
    });
    // In the order of the calls to same() above; a new field needs its label at the same place
    // here.
    EXPECT_EQ(seen, (Lines{"department same", "user name same", "group name same", "notice same", "description same",
                           "type limit same", "title same", "content same", "memo same"}));
}

// A \x escape takes in every hex digit that follows it, so a letter from a to f or a digit right
// after one would change the byte; split the literal there.
const TextCase kTextCases[] = {
    {"Chinese", "会议通知"},
    {"Wildcards", "100%_\\x"},
    {"Quotes", "'\";-- $1 ?1"},
    {"Controls", "a\tb\r\nc\x01\x7f"},
    {"FourBytesAndJoiners", "\xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\xE2\x80\x8D"},
    {"UncomposedAccent", "e\xCC\x81"},
    {"Spaces", "  两端  "},
};
// The generator replaces the index in the test's name, giving for example
// Store/StoreTexts.AreReadBackExactlyAndFound/Chinese.
INSTANTIATE_TEST_SUITE_P(Store, StoreTexts, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every way a text reaches the store: U+0000 in it is refused, and nothing of the transaction
// stays.
struct NulCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; the transaction, the
    // group and the text all come in as arguments.
    void (*write)(StoreTx&, GroupId, const std::string&);
};

void PrintTo(const NulCase& c, std::ostream* out) { *out << c.name; }

class StoreNul : public ::testing::TestWithParam<NulCase> {};

// A first transaction commits a user and a group with an empty notice. The second makes a valid
// change and then the refused one, and the third looks whether the valid change is gone too.
TEST_P(StoreNul, IsRefusedWhole) {
    TempDir dir;
    auto store = MakeTestStore(dir, 2);
    const Timestamp at = *ParseLocalTime("2025-03-14 09:30:00");
    GroupId group = 0;
    store->Get().Transact(Store::Mode::Write, [&](StoreTx& tx) {
        tx.AddUser(NewUser{User{"zhangsan", "张三", false}, std::nullopt, "h"});
        group = tx.CreateGroup("群", "", "zhangsan", at);
    });
    // The length is given because a conversion from the literal alone would stop at the zero byte
    // and yield just "a".
    const std::string nul("a\0b", 3);
    EXPECT_THROW(store->Get().Transact(Store::Mode::Write,
                                       [&](StoreTx& tx) {
                                           // Valid by itself: if the refusal undid only the
                                           // failing call, the notice would read "before"
                                           // afterwards.
                                           tx.UpdateGroup(Group{group, "群", "before", ""});
                                           GetParam().write(tx, group, nul);
                                       }),
                 std::runtime_error);
    // Neither the old notice nor the new one, so the check cannot pass unless the read has
    // assigned it.
    std::string notice = "?";
    store->Get().Transact(Store::Mode::Read, [&](StoreTx& tx) { notice = tx.GroupById(group)->notice; });
    EXPECT_EQ(notice, "");
}

const NulCase kNulCases[] = {
    {"UserName", [](StoreTx& tx, GroupId, const std::string& t) { tx.AddUser(NewUser{User{"lisi", t, false}, {}, "h"}); }},
    {"Department", [](StoreTx& tx, GroupId, const std::string& t) { tx.AddDepartment(std::nullopt, t); }},
    {"GroupName", [](StoreTx& tx, GroupId g, const std::string& t) { tx.UpdateGroup(Group{g, t, "", ""}); }},
    {"Notice", [](StoreTx& tx, GroupId g, const std::string& t) { tx.UpdateGroup(Group{g, "群", t, ""}); }},
    {"TypeLimit", [](StoreTx& tx, GroupId g, const std::string& t) { tx.SetSettings(g, ShareSettings{1, 0, 1, t}); }},
    {"Content",
     [](StoreTx& tx, GroupId g, const std::string& t) {
         tx.AddMessage(g, BoardMessage{0, "题", t, "", "zhangsan", *ParseLocalTime("2025-03-14 09:30:00")});
     }},
    {"SearchTerm",
     [](StoreTx& tx, GroupId g, const std::string& t) {
         // This case writes nothing itself, yet its exception must still take back the notice
         // changed earlier in the same transaction.
         BoardQuery query;
         query.title = t;
         tx.Board(g, query, std::nullopt, 10, [](const BoardMessage&) { return true; });
     }},
};
INSTANTIATE_TEST_SUITE_P(Store, StoreNul, ::testing::ValuesIn(kNulCases),
                         [](const auto& info) { return std::string(info.param.name); });

// U+0000 in a request's text entry: "bad-entry", and nothing changed.
struct NulEntryCase {
    const char* name;
    const char* account;
    const char* request;  // "\u0000" in one of its texts
    // Compared as text with the whole last line of the reply, so the order of the keys and the
    // wording count.
    const char* closing;
};

void PrintTo(const NulEntryCase& c, std::ostream* out) { *out << c.name; }

class NulEntries : public ::testing::TestWithParam<NulEntryCase> {};

// The snapshot is taken before the sign-in, so neither the sign-in nor the refused request may
// alter what Everything() returns.
TEST_P(NulEntries, AreBadEntries) {
    const NulEntryCase& c = GetParam();
    World world;
    const Lines before = world.Everything();
    auto client = world.SignIn(c.account);
    EXPECT_EQ(client->Request(Json::parse(c.request)).back(), c.closing);
    EXPECT_EQ(world.Everything(), before);
}

const NulEntryCase kNulEntryCases[] = {
    {"GroupDescription", "admin",
     R"({"Sender":"admin","Content":"CreateGroup","GroupName":"新群","GroupInfo":"a\u0000b"})",
     R"({"Content":"Error","Request":"CreateGroup","Code":"bad-entry","Message":"\"GroupInfo\" holds the character U+0000"})"},
    {"GroupNotice", "zhangsan",
     R"({"Sender":"zhangsan","Content":"SetGroupInfo","GroupID":"1","GroupName":"研发群","GroupMsg":"a\u0000b","GroupInfo":""})",
     R"({"Content":"Error","Request":"SetGroupInfo","Code":"bad-entry","Message":"\"GroupMsg\" holds the character U+0000"})"},
    {"MessageContent", "zhangsan",
     R"({"Sender":"zhangsan","Content":"AddShareMsg","GroupID":"1","GroupName":"","MsgTitle":"题","MsgContent":"a\u0000b","MsgMemo":"","ID":""})",
     R"({"Content":"Error","Request":"AddShareMsg","Code":"bad-entry","Message":"\"MsgContent\" holds the character U+0000"})"},
    {"TypeLimit", "zhangsan",
     R"({"Sender":"zhangsan","Content":"SetShareInfo","GroupID":"1","GroupName":"","ShareSize":"4096","UsedSize":"0","SpaceLeft":"0","FileSize":"50","LimitType":"\u0000"})",
     R"({"Content":"Error","Request":"SetShareInfo","Code":"bad-entry","Message":"\"LimitType\" holds the character U+0000"})"},
    {"SearchTerm", "zhangsan",
     R"({"Sender":"zhangsan","Content":"SelectShareMsg","GroupID":"1","GroupName":"","MsgTitle":"周\u0000","MsgContent":"","UserName":"","StartTime":"","EndTime":""})",
     R"({"Content":"Error","Request":"SelectShareMsg","Code":"bad-entry","Message":"\"MsgTitle\" holds the character U+0000"})"},
    {"Sender", "zhangsan",
     R"({"Sender":"zhangsan\u0000","Content":"GetUserRole"})",
     R"({"Content":"Error","Request":"GetUserRole","Code":"bad-entry","Message":"\"Sender\" holds the character U+0000"})"},
};
INSTANTIATE_TEST_SUITE_P(Requests, NulEntries, ::testing::ValuesIn(kNulEntryCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
