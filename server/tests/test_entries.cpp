// What the entries of a request may hold: every text's limit in characters, the form group names
// are kept in (trimmed, spaces made one, composed) and the characters they may not hold, group
// and message ids with leading zeros, and the entries that must be there although the server
// does not use them. The schema holds the same limits.
#include <gtest/gtest.h>

#include "Texts.h"
#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

// What the store holds afterwards, read through its interface.
using View = Lines (*)(StoreTx&);

// One row of the table: sign in as account, send request with its markers filled in, compare the
// last frame, then compare what view reads with rows. The table fills the fields by position, so a
// new field or another order means touching every row.
struct EntryCase {
    // Becomes the last part of the test's name in gtest, so it has to be unique in the table and
    // made of letters and digits.
    const char* name;
    // Signs in before the request is sent; the "Sender" entry inside request names the same
    // account.
    const char* account;
    // "<N>" stands for N characters "群" (three bytes each in UTF-8).
    const char* request;
    // Compared as text, byte for byte, so the order of the entries in the frame counts as well as
    // their values.
    const char* closing;  // the last frame of the reply
    // A plain function pointer, so a view cannot carry values of its own: each question to the
    // store needs its own function below.
    View view;            // what the store holds afterwards; null when nothing is checked
    // Compared in order and in number, so an extra row fails the case too. Left empty where view
    // is null.
    Lines rows;
};

// gtest finds this by the type of its argument and uses it in failure messages; without it the
// struct would be shown as raw bytes.
void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }

// Works on the text of the request before it is parsed. One pass copies byte by byte and swaps
// markers for characters: "<64>" becomes 64 characters, which are 192 bytes. Copying single bytes
// does not break UTF-8, as '<' never occurs inside a longer character.
std::string Expand(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        // Only a '<' starts a search. No position found stands both for "not a marker here" and
        // for a '<' that is never closed.
        const std::size_t close = text[at] == '<' ? text.find('>', at) : std::string::npos;
        const std::string inside = close == std::string::npos ? "" : text.substr(at + 1, close - at - 1);
        // An empty inside covers an ordinary byte, an unclosed '<' and "<>"; the second test turns
        // away anything but digits. In each of these cases just one byte is copied, so the text
        // after a '<' is still looked at.
        if (inside.empty() || inside.find_first_not_of("0123456789") != std::string::npos) {
            out.push_back(text[at++]);
            continue;
        }
        // The digits were checked above, so stoi finds a number, but one beyond int would throw.
        // The largest marker in the table, "<65537>", gives 196,611 bytes; "<0>" would give
        // nothing.
        for (int i = std::stoi(inside); i > 0; --i) out += "群";
        // Goes on behind the '>', so what was put in is not searched again.
        at = close + 1;
    }
    return out;
}

// "id|name" of every group.
const View kGroups = GroupNames;

// "name|characters of the notice|characters of the description" of group 1.
Lines Group1Lengths(StoreTx& tx) {
    // A missing group gives no rows, which then differ from the expected row, instead of an access
    // to an empty optional. The numbers are characters, not bytes: the notice "周五例会" counts as 4,
    // though it takes 12 bytes.
    const std::optional<Group> group = tx.GroupById(1);
    if (!group) return {};
    return {Row(group->name, CharacterCount(group->notice), CharacterCount(group->description))};
}

// "id|characters of the title|of the content|of the memo" of every board message.
Lines BoardLengths(StoreTx& tx) {
    Lines lines;
    // The group of each pair is not part of the row, so these rows would not show a message that
    // moved to another group.
    for (const auto& [group, m] : AllMessages(tx)) {
        // For the message at its limits this gives "3|128|65536|1024", which keeps texts of that
        // size out of the table and out of failure messages.
        lines.push_back(Row(m.id, CharacterCount(m.title), CharacterCount(m.content), CharacterCount(m.memo)));
    }
    return lines;
}

// Groups 1 and 2 are there from the start, so the group a case creates gets id 3. The length is
// enough here, as the name is one character repeated.
Lines NameLengthOfGroupThree(StoreTx& tx) {
    const std::optional<Group> group = tx.GroupById(3);
    if (!group) return {};
    return {std::to_string(CharacterCount(group->name))};
}

