// Every request as a case: the frame sent, the reply received line by line, and what the store
// holds afterwards, read through its interface (the known organisation of World).
#include <gtest/gtest.h>

#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

using View = Lines (*)(StoreTx&);

// One row of the tables below. It is filled by position, so a field added or moved here shifts the
// values in each table. The pointers refer to string literals, which live as long as the program,
// so copying a row is cheap and leaves nothing dangling.
struct Case {
    // Becomes the last part of the test's name through the lambda given at the instantiation.
    // GoogleTest wants it unique within its table and made of letters, digits and underscores.
    const char* name;
    // Signed in before the request is sent. Where a frame carries "Sender", it names this same
    // account.
    const char* account;
    // JSON text that is parsed when the test runs, so a slip in it shows as a failing test and not
    // as a compile error.
    const char* request;
    // The frames in the order they must arrive, compared as text: the order of keys, the quotes
    // around numbers and the spacing all count.
    Lines reply;
    View view;  // what the store holds afterwards; null when nothing is checked
    // The exact lines the view must return, in its order. They are not looked at when the view is
    // null, so rows without a view check nothing.
    Lines rows;
};

// GoogleTest finds this overload by argument-dependent lookup, which is why it stands in the same
// namespace as the struct. Without it a failure would print the row as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Holds no state of its own: the test body builds what it needs, so the cases do not depend on the
// order they run in.
class Requests : public ::testing::TestWithParam<Case> {};

// Runs one row: sign in, send the frame, compare the whole reply, then look at the store. Both
// checks are EXPECT, so a wrong reply does not hide what the store holds.
TEST_P(Requests, AnswerAndRows) {
    const Case& c = GetParam();
    // A new World for each case. The expected ids rest on this: a created group is number 3 and a
    // posted message is number 3 because no earlier case has used them up.
    World world;
    auto client = world.SignIn(c.account);
    // The reply is read to its end before the store is looked at, so the view below sees the state
    // after the request.
    EXPECT_EQ(client->Request(Json::parse(c.request)), c.reply);
    // A null view is for cases that show their result in the reply alone, such as the information
    // requests and searches.
    if (c.view) {
        EXPECT_EQ(world.Read(c.view), c.rows);
    }
}

// "group|account|role" by group and account.
const View kMembers = MemberRoles;
// "id|group|title|content|memo|publisher|time"; times are kept in UTC, shown here in local time,
// as the server shows them.
const View kBoard = BoardMessages;

// Shows the group a CreateGroup case has just made: World starts with groups 1 and 2, so the new
// one is 3. There is one row per member, with the group's own fields repeated. A group without
// members therefore gives no rows, just like a group that does not exist, and either one fails the
// case.
Lines GroupThree(StoreTx& tx) {
    Lines lines;
    const std::optional<Group> group = tx.GroupById(3);
    // A missing group gives an empty list, which the comparison reports as a plain difference.
    if (!group) return lines;
    // Read once before the loop, since the settings belong to the group and are the same in each
    // member's row.
    const ShareSettings settings = tx.Settings(3);
    for (const Member& member : tx.Members(3)) {
        // The expected "3|新产品讨论组||需求\n与设计|admin|owner|2048|0|20|" reads in this order: the empty
        // third field is the notice, which CreateGroup does not send, and the closing bar is
        // followed by an empty limit type.
        lines.push_back(Row(group->id, group->name, group->notice, group->description, member.user.account,
                            std::string(RoleName(member.role)), settings.shareSize, settings.usedSize,
                            settings.fileSize, settings.limitType));
    }
    return lines;
}

// What is left of groups 1 to 3: each group, its members, its settings, its board messages.
Lines GroupParts(StoreTx& tx) {
    // Collected by kind so that the result lists the groups first, then the members, and so on,
    // instead of mixing the kinds group by group.
    Lines groups, members, settings, board;
    for (GroupId id = 1; id <= 3; ++id) {
        // A dissolved group is passed over here but not below: its members and messages are still
        // asked for by id, so any left behind would show up as extra rows.
        if (tx.GroupById(id)) {
            groups.push_back(Row("groups", id));
            settings.push_back(Row("settings", id));
        }
        // Adds a row per member without saying who it is, since the number is what matters.
        // Counting down from the size to zero adds nothing for an empty list.
        for (std::size_t i = tx.Members(id).size(); i > 0; --i) members.push_back(Row("members", id));
        // The query is left at its defaults, so no title, content, publisher or date is asked for.
        // Each message handed to the callback adds one row with the group's id.
        tx.Board(id, BoardQuery{}, std::nullopt, 1000, [&](const BoardMessage&) {
            board.push_back(Row("board", id));
            return true;
        });
    }
    Lines lines;
    // Fixes the order the expected rows must follow. After group 1 is dissolved, group 2 with its
    // two members and bare board gives "groups|2", "members|2", "members|2", "settings|2"; a
    // "board|1" at the end would mean that messages outlived their group.
    for (Lines* part : {&groups, &members, &settings, &board}) lines.insert(lines.end(), part->begin(), part->end());
    return lines;
}

// Used where a change of name, notice and description went through. No group gives no row.
Lines GroupOne(StoreTx& tx) {
    const std::optional<Group> group = tx.GroupById(1);
    if (!group) return {};
    // Empty fields keep their bars: a notice and description both cleared give "1|研发群||". Line
    // breaks in the description are kept as sent, so "\r\n" must come back as "\r\n".
    return {Row(group->id, group->name, group->notice, group->description)};
}

// Leaves out the description, so a case that uses it says nothing about that field. A refused
// change must still show the old notice: "1|研发群|周五例会".
Lines GroupOneNotice(StoreTx& tx) {
    const std::optional<Group> group = tx.GroupById(1);
    if (!group) return {};
    return {Row(group->id, group->name, group->notice)};
}

// Covers all groups, so that a refused change of name can be checked on both sides: the group that
// asked keeps its name and notice, and the group that owns the name is untouched.
Lines GroupNotices(StoreTx& tx) {
    Lines lines;
    for (const Group& group : AllGroups(tx)) lines.push_back(Row(group.id, group.name, group.notice));
    return lines;
}