// The bytes of group 3's name in upper-case hexadecimal.
Lines NameBytesOfGroupThree(StoreTx& tx) {
    const std::optional<Group> group = tx.GroupById(3);
    if (!group) return {};
    std::string hex;
    // The byte has to be unsigned: where char is signed, a byte from 0x80 up would be negative and
    // c >> 4 would index in front of the digits.
    for (const unsigned char c : group->name) {
        // High half first: 0xC3 gives 'C' and then '3'. "Cafe" with a separate accent thus has to
        // come out as 436166C3A9, where the uncomposed form would end in 65CC81. Compared as plain
        // text, the two could look the same on a screen.
        hex.push_back("0123456789ABCDEF"[c >> 4]);
        hex.push_back("0123456789ABCDEF"[c & 15]);
    }
    return {hex};
}

// "space allowed|characters of the type limit" of group 1.
Lines TypeLimitOfGroupOne(StoreTx& tx) {
    // The row holds the space as well as the type limit, so a refused request that had stored just
    // one of its entries would show: "2048|0" has to stay as it is, while the accepted one gives
    // "1|256".
    const ShareSettings settings = tx.Settings(1);
    return {Row(settings.shareSize, CharacterCount(settings.limitType))};
}

// The requests checked with this ask for a space of 1, so 2048 afterwards means that the refusal
// came before anything was stored.
Lines SpaceOfGroupOne(StoreTx& tx) { return {std::to_string(tx.Settings(1).shareSize)}; }

const EntryCase kCases[] = {
    // Group names.
    {"NameAtItsLimit", "admin", R"({"Sender":"admin","Content":"CreateGroup","GroupName":"<64>","GroupInfo":""})",
     R"({"Content":"Done","Request":"CreateGroup","GroupID":"3"})", NameLengthOfGroupThree, {"64"}},
    {"NameOverItsLimit", "admin", R"({"Sender":"admin","Content":"CreateGroup","GroupName":"<65>","GroupInfo":""})",
     R"~({"Content":"Error","Request":"CreateGroup","Code":"bad-entry","Message":"\"GroupName\" is longer than 64 characters"})~",
     kGroups, {"1|研发群", "2|读书会"}},
    {"NameIsTrimmed", "admin", R"({"Sender":"admin","Content":"CreateGroup","GroupName":" \t新群\u3000\r\n","GroupInfo":""})",
     R"({"Content":"Done","Request":"CreateGroup","GroupID":"3"})", kGroups, {"1|研发群", "2|读书会", "3|新群"}},
    {"SpacesInsideBecomeOne", "admin", R"({"Sender":"admin","Content":"CreateGroup","GroupName":"新\u3000\u3000 群","GroupInfo":""})",
     R"({"Content":"Done","Request":"CreateGroup","GroupID":"3"})", kGroups, {"1|研发群", "2|读书会", "3|新 群"}},
    {"NameIsComposed", "admin", R"({"Sender":"admin","Content":"CreateGroup","GroupName":"Cafe\u0301","GroupInfo":""})",
     R"({"Content":"Done","Request":"CreateGroup","GroupID":"3"})", NameBytesOfGroupThree, {"436166C3A9"}},
    {"ATrimmedNameIsTaken", "admin", R"({"Sender":"admin","Content":"CreateGroup","GroupName":"研发群 ","GroupInfo":""})",
     R"({"Content":"Error","Request":"CreateGroup","Code":"duplicate-name","Message":"another group already has this name"})",
     kGroups, {"1|研发群", "2|读书会"}},
    {"OnlySpacesIsEmpty", "admin", R"({"Sender":"admin","Content":"CreateGroup","GroupName":" \u3000 ","GroupInfo":""})",
     R"({"Content":"Error","Request":"CreateGroup","Code":"bad-entry","Message":"the group name is empty"})", kGroups,
     {"1|研发群", "2|读书会"}},
    {"LineBreakInside", "admin", R"({"Sender":"admin","Content":"CreateGroup","GroupName":"新\n群","GroupInfo":""})",
     R"~({"Content":"Error","Request":"CreateGroup","Code":"bad-entry","Message":"the group name holds a control or format character (a line break, a zero-width or direction mark)"})~",
     kGroups, {"1|研发群", "2|读书会"}},
    {"ZeroWidthSpace", "admin", R"({"Sender":"admin","Content":"CreateGroup","GroupName":"研发\u200b群","GroupInfo":""})",
     R"~({"Content":"Error","Request":"CreateGroup","Code":"bad-entry","Message":"the group name holds a control or format character (a line break, a zero-width or direction mark)"})~",
     kGroups, {"1|研发群", "2|读书会"}},
    {"BidiOverride", "zhangsan",
     R"({"Sender":"zhangsan","Content":"SetGroupInfo","GroupID":"1","GroupName":"\u202e群发研","GroupMsg":"","GroupInfo":""})",
     R"~({"Content":"Error","Request":"SetGroupInfo","Code":"bad-entry","Message":"the group name holds a control or format character (a line break, a zero-width or direction mark)"})~",
     kGroups, {"1|研发群", "2|读书会"}},
    {"LineSeparator", "zhangsan",
     R"({"Sender":"zhangsan","Content":"SetGroupInfo","GroupID":"1","GroupName":"研\u2028发群","GroupMsg":"","GroupInfo":""})",
     R"~({"Content":"Error","Request":"SetGroupInfo","Code":"bad-entry","Message":"the group name holds a control or format character (a line break, a zero-width or direction mark)"})~",
     kGroups, {"1|研发群", "2|读书会"}},
    {"RenameToTheSameNameUntrimmed", "zhangsan",
     R"({"Sender":"zhangsan","Content":"SetGroupInfo","GroupID":"1","GroupName":" 研发群","GroupMsg":"","GroupInfo":""})",
     R"({"Content":"Done","Request":"SetGroupInfo"})", kGroups, {"1|研发群", "2|读书会"}},
    {"LookupByAnUntrimmedName", "wangwu",
     R"({"Sender":"wangwu","Content":"GetInfo","groupID":"0","Aciton":"2001","GroupName":" 研发群\t"})",
     R"({"Sender":"wangwu","Content":"GetInfoResult","Action":"2001","GroupID":"1","GroupMsg":"周五例会"})", nullptr, {}},

    // The other texts of a group.
    {"NoticeAndDescriptionAtTheirLimits", "zhangsan",
     R"({"Sender":"zhangsan","Content":"SetGroupInfo","GroupID":"1","GroupName":"研发群","GroupMsg":"<8192>","GroupInfo":"<8192>"})",
     R"({"Content":"Done","Request":"SetGroupInfo"})", Group1Lengths, {"研发群|8192|8192"}},
    {"NoticeOverItsLimit", "zhangsan",
     R"({"Sender":"zhangsan","Content":"SetGroupInfo","GroupID":"1","GroupName":"研发群","GroupMsg":"<8193>","GroupInfo":""})",
     R"~({"Content":"Error","Request":"SetGroupInfo","Code":"bad-entry","Message":"\"GroupMsg\" is longer than 8192 characters"})~",
     Group1Lengths, {"研发群|4|8"}},
    {"DescriptionOverItsLimit", "admin", R"({"Sender":"admin","Content":"CreateGroup","GroupName":"新群","GroupInfo":"<8193>"})",
     R"~({"Content":"Error","Request":"CreateGroup","Code":"bad-entry","Message":"\"GroupInfo\" is longer than 8192 characters"})~",
     kGroups, {"1|研发群", "2|读书会"}},
    {"TypeLimitOverItsLimit", "zhangsan",
     R"({"Sender":"zhangsan","Content":"SetShareInfo","GroupID":"1","GroupName":"","ShareSize":"1","UsedSize":"0","SpaceLeft":"1","FileSize":"1","LimitType":"<257>"})",
     R"~({"Content":"Error","Request":"SetShareInfo","Code":"bad-entry","Message":"\"LimitType\" is longer than 256 characters"})~",
     TypeLimitOfGroupOne, {"2048|0"}},
    {"TypeLimitAtItsLimit", "zhangsan",
     R"({"Sender":"zhangsan","Content":"SetShareInfo","GroupID":"1","GroupName":"","ShareSize":"1","UsedSize":"0","SpaceLeft":"1","FileSize":"1","LimitType":"<256>"})",
     R"({"Content":"Done","Request":"SetShareInfo"})",
     TypeLimitOfGroupOne, {"1|256"}},
    // Entries the server does not use are still entries of the request.
    {"UnusedEntryOfTheWrongKind", "zhangsan",
     R"({"Sender":"zhangsan","Content":"SetShareInfo","GroupID":"1","GroupName":"","ShareSize":"1","UsedSize":0,"SpaceLeft":"1","FileSize":"1","LimitType":""})",
     R"~({"Content":"Error","Request":"SetShareInfo","Code":"bad-entry","Message":"\"UsedSize\" must be a text"})~",
     SpaceOfGroupOne, {"2048"}},
    {"UnusedEntryMissing", "zhangsan",
     R"({"Sender":"zhangsan","Content":"SetShareInfo","GroupID":"1","ShareSize":"1","UsedSize":"0","SpaceLeft":"1","FileSize":"1","LimitType":""})",
     R"~({"Content":"Error","Request":"SetShareInfo","Code":"missing-entry","Message":"the request has no \"GroupName\""})~",
     SpaceOfGroupOne, {"2048"}},

    // Board messages.
    {"MessageAtItsLimits", "lisi",
     R"({"Sender":"lisi","Content":"AddShareMsg","GroupID":"","GroupName":"研发群","MsgTitle":"<128>","MsgContent":"<65536>","MsgMemo":"<1024>","ID":""})",
     R"({"Content":"Done","Request":"AddShareMsg","ID":"3","Rows":"3","More":"0"})", BoardLengths,
     {"1|4|6|0", "2|4|4|3", "3|128|65536|1024"}},
    {"TitleOverItsLimit", "lisi",
     R"({"Sender":"lisi","Content":"AddShareMsg","GroupID":"","GroupName":"研发群","MsgTitle":"<129>","MsgContent":"","MsgMemo":"","ID":""})",
     R"~({"Content":"Error","Request":"AddShareMsg","Code":"bad-entry","Message":"\"MsgTitle\" is longer than 128 characters"})~",
     BoardLengths, {"1|4|6|0", "2|4|4|3"}},
    {"ContentOverItsLimit", "lisi",
     R"({"Sender":"lisi","Content":"AddShareMsg","GroupID":"","GroupName":"研发群","MsgTitle":"标题","MsgContent":"<65537>","MsgMemo":"","ID":"1"})",
     R"~({"Content":"Error","Request":"AddShareMsg","Code":"bad-entry","Message":"\"MsgContent\" is longer than 65536 characters"})~",
     BoardLengths, {"1|4|6|0", "2|4|4|3"}},
    {"MemoOverItsLimit", "lisi",
     R"({"Sender":"lisi","Content":"AddShareMsg","GroupID":"","GroupName":"研发群","MsgTitle":"标题","MsgContent":"","MsgMemo":"<1025>","ID":""})",
     R"~({"Content":"Error","Request":"AddShareMsg","Code":"bad-entry","Message":"\"MsgMemo\" is longer than 1024 characters"})~",
     BoardLengths, {"1|4|6|0", "2|4|4|3"}},
    {"SearchTermOverItsLimit", "wangwu",
     R"({"Sender":"wangwu","Content":"SelectShareMsg","GroupID":"","GroupName":"研发群","MsgTitle":"","MsgContent":"","UserName":"<257>","StartTime":"","EndTime":""})",
     R"~({"Content":"Error","Request":"SelectShareMsg","Code":"bad-entry","Message":"\"UserName\" is longer than 256 characters"})~",
     nullptr, {}},

    // Ids: decimal with leading zeros; 0 however written means "by name".
    {"LeadingZeroIsTheSameGroup", "wangwu", R"({"Sender":"wangwu","Content":"GetInfo","groupID":"01","Aciton":"2001","GroupName":""})",
     R"({"Sender":"wangwu","Content":"GetInfoResult","Action":"2001","GroupID":"1","GroupMsg":"周五例会"})", nullptr, {}},
    {"DoubleZeroMeansByName", "wangwu", R"({"Sender":"wangwu","Content":"GetInfo","groupID":"00","Aciton":"2001","GroupName":"读书会"})",
     R"({"Sender":"wangwu","Content":"GetInfoResult","Action":"2001","GroupID":"2","GroupMsg":""})", nullptr, {}},
    {"MinusZeroMeansByName", "wangwu", R"({"Sender":"wangwu","Content":"GetInfo","groupID":"-0","Aciton":"2001","GroupName":"读书会"})",
     R"({"Sender":"wangwu","Content":"GetInfoResult","Action":"2001","GroupID":"2","GroupMsg":""})", nullptr, {}},
    {"MessageIdWithLeadingZeros", "lisi", R"({"Sender":"lisi","Content":"DelShareMsg","GroupID":"","GroupName":"研发群","ID":"002"})",
     R"({"Content":"Done","Request":"DelShareMsg","Rows":"1","More":"0"})", BoardLengths, {"1|4|6|0"}},
};