// The "1" in front is the group's id, written by hand because the settings are read by it. In the
// SetShareInfo case the frame sends a UsedSize of 99 and a SpaceLeft of 1, yet the row is
// "1|4096|0|50|doc;pdf": those two values from the client are not stored.
Lines SettingsOfGroupOne(StoreTx& tx) {
    const ShareSettings settings = tx.Settings(1);
    return {Row(1, settings.shareSize, settings.usedSize, settings.fileSize, settings.limitType)};
}

// Counts the messages of all boards together, as a single row of text. "2" after a refused
// deletion means that nothing was deleted anywhere.
Lines MessageCount(StoreTx& tx) { return {std::to_string(AllMessages(tx).size())}; }

// The reply adds an entry such as "1":"1" for a group the account manages, and owner and
// administrator get the same value. A plain membership adds nothing: wangwu belongs to two groups
// and gets just "Super":"0". The superuser's flag is separate from this, so admin has "1" there
// and no group entries.
const Case kRoleCases[] = {
    {"RoleOfSuperuser", "admin", R"({"Sender":"admin","Content":"GetUserRole"})",
     {R"({"Sender":"admin","Content":"GetUserRole","Super":"1"})"}, nullptr, {}},
    {"RoleOfOwner", "zhangsan", R"({"Sender":"zhangsan","Content":"GetUserRole"})",
     {R"({"Sender":"zhangsan","Content":"GetUserRole","Super":"0","1":"1"})"}, nullptr, {}},
    {"RoleOfAdministrator", "lisi", R"({"Sender":"lisi","Content":"GetUserRole"})",
     {R"({"Sender":"lisi","Content":"GetUserRole","Super":"0","1":"1"})"}, nullptr, {}},
    {"RoleOfMember", "wangwu", R"({"Sender":"wangwu","Content":"GetUserRole"})",
     {R"({"Sender":"wangwu","Content":"GetUserRole","Super":"0"})"}, nullptr, {}},
};
// The first argument sets these tests apart from the other tables run through the same fixture,
// giving names like GetUserRole/Requests.AnswerAndRows/RoleOfOwner. A row added to the table is
// picked up without further registration.
INSTANTIATE_TEST_SUITE_P(GetUserRole, Requests, ::testing::ValuesIn(kRoleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The request keys are "groupID" and "Aciton", while the reply says "GroupID" and "Action"; the
// spellings are part of the protocol tested here. The successful codes starting with 1 find the
// group by id, those starting with 2 by name, with "0" as the id. A board comes as one frame per
// message, newest first, and a closing "Done"; an empty board sends the "Done" alone. UnknownCode
// needs the R"~( delimiter because its message contains a bracket followed by a quote, which would
// end a plain raw string.
const Case kInfoCases[] = {
    {"GroupInformation", "wangwu", R"({"Sender":"wangwu","Content":"GetInfo","groupID":"1","Aciton":"1001","GroupName":""})",
     {R"({"Sender":"wangwu","Content":"GetInfoResult","Action":"1001","GroupID":"1","GroupName":"研发群","GroupMsg":"周五例会","GroupInfo":"研发中心的交流群"})"},
     nullptr, {}},
    {"Members", "wangwu", R"({"Sender":"wangwu","Content":"GetInfo","groupID":"1","Aciton":"1002","GroupName":""})",
     {R"({"Sender":"wangwu","Content":"GetInfoResult","Action":"1002","GroupID":"1","Userlist":[{"UserID":"zhangsan","UserName":"张三"},{"UserID":"lisi","UserName":"李四"},{"UserID":"wangwu","UserName":"王五"}],"DataID":1,"DataCount":3})"},
     nullptr, {}},
    {"ShareSettings", "wangwu", R"({"Sender":"wangwu","Content":"GetInfo","groupID":"1","Aciton":"1003","GroupName":""})",
     {R"({"Sender":"wangwu","Content":"GetInfoResult","Action":"1003","GroupID":"1","ShareSize":"2048","UsedSize":"0","SpaceLeft":"2048","FileSize":"20","LimitType":""})"},
     nullptr, {}},
    {"NoticeByName", "wangwu", R"({"Sender":"wangwu","Content":"GetInfo","groupID":"0","Aciton":"2001","GroupName":"研发群"})",
     {R"({"Sender":"wangwu","Content":"GetInfoResult","Action":"2001","GroupID":"1","GroupMsg":"周五例会"})"},
     nullptr, {}},
    {"BoardByName", "wangwu", R"({"Sender":"wangwu","Content":"GetInfo","groupID":"0","Aciton":"2003","GroupName":"研发群"})",
     {R"({"Sender":"wangwu","Content":"GetInfoResult","Action":"2003","GroupID":"1","DataID":"1","GroupName":"研发群","Data":{"ID":2,"Msg_Title":"维护通知","Msg_Content":"周六停机","Msg_Memo":"运维部","SubUser":"lisi","SubTime":"2025-03-12 18:05:12"}})",
      R"({"Sender":"wangwu","Content":"GetInfoResult","Action":"2003","GroupID":"1","DataID":"2","GroupName":"研发群","Data":{"ID":1,"Msg_Title":"周会纪要","Msg_Content":"讨论发布计划","Msg_Memo":"","SubUser":"zhangsan","SubTime":"2025-03-10 09:00:00"}})",
      R"({"Content":"Done","Request":"GetInfo","Rows":"2","More":"0"})"},
     nullptr, {}},
    {"EmptyBoardSendsNoRow", "wangwu", R"({"Sender":"wangwu","Content":"GetInfo","groupID":"0","Aciton":"2003","GroupName":"读书会"})",
     {R"({"Content":"Done","Request":"GetInfo","Rows":"0","More":"0"})"}, nullptr, {}},
    {"UnknownCode", "wangwu", R"({"Sender":"wangwu","Content":"GetInfo","groupID":"1","Aciton":"1004","GroupName":""})",
     {R"~({"Content":"Error","Request":"GetInfo","Code":"bad-entry","Message":"\"Aciton\" is no information code (1001, 1002, 1003, 2001, 2003)"})~"},
     nullptr, {}},
    {"UnknownGroupName", "wangwu", R"({"Sender":"wangwu","Content":"GetInfo","groupID":"0","Aciton":"2001","GroupName":"没有的群"})",
     {R"({"Content":"Error","Request":"GetInfo","Code":"not-found","Message":"no such group"})"}, nullptr, {}},
};
// The same case name may appear in another table, since the prefix GetInfo keeps the full names
// distinct.
INSTANTIATE_TEST_SUITE_P(GetInfo, Requests, ::testing::ValuesIn(kInfoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Frames in a successful reply come in a fixed order: the GroupsChanged notice, then a fresh
// GetUserRole if the requester's own role record changed, then "Done". So lisi, an administrator,
// gets a role frame on leaving, while wangwu, a plain member, does not. SetGroupInfoSameName gets
// no notice although the texts change, because the name stays the same. Refused requests answer
// with a single "Error", and those given a view show that the store kept its old rows.
const Case kGroupCases[] = {
    {"CreateGroup", "admin", R"({"Sender":"admin","Content":"CreateGroup","GroupName":"新产品讨论组","GroupInfo":"需求\n与设计"})",
     {R"({"Content":"GroupsChanged","GroupID":"3","Change":"created"})",
      R"({"Sender":"admin","Content":"GetUserRole","Super":"1","3":"1"})",
      R"({"Content":"Done","Request":"CreateGroup","GroupID":"3"})"},
     GroupThree, {"3|新产品讨论组||需求\n与设计|admin|owner|2048|0|20|"}},
    {"CreateGroupNameTaken", "admin", R"({"Sender":"admin","Content":"CreateGroup","GroupName":"研发群","GroupInfo":""})",
     {R"({"Content":"Error","Request":"CreateGroup","Code":"duplicate-name","Message":"another group already has this name"})"},
     GroupNames, {"1|研发群", "2|读书会"}},
    {"CreateGroupEmptyName", "admin", R"({"Sender":"admin","Content":"CreateGroup","GroupName":"","GroupInfo":"x"})",
     {R"({"Content":"Error","Request":"CreateGroup","Code":"bad-entry","Message":"the group name is empty"})"},
     GroupNames, {"1|研发群", "2|读书会"}},
    {"DelGroup", "zhangsan", R"({"Sender":"zhangsan","Content":"DelGroup","GroupID":"1"})",
     {R"({"Content":"GroupsChanged","GroupID":"1","Change":"dissolved"})",
      R"({"Sender":"zhangsan","Content":"GetUserRole","Super":"0"})", R"({"Content":"Done","Request":"DelGroup"})"},
     GroupParts,
     {"groups|2", "members|2", "members|2", "settings|2"}},
    {"DelGroupUserMember", "wangwu", R"({"Sender":"wangwu","Content":"DelGroupUser","GroupID":"1"})",
     {R"({"Content":"GroupsChanged","GroupID":"1","Change":"left","UserID":"wangwu"})", R"({"Content":"Done","Request":"DelGroupUser"})"},
     kMembers, {"1|lisi|admin", "1|zhangsan|owner", "2|wangwu|member", "2|zhaoliu|owner"}},
    {"DelGroupUserAdministrator", "lisi", R"({"Sender":"lisi","Content":"DelGroupUser","GroupID":"1"})",
     {R"({"Content":"GroupsChanged","GroupID":"1","Change":"left","UserID":"lisi"})",
      R"({"Sender":"lisi","Content":"GetUserRole","Super":"0"})", R"({"Content":"Done","Request":"DelGroupUser"})"},
     kMembers, {"1|wangwu|member", "1|zhangsan|owner", "2|wangwu|member", "2|zhaoliu|owner"}},
    {"SetGroupInfo", "lisi",
     R"({"Sender":"lisi","Content":"SetGroupInfo","GroupID":"1","GroupName":"研发交流群","GroupMsg":"例会改到周一","GroupInfo":"第一行\r\n第二行"})",
     {R"({"Content":"GroupsChanged","GroupID":"1","Change":"renamed","GroupName":"研发交流群"})", R"({"Content":"Done","Request":"SetGroupInfo"})"},
     GroupOne, {"1|研发交流群|例会改到周一|第一行\r\n第二行"}},
    {"SetGroupInfoSameName", "zhangsan",
     R"({"Sender":"zhangsan","Content":"SetGroupInfo","GroupID":"1","GroupName":"研发群","GroupMsg":"","GroupInfo":""})",
     {R"({"Content":"Done","Request":"SetGroupInfo"})"},
     GroupOne, {"1|研发群||"}},
    {"SetGroupInfoNameTaken", "zhangsan",
     R"({"Sender":"zhangsan","Content":"SetGroupInfo","GroupID":"1","GroupName":"读书会","GroupMsg":"x","GroupInfo":"y"})",
     {R"({"Content":"Error","Request":"SetGroupInfo","Code":"duplicate-name","Message":"another group already has this name"})"},
     GroupNotices, {"1|研发群|周五例会", "2|读书会|"}},
    {"SetGroupInfoEmptyName", "zhangsan",
     R"({"Sender":"zhangsan","Content":"SetGroupInfo","GroupID":"1","GroupName":"","GroupMsg":"x","GroupInfo":"y"})",
     {R"({"Content":"Error","Request":"SetGroupInfo","Code":"bad-entry","Message":"the group name is empty"})"},
     GroupOneNotice, {"1|研发群|周五例会"}},
    {"SetShareInfo", "zhangsan",
     R"({"Sender":"zhangsan","Content":"SetShareInfo","GroupID":"1","GroupName":"","ShareSize":"4096","UsedSize":"99","SpaceLeft":"1","FileSize":"50","LimitType":"doc;pdf"})",
     {R"({"Content":"Done","Request":"SetShareInfo"})"},
     SettingsOfGroupOne, {"1|4096|0|50|doc;pdf"}},
    {"SetShareInfoNotANumber", "zhangsan",
     R"({"Sender":"zhangsan","Content":"SetShareInfo","GroupID":"1","GroupName":"","ShareSize":"两千","UsedSize":"0","SpaceLeft":"0","FileSize":"50","LimitType":""})",
     {R"({"Content":"Error","Request":"SetShareInfo","Code":"bad-entry","Message":"\"ShareSize\" must be a whole number of megabytes"})"},
     SettingsOfGroupOne, {"1|2048|0|20|"}},
    {"AddMember", "lisi", R"({"Sender":"lisi","Content":"UpdateGroupUser","UserID":"zhaoliu","groupID":"1","Action":"Add"})",
     {R"({"Content":"GroupsChanged","GroupID":"1","Change":"members","UserID":"zhaoliu"})", R"({"Content":"Done","Request":"UpdateGroupUser"})"},
     kMembers, {"1|lisi|admin", "1|wangwu|member", "1|zhangsan|owner", "1|zhaoliu|member", "2|wangwu|member", "2|zhaoliu|owner"}},
    {"RemoveMember", "lisi", R"({"Sender":"lisi","Content":"UpdateGroupUser","UserID":"wangwu","groupID":"1","Action":"Del"})",
     {R"({"Content":"GroupsChanged","GroupID":"1","Change":"members","UserID":"wangwu"})", R"({"Content":"Done","Request":"UpdateGroupUser"})"},
     kMembers, {"1|lisi|admin", "1|zhangsan|owner", "2|wangwu|member", "2|zhaoliu|owner"}},
    {"RemoveOwner", "lisi", R"({"Sender":"lisi","Content":"UpdateGroupUser","UserID":"zhangsan","groupID":"1","Action":"Del"})",
     {R"({"Content":"Error","Request":"UpdateGroupUser","Code":"owner-stays","Message":"the owner cannot leave the group or be removed; dissolve it instead"})"},
     kMembers, {"1|lisi|admin", "1|wangwu|member", "1|zhangsan|owner", "2|wangwu|member", "2|zhaoliu|owner"}},
    {"AddExistingMember", "lisi", R"({"Sender":"lisi","Content":"UpdateGroupUser","UserID":"wangwu","groupID":"1","Action":"Add"})",
     {R"({"Content":"Error","Request":"UpdateGroupUser","Code":"already-member","Message":"the user is already a member of the group"})"},
     nullptr, {}},
    {"RemoveNonMember", "lisi", R"({"Sender":"lisi","Content":"UpdateGroupUser","UserID":"zhaoliu","groupID":"1","Action":"Del"})",
     {R"({"Content":"Error","Request":"UpdateGroupUser","Code":"not-member","Message":"the user is not a member of the group"})"},
     nullptr, {}},
    {"AddUnknownUser", "lisi", R"({"Sender":"lisi","Content":"UpdateGroupUser","UserID":"nobody","groupID":"1","Action":"Add"})",
     {R"({"Content":"Error","Request":"UpdateGroupUser","Code":"not-found","Message":"no such user"})"}, nullptr, {}},
    {"UnknownMemberAction", "lisi", R"({"Sender":"lisi","Content":"UpdateGroupUser","UserID":"zhaoliu","groupID":"1","Action":"add"})",
     {R"({"Content":"Error","Request":"UpdateGroupUser","Code":"bad-entry","Message":"\"Action\" must be \"Add\" or \"Del\""})"},
     nullptr, {}},
};
// Each row runs against its own World, so dissolving group 1 in one case does not disturb the
// next.
INSTANTIATE_TEST_SUITE_P(Groups, Requests, ::testing::ValuesIn(kGroupCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty "ID" posts a new message, a filled one changes that message. A change keeps the
// publisher and time: admin edits message 1, and it still belongs to zhangsan at 09:00:00. The
// reply to a successful change sends the board again, newest first. There "DataID" is the
// position, counted from 1, and "ID" is the message's own number, so the new message has DataID 1
// and ID 3. A message id is looked up within the named group: message 1 cannot be changed through
// the other group.
const Case kBoardCases[] = {
    {"AddShareMsgNew", "lisi",
     R"({"Sender":"lisi","Content":"AddShareMsg","GroupID":"","GroupName":"研发群","MsgTitle":"新消息","MsgContent":"内容","MsgMemo":"备注","ID":""})",
     {R"({"Sender":"lisi","Content":"GetInfoResult","Action":"2003","GroupID":"1","DataID":"1","GroupName":"研发群","Data":{"ID":3,"Msg_Title":"新消息","Msg_Content":"内容","Msg_Memo":"备注","SubUser":"lisi","SubTime":"2025-03-14 09:30:00"}})",
      R"({"Sender":"lisi","Content":"GetInfoResult","Action":"2003","GroupID":"1","DataID":"2","GroupName":"研发群","Data":{"ID":2,"Msg_Title":"维护通知","Msg_Content":"周六停机","Msg_Memo":"运维部","SubUser":"lisi","SubTime":"2025-03-12 18:05:12"}})",
      R"({"Sender":"lisi","Content":"GetInfoResult","Action":"2003","GroupID":"1","DataID":"3","GroupName":"研发群","Data":{"ID":1,"Msg_Title":"周会纪要","Msg_Content":"讨论发布计划","Msg_Memo":"","SubUser":"zhangsan","SubTime":"2025-03-10 09:00:00"}})",
      R"({"Content":"Done","Request":"AddShareMsg","ID":"3","Rows":"3","More":"0"})"},
     kBoard,
     {"1|1|周会纪要|讨论发布计划||zhangsan|2025-03-10 09:00:00", "2|1|维护通知|周六停机|运维部|lisi|2025-03-12 18:05:12",
      "3|1|新消息|内容|备注|lisi|2025-03-14 09:30:00"}},
    {"AddShareMsgChange", "admin",
     R"({"Sender":"admin","Content":"AddShareMsg","GroupID":"","GroupName":"研发群","MsgTitle":"周会纪要（修订）","MsgContent":"改期","MsgMemo":"","ID":"1"})",
     {R"({"Sender":"admin","Content":"GetInfoResult","Action":"2003","GroupID":"1","DataID":"1","GroupName":"研发群","Data":{"ID":2,"Msg_Title":"维护通知","Msg_Content":"周六停机","Msg_Memo":"运维部","SubUser":"lisi","SubTime":"2025-03-12 18:05:12"}})",
      R"({"Sender":"admin","Content":"GetInfoResult","Action":"2003","GroupID":"1","DataID":"2","GroupName":"研发群","Data":{"ID":1,"Msg_Title":"周会纪要（修订）","Msg_Content":"改期","Msg_Memo":"","SubUser":"zhangsan","SubTime":"2025-03-10 09:00:00"}})",
      R"({"Content":"Done","Request":"AddShareMsg","ID":"1","Rows":"2","More":"0"})"},
     kBoard,
     {"1|1|周会纪要（修订）|改期||zhangsan|2025-03-10 09:00:00", "2|1|维护通知|周六停机|运维部|lisi|2025-03-12 18:05:12"}},
    {"AddShareMsgEmptyTitle", "lisi",
     R"({"Sender":"lisi","Content":"AddShareMsg","GroupID":"","GroupName":"研发群","MsgTitle":"","MsgContent":"内容","MsgMemo":"","ID":""})",
     {R"({"Content":"Error","Request":"AddShareMsg","Code":"bad-entry","Message":"the title is empty"})"}, kBoard,
     {"1|1|周会纪要|讨论发布计划||zhangsan|2025-03-10 09:00:00", "2|1|维护通知|周六停机|运维部|lisi|2025-03-12 18:05:12"}},
    {"AddShareMsgChangeOfAnotherGroup", "zhaoliu",
     R"({"Sender":"zhaoliu","Content":"AddShareMsg","GroupID":"","GroupName":"读书会","MsgTitle":"x","MsgContent":"","MsgMemo":"","ID":"1"})",
     {R"({"Content":"Error","Request":"AddShareMsg","Code":"not-found","Message":"no such message on the group's board"})"}, kBoard,
     {"1|1|周会纪要|讨论发布计划||zhangsan|2025-03-10 09:00:00", "2|1|维护通知|周六停机|运维部|lisi|2025-03-12 18:05:12"}},
    {"DelShareMsg", "zhangsan", R"({"Sender":"zhangsan","Content":"DelShareMsg","GroupID":"","GroupName":"研发群","ID":"2"})",
     {R"({"Sender":"zhangsan","Content":"GetInfoResult","Action":"2003","GroupID":"1","DataID":"1","GroupName":"研发群","Data":{"ID":1,"Msg_Title":"周会纪要","Msg_Content":"讨论发布计划","Msg_Memo":"","SubUser":"zhangsan","SubTime":"2025-03-10 09:00:00"}})",
      R"({"Content":"Done","Request":"DelShareMsg","Rows":"1","More":"0"})"},
     kBoard, {"1|1|周会纪要|讨论发布计划||zhangsan|2025-03-10 09:00:00"}},
    {"DelShareMsgUnknown", "zhangsan", R"({"Sender":"zhangsan","Content":"DelShareMsg","GroupID":"","GroupName":"研发群","ID":"9"})",
     {R"({"Content":"Error","Request":"DelShareMsg","Code":"not-found","Message":"no such message on the group's board"})"},
     MessageCount, {"2"}},
    {"SelectByTitle", "wangwu",
     R"({"Sender":"wangwu","Content":"SelectShareMsg","GroupID":"","GroupName":"研发群","MsgTitle":"纪要","MsgContent":"","UserName":"","StartTime":"","EndTime":""})",
     {R"({"Sender":"wangwu","Content":"GetInfoResult","Action":"2003","GroupID":"1","DataID":"1","GroupName":"研发群","Data":{"ID":1,"Msg_Title":"周会纪要","Msg_Content":"讨论发布计划","Msg_Memo":"","SubUser":"zhangsan","SubTime":"2025-03-10 09:00:00"}})",
      R"({"Content":"Done","Request":"SelectShareMsg","Rows":"1","More":"0"})"},
     nullptr, {}},
    {"SelectByContent", "wangwu",
     R"({"Sender":"wangwu","Content":"SelectShareMsg","GroupID":"","GroupName":"研发群","MsgTitle":"","MsgContent":"停机","UserName":"","StartTime":"","EndTime":""})",
     {R"({"Sender":"wangwu","Content":"GetInfoResult","Action":"2003","GroupID":"1","DataID":"1","GroupName":"研发群","Data":{"ID":2,"Msg_Title":"维护通知","Msg_Content":"周六停机","Msg_Memo":"运维部","SubUser":"lisi","SubTime":"2025-03-12 18:05:12"}})",
      R"({"Content":"Done","Request":"SelectShareMsg","Rows":"1","More":"0"})"},
     nullptr, {}},
    {"SelectByPublisherName", "wangwu",
     R"({"Sender":"wangwu","Content":"SelectShareMsg","GroupID":"","GroupName":"研发群","MsgTitle":"","MsgContent":"","UserName":"张","StartTime":"","EndTime":""})",
     {R"({"Sender":"wangwu","Content":"GetInfoResult","Action":"2003","GroupID":"1","DataID":"1","GroupName":"研发群","Data":{"ID":1,"Msg_Title":"周会纪要","Msg_Content":"讨论发布计划","Msg_Memo":"","SubUser":"zhangsan","SubTime":"2025-03-10 09:00:00"}})",
      R"({"Content":"Done","Request":"SelectShareMsg","Rows":"1","More":"0"})"},
     nullptr, {}},
    {"SelectByPublisherAccount", "wangwu",
     R"({"Sender":"wangwu","Content":"SelectShareMsg","GroupID":"","GroupName":"研发群","MsgTitle":"","MsgContent":"","UserName":"lisi","StartTime":"","EndTime":""})",
     {R"({"Sender":"wangwu","Content":"GetInfoResult","Action":"2003","GroupID":"1","DataID":"1","GroupName":"研发群","Data":{"ID":2,"Msg_Title":"维护通知","Msg_Content":"周六停机","Msg_Memo":"运维部","SubUser":"lisi","SubTime":"2025-03-12 18:05:12"}})",
      R"({"Content":"Done","Request":"SelectShareMsg","Rows":"1","More":"0"})"},
     nullptr, {}},
    {"SelectDatesInclusive", "wangwu",
     R"({"Sender":"wangwu","Content":"SelectShareMsg","GroupID":"","GroupName":"研发群","MsgTitle":"","MsgContent":"","UserName":"","StartTime":"2025-03-10","EndTime":"2025-03-12"})",
     {R"({"Sender":"wangwu","Content":"GetInfoResult","Action":"2003","GroupID":"1","DataID":"1","GroupName":"研发群","Data":{"ID":2,"Msg_Title":"维护通知","Msg_Content":"周六停机","Msg_Memo":"运维部","SubUser":"lisi","SubTime":"2025-03-12 18:05:12"}})",
      R"({"Sender":"wangwu","Content":"GetInfoResult","Action":"2003","GroupID":"1","DataID":"2","GroupName":"研发群","Data":{"ID":1,"Msg_Title":"周会纪要","Msg_Content":"讨论发布计划","Msg_Memo":"","SubUser":"zhangsan","SubTime":"2025-03-10 09:00:00"}})",
      R"({"Content":"Done","Request":"SelectShareMsg","Rows":"2","More":"0"})"},
     nullptr, {}},
    {"SelectOneDay", "wangwu",
     R"({"Sender":"wangwu","Content":"SelectShareMsg","GroupID":"","GroupName":"研发群","MsgTitle":"","MsgContent":"","UserName":"","StartTime":"2025-03-11","EndTime":"2025-03-12"})",
     {R"({"Sender":"wangwu","Content":"GetInfoResult","Action":"2003","GroupID":"1","DataID":"1","GroupName":"研发群","Data":{"ID":2,"Msg_Title":"维护通知","Msg_Content":"周六停机","Msg_Memo":"运维部","SubUser":"lisi","SubTime":"2025-03-12 18:05:12"}})",
      R"({"Content":"Done","Request":"SelectShareMsg","Rows":"1","More":"0"})"},
     nullptr, {}},
    {"SelectNothing", "wangwu",
     R"({"Sender":"wangwu","Content":"SelectShareMsg","GroupID":"","GroupName":"研发群","MsgTitle":"纪要","MsgContent":"停机","UserName":"","StartTime":"","EndTime":""})",
     {R"({"Content":"Done","Request":"SelectShareMsg","Rows":"0","More":"0"})"}, nullptr, {}},
    {"SelectBadDate", "wangwu",
     R"({"Sender":"wangwu","Content":"SelectShareMsg","GroupID":"","GroupName":"研发群","MsgTitle":"","MsgContent":"","UserName":"","StartTime":"2025-02-30","EndTime":""})",
     {R"({"Content":"Error","Request":"SelectShareMsg","Code":"bad-entry","Message":"\"StartTime\" must be a date YYYY-MM-DD"})"},
     nullptr, {}},
};
// The searches above combine their conditions: 纪要 alone finds message 1 and 停机 alone finds message
// 2, but both together find nothing. Empty fields do not restrict. The publisher may be given as
// part of the display name (张) or as the account (lisi). The end date covers its whole day: a
// message of 18:05:12 on 2025-03-12 is found with that date as the end. A date that is not in the
// calendar, such as 2025-02-30, is refused.
INSTANTIATE_TEST_SUITE_P(Board, Requests, ::testing::ValuesIn(kBoardCases),
                         [](const auto& info) { return std::string(info.param.name); });

// These frames carry no "Sender"; the server answers for the account signed in on the connection.
// Each gets a single line back, without a closing "Done". An account without groups gets an empty
// array and not an error, and this holds for the superuser too. In the organisation a department
// nests its sub-departments before its users. SecondLogin sends a password that would be accepted
// elsewhere, so the refusal comes from the connection being signed in.
const Case kHostCases[] = {
    {"MyGroups", "wangwu", R"({"Content":"GetMyGroups"})",
     {R"({"Content":"MyGroups","Groups":[{"GroupID":"1","GroupName":"研发群","Role":"member"},{"GroupID":"2","GroupName":"读书会","Role":"member"}]})"},
     nullptr, {}},
    {"NoGroups", "admin", R"({"Content":"GetMyGroups"})", {R"({"Content":"MyGroups","Groups":[]})"}, nullptr, {}},
    {"Organization", "wangwu", R"({"Content":"GetOrganization"})",
     {R"({"Content":"Organization","Departments":[{"DeptID":"1","Name":"研发中心","Departments":[{"DeptID":"2","Name":"测试部","Departments":[],"Users":[{"Account":"lisi","Name":"李四"},{"Account":"wangwu","Name":"王五"}]}],"Users":[{"Account":"zhangsan","Name":"张三"},{"Account":"zhaoliu","Name":"赵六"}]},{"DeptID":"3","Name":"行政部","Departments":[],"Users":[{"Account":"admin","Name":"系统管理员"}]}]})"},
     nullptr, {}},
    {"FindUser", "wangwu", R"({"Content":"FindUser","Account":"lisi"})", {R"({"Content":"User","Account":"lisi","Name":"李四"})"},
     nullptr, {}},
    {"FindUnknownUser", "wangwu", R"({"Content":"FindUser","Account":"nobody"})",
     {R"({"Content":"Error","Request":"FindUser","Code":"not-found","Message":"no such user"})"}, nullptr, {}},
    {"Ping", "wangwu", R"({"Content":"Ping"})", {R"({"Content":"Pong"})"}, nullptr, {}},
    {"SecondLogin", "wangwu", R"({"Content":"Login","Account":"lisi","Password":"secret"})",
     {R"({"Content":"Error","Request":"Login","Code":"already-signed-in","Message":"this connection is signed in already"})"},
     nullptr, {}},
};
// The tables are split by area, so one of them can be run alone with a filter on its prefix, here
// Host.
INSTANTIATE_TEST_SUITE_P(Host, Requests, ::testing::ValuesIn(kHostCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Makes three attempts on one connection: wrong password, unknown account, then a good login. Two
// failures stay below the five that close a connection, so the third attempt is still answered.
TEST(Login, AnswersWithTheUserAndRefusesWrongPasswords) {
    World world;
    // A bare client instead of SignIn, because the login itself is under test and a signed-in
    // connection would refuse it.
    Client client(world.Port());
    EXPECT_EQ(client.Request(Json::parse(R"({"Content":"Login","Account":"lisi","Password":"wrong"})")),
              (Lines{R"({"Content":"Error","Request":"Login","Code":"login-failed","Message":"account or password is wrong"})"}));
    // The password here is one that other accounts accept, so the account is the cause. The
    // expected text is the same as for a wrong password: the reply does not tell which accounts
    // exist.
    EXPECT_EQ(client.Request(Json::parse(R"({"Content":"Login","Account":"nobody","Password":"secret"})")),
              (Lines{R"({"Content":"Error","Request":"Login","Code":"login-failed","Message":"account or password is wrong"})"}));
    // Success names the user and says whether it is the superuser, so the client needs no second
    // request for this.
    EXPECT_EQ(client.Request(Json::parse(R"({"Content":"Login","Account":"admin","Password":"secret"})")),
              (Lines{R"({"Content":"LoginResult","Result":"OK","Account":"admin","UserName":"系统管理员","Super":"1"})"}));
    // Must come before the loops below: they pass on an empty log, so the wait makes sure the log
    // has reached the last login before it is searched.
    EXPECT_TRUE(world.WaitForLog(" admin Login ok "));
    // "secret" is the password that was accepted, so this fails if the log ever holds a request's
    // password.
    for (const std::string& line : world.LogLines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    // "wrong" is both the refused password and a word of the refusal's message, so neither may be
    // logged; the log can still name the code login-failed.
    for (const std::string& line : world.LogLines()) EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
}

// The log names who asked: a second login is the signed-in account's request, whatever account
// it names.
TEST(Login, ASecondLoginIsLoggedForTheSignedInAccount) {
    // The two accounts differ on purpose: wangwu is signed in and lisi is named in the frame, so
    // the log shows which of them the server took.
    World world;
    auto client = world.SignIn("wangwu");
    // The reply is dropped here because the SecondLogin case checks it.
    client->Request(Json::parse(R"({"Content":"Login","Account":"lisi","Password":"secret"})"));
    // Also makes sure that the entry is there before the log is copied; the search for lisi would
    // otherwise prove nothing.
    EXPECT_TRUE(world.WaitForLog(" wangwu Login already-signed-in "));
    const Lines log = world.LogLines();
    // The blanks on both sides match the account as a whole word, the form in which the entry
    // above names wangwu.
    for (const std::string& line : log) EXPECT_EQ(line.find(" lisi "), std::string::npos) << line;
}

TEST(Login, FiveFailuresCloseTheConnection) {
    World world;
    ClientOptions elsewhere = DefaultClientOptions();
    elsewhere.sourceAddress = "127.0.0.2";
    Client(world.Port(), elsewhere).Login("lisi", "secret");
    Client client(world.Port());
    const Json wrong = Json::parse(R"({"Content":"Login","Account":"lisi","Password":"wrong"})");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Json::parse(client.Request(wrong).back())["Code"], "login-failed");
    client.Send(wrong);
    EXPECT_EQ(client.Read()["Code"], "login-failed");
    EXPECT_TRUE(client.WaitClosed());
    // The user can still sign in from where it signed in before (this address's failures slow
    // down only this address).
    Client other(world.Port(), elsewhere);
    EXPECT_NO_THROW(other.Login("lisi", "secret"));
}

// Notices reach the connections of those whose view the change alters, and nobody else: the
// user added, removed or leaving and the group's managers for a change of members; every member
// for a new name or a dissolution. The requester's own reply is checked by the cases above.
struct NoticeCase {
    // Used like the name of Case: the end of the test's name, unique within its table.
    const char* name;
    // An index and not an account, because zhangsan is signed in twice and the name would not tell
    // which connection asks.
    int requester;  // index into kNoticeAccounts
    const char* request;
    // For each connection (the requester's entry is not used), the frames it gets before the
    // answer to its own "Ping".
    std::vector<Lines> others;
};

// A second overload for this type; the one for Case does not apply, and failures should show the
// name here too.
void PrintTo(const NoticeCase& c, std::ostream* out) { *out << c.name; }

// Group 1: owner zhangsan (two connections), administrator lisi, member wangwu; zhaoliu and the
// superuser admin are not in it. Group 2: owner zhaoliu, member wangwu.
const char* const kNoticeAccounts[] = {"zhangsan", "zhangsan", "lisi", "wangwu", "zhaoliu", "admin"};

// The lists in "others" follow kNoticeAccounts: 0 and 1 are zhangsan, 2 lisi, 3 wangwu, 4 zhaoliu,
// 5 admin. All six must be written, empty ones included, since the test indexes them without
// checking the length. In the first case connection 0 adds zhaoliu: 1 and 2 hear of it as managers
// and 4 as the user added, while wangwu at 3, a plain member, gets nothing. In the last, zhaoliu
// also gets a new role record, because the dissolved group was the one it owned.
const NoticeCase kNoticeCases[] = {
    {"AddReachesTheAddedAndTheManagers", 0,
     R"({"Sender":"zhangsan","Content":"UpdateGroupUser","UserID":"zhaoliu","groupID":"1","Action":"Add"})",
     {{}, {R"({"Content":"GroupsChanged","GroupID":"1","Change":"members","UserID":"zhaoliu"})"},
      {R"({"Content":"GroupsChanged","GroupID":"1","Change":"members","UserID":"zhaoliu"})"}, {},
      {R"({"Content":"GroupsChanged","GroupID":"1","Change":"members","UserID":"zhaoliu"})"}, {}}},
    {"RemovalReachesTheRemovedAndTheManagers", 2,
     R"({"Sender":"lisi","Content":"UpdateGroupUser","UserID":"wangwu","groupID":"1","Action":"Del"})",
     {{R"({"Content":"GroupsChanged","GroupID":"1","Change":"members","UserID":"wangwu"})"},
      {R"({"Content":"GroupsChanged","GroupID":"1","Change":"members","UserID":"wangwu"})"}, {},
      {R"({"Content":"GroupsChanged","GroupID":"1","Change":"members","UserID":"wangwu"})"}, {}, {}}},
    {"LeavingReachesTheManagers", 3, R"({"Sender":"wangwu","Content":"DelGroupUser","GroupID":"1"})",
     {{R"({"Content":"GroupsChanged","GroupID":"1","Change":"left","UserID":"wangwu"})"},
      {R"({"Content":"GroupsChanged","GroupID":"1","Change":"left","UserID":"wangwu"})"},
      {R"({"Content":"GroupsChanged","GroupID":"1","Change":"left","UserID":"wangwu"})"}, {}, {}, {}}},
    {"ANewNameReachesEveryMember", 0,
     R"({"Sender":"zhangsan","Content":"SetGroupInfo","GroupID":"1","GroupName":"研发新群","GroupMsg":"","GroupInfo":""})",
     {{}, {R"({"Content":"GroupsChanged","GroupID":"1","Change":"renamed","GroupName":"研发新群"})"},
      {R"({"Content":"GroupsChanged","GroupID":"1","Change":"renamed","GroupName":"研发新群"})"},
      {R"({"Content":"GroupsChanged","GroupID":"1","Change":"renamed","GroupName":"研发新群"})"}, {}, {}}},
    {"ADissolutionReachesEveryMember", 5, R"({"Sender":"admin","Content":"DelGroup","GroupID":"2"})",
     {{}, {}, {}, {R"({"Content":"GroupsChanged","GroupID":"2","Change":"dissolved"})"},
      {R"({"Content":"GroupsChanged","GroupID":"2","Change":"dissolved"})",
       R"({"Sender":"zhaoliu","Content":"GetUserRole","Super":"0"})"},
      {}}},
};

// A fixture of its own because the parameter type is part of the fixture; Requests is tied to
// Case.
class Notices : public ::testing::TestWithParam<NoticeCase> {};

// One connection makes the change, then each of the others sends a Ping and whatever arrives
// before the Pong is compared. This proves silence as well as delivery, without waiting for a
// timeout: a connection that should hear nothing must answer with the Pong alone.
TEST_P(Notices, ReachExactlyTheConnectionsWhoseViewChanged) {
    const NoticeCase& c = GetParam();
    World world;
    std::vector<std::unique_ptr<Client>> clients;
    // All sign in before the change, in the order of the array, so that a client's index is also
    // the index of its account and of its expected frames.
    for (const char* account : kNoticeAccounts) clients.push_back(world.SignIn(account));
    const Json request = Json::parse(c.request);
    // The last line of the reply decides. ASSERT stops the test here, since a refused change would
    // make the missing notices below misleading.
    ASSERT_EQ(Json::parse(clients[c.requester]->Request(request).back())["Content"], "Done");
    for (std::size_t i = 0; i < clients.size(); ++i) {
        // The requester's notices arrived inside its own reply, which has already been read, so a
        // Ping would no longer find them.
        if (static_cast<int>(i) == c.requester) continue;
        // Adds the account and the index to failures in this round; the index is needed to tell
        // zhangsan's two connections apart.
        SCOPED_TRACE(std::string(kNoticeAccounts[i]) + " (connection " + std::to_string(i) + ")");
        // Notices are queued before the requester's reply is done, so they come before this Pong.
        Lines got = clients[i]->Request(Json::parse(R"({"Content":"Ping"})"));
        // Checked before the last line is dropped, so a missing Pong is reported as such and not
        // as a missing notice.
        ASSERT_EQ(got.back(), R"({"Content":"Pong"})");
        // Leaves the notices alone, to be compared with the list in the table.
        got.pop_back();
        // Compares the whole list, so an extra, missing or misplaced frame fails. EXPECT lets the
        // remaining connections be checked too.
        EXPECT_EQ(got, c.others[i]);
    }
}

// Gives names such as
// Changes/Notices.ReachExactlyTheConnectionsWhoseViewChanged/LeavingReachesTheManagers.
INSTANTIATE_TEST_SUITE_P(Changes, Notices, ::testing::ValuesIn(kNoticeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Roles belong to the account and not to the connection: a second window of the same user has to
// learn of the new group as well. The table above signs admin in once, so this needs its own test.
TEST(RoleNotices, AFreshRoleRecordReachesTheCreatorsOtherConnections) {
    World world;
    auto creator = world.SignIn("admin");
    // Signed in before the group is created; a later connection would not be there to receive the
    // notice.
    auto elsewhere = world.SignIn("admin");
    // The creator's own reply is covered by the CreateGroup case and is not looked at here.
    creator->Request(Json::parse(R"({"Sender":"admin","Content":"CreateGroup","GroupName":"新群","GroupInfo":""})"));
    // Lines are read one by one because this connection has asked nothing. The notice about the
    // group comes first and the role record second, the same order the creator gets. The id is 3
    // because World starts with two groups.
    EXPECT_EQ(elsewhere->ReadLine(), R"({"Content":"GroupsChanged","GroupID":"3","Change":"created"})");
    EXPECT_EQ(elsewhere->ReadLine(), R"({"Sender":"admin","Content":"GetUserRole","Super":"1","3":"1"})");
}

// The store keeps a group's creation time, which no request reads back: seen in the file.
TEST(Requests, ACreatedGroupKeepsTheClocksTime) {
    // The check below is written in SQL with SQLite's own date functions, so it makes sense with
    // that store alone.
    SkipUnlessSqlite("the creation time is read from the database file");
    World world;
    auto client = world.SignIn("admin");
    client->Request(Json::parse(R"({"Sender":"admin","Content":"CreateGroup","GroupName":"新产品讨论组","GroupInfo":""})"));
    // The column holds seconds since 1970 in UTC; 'unixepoch' makes SQLite read it so, and
    // 'localtime' turns it into the local time used in the expected text. It is the same 09:30:00
    // that the new message in AddShareMsgNew shows, so both take their time from the clock World
    // sets.
    EXPECT_EQ(world.Rows("SELECT datetime(created_at, 'unixepoch', 'localtime') FROM chat_groups WHERE id = 3"),
              (Lines{"2025-03-14 09:30:00"}));
}

}  // namespace