// Holds nothing itself; the type only binds the table to the test. The World is made in the test
// body, so no case sees what another one stored.
class Entries : public ::testing::TestWithParam<EntryCase> {};

TEST_P(Entries, AreBoundedAndNormal) {
    const EntryCase& c = GetParam();
    World world;
    auto client = world.SignIn(c.account);
    // The markers have to be filled in before parsing, as they stand inside JSON strings. A reply
    // may have several frames; the last one tells how the request ended.
    const Lines reply = client->Request(Json::parse(Expand(c.request)));
    EXPECT_EQ(reply.back(), c.closing);
    // Lookups and refused searches have no view: their closing frame is all there is to compare.
    if (c.view) {
        // Read after the closing frame has come, so the request has been dealt with by then.
        EXPECT_EQ(world.Read(c.view), c.rows);
    }
}

// The last argument names each case after its row, which gives tests such as
// Limits/Entries.AreBoundedAndNormal/NameAtItsLimit, to be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Limits, Entries, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The schema refuses what the server refuses, whoever writes to the file.
TEST(Schema, HoldsTheLimitsToo) {
    // The statements below use zeroblob and hex, which are functions of SQLite.
    SkipUnlessSqlite("the SQLite file's schema, written to with SQL");
    World world;
    // zeroblob(65) is 65 zero bytes, hex turns them into 130 digits '0', and replace makes each
    // pair one "群": 65 characters, one more than a name may have. The other long texts are one
    // over their limits in the same way. An UPDATE that matches no row breaks no constraint, so
    // the rows named here have to exist. The last id, 2147483648, is one above the largest signed
    // 32-bit number.
    const char* const refused[] = {
        "UPDATE chat_groups SET name = '' WHERE id = 1",
        "UPDATE chat_groups SET name = replace(hex(zeroblob(65)), '00', '群') WHERE id = 1",
        "UPDATE chat_groups SET notice = replace(hex(zeroblob(8193)), '00', '群') WHERE id = 1",
        "UPDATE chat_groups SET description = replace(hex(zeroblob(8193)), '00', '群') WHERE id = 1",
        "UPDATE share_settings SET limit_type = replace(hex(zeroblob(257)), '00', '群') WHERE group_id = 1",
        "UPDATE board_messages SET title = '' WHERE id = 1",
        "UPDATE board_messages SET title = replace(hex(zeroblob(129)), '00', '群') WHERE id = 1",
        "UPDATE board_messages SET content = replace(hex(zeroblob(65537)), '00', '群') WHERE id = 1",
        "UPDATE board_messages SET memo = replace(hex(zeroblob(1025)), '00', '群') WHERE id = 1",
        "UPDATE board_messages SET published_at = '2025-03-10 09:00:00' WHERE id = 1",
        "INSERT INTO board_messages (id, group_id, title, content, memo, publisher, published_at) "
        "VALUES (2147483648, 1, 't', '', '', 'lisi', 0)",
    };
    // A statement that is wrongly accepted does not end the loop; the others are still tried.
    for (const char* sql : refused) {
        // Puts the statement into the failure message, as the line number is the same for all of
        // them.
        SCOPED_TRACE(sql);
        EXPECT_THROW(world.Execute(sql), std::runtime_error);
    }
    // The counterpart at exactly 64 characters: it shows that the replace and hex expression
    // itself is accepted, so the refusals above come from the length.
    EXPECT_NO_THROW(world.Execute("UPDATE chat_groups SET name = replace(hex(zeroblob(64)), '00', '群') WHERE id = 1"));
}

}  // namespace
