#include "Service.h"

#include <chrono>
#include <set>

#include <sodium.h>

#include "Metrics.h"
#include "Permissions.h"
#include "Texts.h"

namespace plexaro::server {
namespace {

constexpr int kMaxFailedLogins = 5;

const char* const kInfoCodes[] = {"1001", "1002", "1003", "2001", "2003"};

// A page of the board: at most this many rows, and no row after the one that brings the page's
// frames to this many bytes (a row holds up to 64 Ki characters), so that one reply stays small
// whatever the board holds.
constexpr std::size_t kPageRows = 100;
constexpr std::size_t kPageBytes = 2 * 1024 * 1024;

// --- Entries ---------------------------------------------------------------------------------

// An optional minus sign and 1 to 12 decimal digits; leading zeros are allowed ("01" is 1, "00"
// and "-0" are 0).
std::int64_t ParseId(const std::string& text, const char* key) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::size_t digits = text.size() - (negative ? 1 : 0);
    if (digits < 1 || digits > 12) throw Refusal("bad-entry", std::string("\"") + key + "\" must be a decimal number");
    std::int64_t value = 0;
    for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            throw Refusal("bad-entry", std::string("\"") + key + "\" must be a decimal number");
        }
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

std::int64_t ParseMegabytes(const std::string& text, const char* key) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        throw Refusal("bad-entry", std::string("\"") + key + "\" must be a whole number of megabytes");
    }
    return std::stoll(text);
}

// "%Y-%m-%d" or empty (no bound).
std::optional<std::chrono::year_month_day> ParseDay(const std::string& text, const char* key) {
    if (text.empty()) return std::nullopt;
    const auto bad = [&] { return Refusal("bad-entry", std::string("\"") + key + "\" must be a date YYYY-MM-DD"); };
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') throw bad();
    for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9') throw bad();
    }
    const std::chrono::year_month_day day{std::chrono::year{std::stoi(text.substr(0, 4))},
                                          std::chrono::month{static_cast<unsigned>(std::stoi(text.substr(5, 2)))},
                                          std::chrono::day{static_cast<unsigned>(std::stoi(text.substr(8, 2)))}};
    if (!day.ok()) throw bad();
    return day;
}

std::string TooLong(const char* key, std::size_t limit) {
    return std::string("\"") + key + "\" is longer than " + std::to_string(limit) + " characters";
}

// Where the next page of the board starts, as the "Next" of a board reply's "Done" carries it:
// the last row's time and id, and the rows sent so far (the next page numbers its rows on).
struct Cursor {
    BoardKey after;
    std::size_t sent = 0;
};

std::string CursorText(const Cursor& cursor) {
    return std::to_string(cursor.after.publishedAt.time_since_epoch().count()) + "." +
           std::to_string(cursor.after.id) + "." + std::to_string(cursor.sent);
}

std::optional<Cursor> ParseCursor(const std::string& text) {
    const auto bad = [] { return Refusal("bad-entry", "\"Next\" is not the \"Next\" of a board reply"); };
    std::int64_t parts[3] = {0, 0, 0};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t end = i < 2 ? text.find('.', at) : text.size();
        if (end == std::string::npos) throw bad();
        const std::string part = text.substr(at, end - at);
        const bool negative = i == 0 && !part.empty() && part[0] == '-';
        const std::string digits = negative ? part.substr(1) : part;
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) {
            throw bad();
        }
        parts[i] = (negative ? -1 : 1) * std::stoll(digits);
        at = end + 1;
    }
    if (parts[1] < 1 || parts[2] < 1) throw bad();
    return Cursor{BoardKey{Timestamp(std::chrono::seconds(parts[0])), parts[1]}, static_cast<std::size_t>(parts[2])};
}

// --- Frames ----------------------------------------------------------------------------------

Json Answer(const User& me, const char* content) {
    Json frame = Json::object();
    frame["Sender"] = me.account;
    frame["Content"] = content;
    return frame;
}

Json Done(const char* request) {
    Json frame = Json::object();
    frame["Content"] = "Done";
    frame["Request"] = request;
    return frame;
}

Json GroupsChanged(GroupId group, const char* change) {
    Json frame = Json::object();
    frame["Content"] = "GroupsChanged";
    frame["GroupID"] = std::to_string(group);
    frame["Change"] = change;
    return frame;
}

// For "members" and "left": whom the change was about, so that a host refreshes its group list
// only when it is its own user's.
Json GroupsChanged(GroupId group, const char* change, const std::string& account) {
    Json frame = GroupsChanged(group, change);
    frame["UserID"] = account;
    return frame;
}

Json RoleRecord(StoreTx& tx, const User& user) {
    Json frame = Answer(user, "GetUserRole");
    frame["Super"] = user.super ? "1" : "0";
    for (const Membership& group : tx.GroupsOf(user.account)) {
        if (group.role != Role::Member) frame[std::to_string(group.id)] = "1";
    }
    return frame;
}

Json UserEntry(const User& user) {
    Json entry = Json::object();
    entry["Account"] = user.account;
    entry["Name"] = user.name;
    return entry;
}

Json DepartmentEntry(const Department& dept) {
    Json entry = Json::object();
    entry["DeptID"] = std::to_string(dept.id);
    entry["Name"] = dept.name;
    Json departments = Json::array();
    for (const Department& child : dept.departments) departments.push_back(DepartmentEntry(child));
    entry["Departments"] = std::move(departments);
    Json users = Json::array();
    for (const User& user : dept.users) users.push_back(UserEntry(user));
    entry["Users"] = std::move(users);
    return entry;
}

constexpr const char* kDisabledMessage = "the account was disabled by an administrator; the connection is closed";
constexpr const char* kDuplicateName = "another group already has this name";
constexpr const char* kAlreadyMember = "the user is already a member of the group";

const char* RefusalMessage(std::string_view code) {
    if (code == "owner-stays") return "the owner cannot leave the group or be removed; dissolve it instead";
    if (code == "not-member") return "the user is not a member of the group";
    return "the signed-in user may not do this";
}

// --- One module or host request inside its transaction -----------------------------------------

enum class Kind { Module, Host };
// How a route's group is found by its key: by id only, or by id and else by "GroupName".
enum class Lookup { None, Id, IdOrName };
class Request;

struct Route {
    std::string_view content;
    Kind kind;
    Store::Mode mode;
    std::optional<Action> action;
    const char* groupKey;
    Lookup lookup;
    void (Request::*handler)();
};

// What one attempt of a request's transaction answers. The store may run the transaction more
// than once: every attempt builds its own, and only the committed one is published.
// The board's first page, read after a change to the board was committed (its "Done" frame
// still to be completed with the page's count): read inside the change, on PostgreSQL it would
// make changes to different boards conflict with each other (the read marks index pages that
// other groups' new messages go into).
struct PageAfter {
    Group group;
    Json done;
};

struct Attempt {
    std::vector<std::string> frames;
    std::vector<std::pair<std::string, std::string>> notices;
    std::optional<PageAfter> pageAfter;
};

class Request {
public:
    // conflict: what a StoreConflict out of this attempt means (set by the handler before the
    // change its check guards).
    Request(StoreTx& tx, const User& me, const IncomingFrame& frame, Attempt& out, std::optional<Refusal>& conflict,
            const Clock& now, const std::string& peer)
        : tx_(tx), me_(me), frame_(frame), out_(out), conflict_(conflict), now_(now), peer_(peer) {}

    // Before the handler: the group the request names (found by its route's key) and the
    // permission table's verdict on the route's action for the requester.
    void Admit(const Route& route);

    std::string Entry(const char* key) const { return Text(frame_, key); }

    // A text entry of at most limit characters.
    std::string Entry(const char* key, std::size_t limit) const {
        std::string text = Entry(key);
        if (CharacterCount(text) > limit) throw Refusal("bad-entry", TooLong(key, limit));
        return text;
    }

    std::optional<std::string> OptionalEntry(const char* key) const {
        if (!frame_.contains(key)) return std::nullopt;
        return Entry(key);
    }

    // "GroupName" of a request that names a group: the name in its normal form.
    std::string NewGroupName() const {
        const std::optional<std::string> name = NormalGroupName(Entry("GroupName"));
        if (!name) {
            throw Refusal("bad-entry",
                          "the group name holds a control or format character (a line break, a zero-width or "
                          "direction mark)");
        }
        if (name->empty()) throw Refusal("bad-entry", "the group name is empty");
        if (CharacterCount(*name) > kMaxGroupName) throw Refusal("bad-entry", TooLong("GroupName", kMaxGroupName));
        return *name;
    }

    void Send(const Json& frame) { out_.frames.push_back(FrameText(frame)); }

    // An entry of the audit trail for this change, in its transaction.
    void Audit(const char* action, GroupId group, const std::string& subject, const std::string& detail) {
        tx_.Record(AuditRecord{0, now_(), me_.account, peer_, action, group, subject, detail});
    }

    // A frame for every connection of account (this one included when it is the requester's).
    void Notify(const std::string& account, const Json& frame) {
        const std::string text = FrameText(frame);
        if (account == me_.account) out_.frames.push_back(text);
        out_.notices.emplace_back(account, text);
    }

    void NotifyAll(const std::set<std::string>& accounts, const Json& frame) {
        for (const std::string& account : accounts) Notify(account, frame);
    }

    Group RequireGroup(std::optional<Group> group) const {
        if (!group) throw Refusal("not-found", "no such group");
        return *group;
    }

    Group GroupById(const char* key) const { return RequireGroup(tx_.GroupById(ParseId(Entry(key), key))); }

    // By the id entry when it holds one (not empty, not 0), else by the group's name (in its
    // normal form, as names are stored).
    Group GroupByIdOrName(const char* idKey) const {
        const std::string id = Entry(idKey);
        const std::string name = Entry("GroupName");
        const std::int64_t number = id.empty() ? 0 : ParseId(id, idKey);
        if (number != 0) return RequireGroup(tx_.GroupById(number));
        if (name.empty()) throw Refusal("bad-entry", std::string("the request names no group (\"") + idKey + "\", \"GroupName\")");
        const std::optional<std::string> normal = NormalGroupName(name);
        if (!normal || CharacterCount(*normal) > kMaxGroupName) throw Refusal("not-found", "no such group");
        return RequireGroup(tx_.GroupByName(*normal));
    }

    // Throws the permission table's refusal; returns the requester's role in the group.
    std::optional<Role> Check(Action action, const std::optional<Group>& group) const {
        const std::optional<Role> role = group ? tx_.RoleIn(group->id, me_.account) : std::nullopt;
        const std::string_view verdict = Verdict(action, me_.super, role);
        if (!verdict.empty()) throw Refusal(std::string(verdict), RefusalMessage(verdict));
        return role;
    }

    // The group of a group-scoped route, found and judged before its handler runs.
    const Group& TheGroup() const {
        if (!group_) throw std::logic_error("a handler without its route's group");
        return *group_;
    }
    // The requester's role in TheGroup (nullopt: not a member).
    std::optional<Role> MyRole() const { return role_; }

    // The change that follows is guarded by a check that answers code: should the store still
    // find it breaks a uniqueness rule (a change of another transaction came between), the
    // request is answered as the check would have answered it.
    void OnConflict(const char* code, const char* message) { conflict_.emplace(code, message); }

    // Everyone in the group, and the requester.
    std::set<std::string> MemberAccounts(GroupId group) const {
        std::set<std::string> accounts{me_.account};
        for (std::string& account : tx_.MemberAccounts(group)) accounts.insert(std::move(account));
        return accounts;
    }

    // Those who see a change of the group's members: its owner and administrators, and the
    // requester.
    std::set<std::string> ManagerAccounts(GroupId group) const {
        std::set<std::string> accounts{me_.account};
        for (std::string& account : tx_.ManagerAccounts(group)) accounts.insert(std::move(account));
        return accounts;
    }

    // One page of the board in the module's list form, then done with "Rows" (the rows of this
    // page), "More" ("1" when rows are left) and, with more, "Next" (where the next page starts).
    // "DataID" is "1" on the first row of the first page and counts on over the following pages.
    // Rows are turned into frames as they are read.
    void SendBoardPage(const Group& group, const BoardQuery& query, const std::optional<Cursor>& from, Json done) {
        Cursor cursor = from.value_or(Cursor{});
        std::size_t rows = 0;
        std::size_t bytes = 0;
        bool more = false;
        const std::string groupId = std::to_string(group.id);
        tx_.Board(group.id, query, from ? std::optional<BoardKey>(from->after) : std::nullopt, kPageRows + 1,
                  [&](const BoardMessage& row) {
                      if (rows == kPageRows || bytes >= kPageBytes) {
                          more = true;
                          return false;
                      }
                      // The schema keeps ids within 32 bits; a number cut short would name another message.
                      if (row.id < 1 || row.id > kMaxMessageId) throw std::runtime_error("a board id beyond 32 bits");
                      Json frame = Answer(me_, "GetInfoResult");
                      frame["Action"] = "2003";
                      frame["GroupID"] = groupId;
                      frame["DataID"] = std::to_string(++cursor.sent);
                      frame["GroupName"] = group.name;
                      Json data = Json::object();
                      data["ID"] = static_cast<std::int32_t>(row.id);
                      data["Msg_Title"] = row.title;
                      data["Msg_Content"] = row.content;
                      data["Msg_Memo"] = row.memo;
                      data["SubUser"] = row.publisher;
                      data["SubTime"] = LocalTimeText(row.publishedAt);
                      frame["Data"] = std::move(data);
                      out_.frames.push_back(FrameText(frame));
                      bytes += out_.frames.back().size();
                      cursor.after = BoardKey{row.publishedAt, row.id};
                      ++rows;
                      return true;
                  });
        done["Rows"] = std::to_string(rows);
        done["More"] = more ? "1" : "0";
        if (more) done["Next"] = CursorText(cursor);
        Send(done);
    }

    std::optional<Cursor> NextEntry() const {
        const std::optional<std::string> next = OptionalEntry("Next");
        return next ? ParseCursor(*next) : std::nullopt;
    }

    // The first page of a board after its change was committed, in a transaction of its own.
    void SendPageAfter(const PageAfter& page) { SendBoardPage(page.group, BoardQuery{}, std::nullopt, page.done); }

    // --- Handlers ---

    void GetUserRole() { Send(RoleRecord(tx_, me_)); }

    void GetInfo() {
        const std::string code = Entry("Aciton");
        bool known = false;
        for (const char* info : kInfoCodes) known = known || code == info;
        if (!known) throw Refusal("bad-entry", "\"Aciton\" is no information code (1001, 1002, 1003, 2001, 2003)");
        const Group& group = TheGroup();
        const std::optional<Cursor> next = code == "2003" ? NextEntry() : std::nullopt;
        if (code == "2003") {
            SendBoardPage(group, BoardQuery{}, next, Done("GetInfo"));
            return;
        }
        Json frame = Answer(me_, "GetInfoResult");
        frame["Action"] = code;
        frame["GroupID"] = std::to_string(group.id);
        if (code == "1001") {
            frame["GroupName"] = group.name;
            frame["GroupMsg"] = group.notice;
            frame["GroupInfo"] = group.description;
        } else if (code == "1002") {
            Json users = Json::array();
            for (const Member& member : tx_.Members(group.id)) {
                Json user = Json::object();
                user["UserID"] = member.user.account;
                user["UserName"] = member.user.name;
                users.push_back(std::move(user));
            }
            const auto count = static_cast<std::int32_t>(users.size());
            frame["Userlist"] = std::move(users);
            frame["DataID"] = 1;
            frame["DataCount"] = count;
        } else if (code == "1003") {
            const ShareSettings settings = tx_.Settings(group.id);
            frame["ShareSize"] = std::to_string(settings.shareSize);
            frame["UsedSize"] = std::to_string(settings.usedSize);
            frame["SpaceLeft"] = std::to_string(std::max<std::int64_t>(0, settings.shareSize - settings.usedSize));
            frame["FileSize"] = std::to_string(settings.fileSize);
            frame["LimitType"] = settings.limitType;
        } else {
            frame["GroupMsg"] = group.notice;
        }
        Send(frame);
    }

    void CreateGroup() {
        Entry("GroupName");
        const std::string description = Entry("GroupInfo", kMaxGroupDescription);
        const std::string name = NewGroupName();
        if (tx_.GroupByName(name)) throw Refusal("duplicate-name", kDuplicateName);
        OnConflict("duplicate-name", kDuplicateName);
        const GroupId group = tx_.CreateGroup(name, description, me_.account, now_());
        Audit("group-created", group, "", name);
        Notify(me_.account, GroupsChanged(group, "created"));
        Notify(me_.account, RoleRecord(tx_, me_));
        Json done = Done("CreateGroup");
        done["GroupID"] = std::to_string(group);
        Send(done);
    }

    void DelGroup() {
        const Group& group = TheGroup();
        const std::set<std::string> accounts = MemberAccounts(group.id);
        const std::vector<std::string> managers = tx_.ManagerAccounts(group.id);
        tx_.DissolveGroup(group.id);
        Audit("group-dissolved", group.id, "", group.name);
        NotifyAll(accounts, GroupsChanged(group.id, "dissolved"));
        for (const std::string& account : managers) {
            const std::optional<User> manager = tx_.FindUser(account);
            if (manager) Notify(account, RoleRecord(tx_, *manager));
        }
        Send(Done("DelGroup"));
    }

    void DelGroupUser() {
        const Group& group = TheGroup();
        const std::optional<Role> role = MyRole();
        tx_.RemoveMember(group.id, me_.account);
        Audit("member-left", group.id, me_.account, group.name);
        NotifyAll(ManagerAccounts(group.id), GroupsChanged(group.id, "left", me_.account));
        if (role == Role::Admin) Notify(me_.account, RoleRecord(tx_, me_));
        Send(Done("DelGroupUser"));
    }

    void SetGroupInfo() {
        Group group = TheGroup();
        Entry("GroupName");
        const std::string notice = Entry("GroupMsg", kMaxGroupNotice);
        const std::string description = Entry("GroupInfo", kMaxGroupDescription);
        const std::string name = NewGroupName();
        const std::optional<Group> named = tx_.GroupByName(name);
        if (named && named->id != group.id) throw Refusal("duplicate-name", kDuplicateName);
        OnConflict("duplicate-name", kDuplicateName);
        const bool renamed = name != group.name;
        if (renamed) Audit("group-renamed", group.id, "", group.name + " -> " + name);
        group.name = name;
        group.notice = notice;
        group.description = description;
        tx_.UpdateGroup(group);
        if (renamed) {
            Json notice = GroupsChanged(group.id, "renamed");
            notice["GroupName"] = group.name;
            NotifyAll(MemberAccounts(group.id), notice);
        }
        Send(Done("SetGroupInfo"));
    }

    void SetShareInfo() {
        const Group& group = TheGroup();
        // Sent by the module, not used: the used space and what is left are the server's own.
        for (const char* unused : {"GroupName", "UsedSize", "SpaceLeft"}) Entry(unused);
        ShareSettings settings;
        settings.shareSize = ParseMegabytes(Entry("ShareSize"), "ShareSize");
        settings.fileSize = ParseMegabytes(Entry("FileSize"), "FileSize");
        settings.limitType = Entry("LimitType", kMaxLimitType);
        tx_.SetSettings(group.id, settings);
        Send(Done("SetShareInfo"));
    }

    void UpdateGroupUser() {
        const std::string account = Entry("UserID");
        const Group& group = TheGroup();
        const std::string action = Entry("Action");
        if (action != "Add" && action != "Del") throw Refusal("bad-entry", "\"Action\" must be \"Add\" or \"Del\"");
        const std::optional<User> user = tx_.FindUser(account);
        // A disabled account is in no group and joins none.
        if (!user || (user->disabled && action == "Add")) throw Refusal("not-found", "no such user");
        const std::optional<Role> role = tx_.RoleIn(group.id, account);
        if (action == "Add") {
            if (role) throw Refusal("already-member", kAlreadyMember);
            OnConflict("already-member", kAlreadyMember);
            tx_.AddMember(group.id, account, Role::Member);
            Audit("member-added", group.id, account, group.name);
        } else {
            if (!role) throw Refusal("not-member", RefusalMessage("not-member"));
            if (role == Role::Owner) throw Refusal("owner-stays", RefusalMessage("owner-stays"));
            tx_.RemoveMember(group.id, account);
            Audit("member-removed", group.id, account, group.name);
        }
        std::set<std::string> accounts = ManagerAccounts(group.id);
        accounts.insert(account);
        NotifyAll(accounts, GroupsChanged(group.id, "members", account));
        if (role == Role::Admin) Notify(account, RoleRecord(tx_, *user));
        Send(Done("UpdateGroupUser"));
    }

    void AddShareMsg() {
        const Group& group = TheGroup();
        BoardMessage message;
        message.title = Entry("MsgTitle", kMaxTitle);
        message.content = Entry("MsgContent", kMaxContent);
        message.memo = Entry("MsgMemo", kMaxMemo);
        const std::string id = Entry("ID");
        if (message.title.empty()) throw Refusal("bad-entry", "the title is empty");
        if (id.empty()) {
            message.publisher = me_.account;
            message.publishedAt = now_();
            message.id = tx_.AddMessage(group.id, message);
            if (message.id > kMaxMessageId) throw std::runtime_error("the board's ids are used up");
        } else {
            message.id = ParseId(id, "ID");
            if (!tx_.Message(group.id, message.id)) throw Refusal("not-found", "no such message on the group's board");
            tx_.UpdateMessage(group.id, message);
        }
        Json done = Done("AddShareMsg");
        done["ID"] = std::to_string(message.id);
        out_.pageAfter = PageAfter{group, std::move(done)};
    }

    void DelShareMsg() {
        const Group& group = TheGroup();
        const MessageId id = ParseId(Entry("ID"), "ID");
        const std::optional<BoardMessage> message = tx_.Message(group.id, id);
        if (!message) throw Refusal("not-found", "no such message on the group's board");
        tx_.DeleteMessage(group.id, id);
        Audit("message-deleted", group.id, message->publisher,
              "message " + std::to_string(id) + " of " + group.name + ": " + message->title);
        out_.pageAfter = PageAfter{group, Done("DelShareMsg")};
    }

    void SelectShareMsg() {
        const Group& group = TheGroup();
        BoardQuery query;
        query.title = Entry("MsgTitle", kMaxSearchTerm);
        query.content = Entry("MsgContent", kMaxSearchTerm);
        query.publisher = Entry("UserName", kMaxSearchTerm);
        // The days are the server's local days, as "SubTime" shows them; both are included.
        if (const auto from = ParseDay(Entry("StartTime"), "StartTime")) query.from = LocalMidnight(*from);
        if (const auto to = ParseDay(Entry("EndTime"), "EndTime")) {
            query.until = LocalMidnight(std::chrono::year_month_day{std::chrono::sys_days(*to) + std::chrono::days(1)});
        }
        const std::optional<Cursor> next = NextEntry();
        SendBoardPage(group, query, next, Done("SelectShareMsg"));
    }

    void GetMyGroups() {
        Json groups = Json::array();
        for (const Membership& group : tx_.GroupsOf(me_.account)) {
            Json entry = Json::object();
            entry["GroupID"] = std::to_string(group.id);
            entry["GroupName"] = group.name;
            entry["Role"] = std::string(RoleName(group.role));
            groups.push_back(std::move(entry));
        }
        Json frame = Json::object();
        frame["Content"] = "MyGroups";
        frame["Groups"] = std::move(groups);
        Send(frame);
    }

    void GetOrganization() {
        Json departments = Json::array();
        for (const Department& dept : tx_.Organization()) departments.push_back(DepartmentEntry(dept));
        Json frame = Json::object();
        frame["Content"] = "Organization";
        frame["Departments"] = std::move(departments);
        Send(frame);
    }

    void FindUser() {
        const std::optional<User> user = tx_.FindUser(Entry("Account"));
        if (!user || user->disabled) throw Refusal("not-found", "no such user");
        Json frame = Json::object();
        frame["Content"] = "User";
        frame["Account"] = user->account;
        frame["Name"] = user->name;
        Send(frame);
    }

private:
    StoreTx& tx_;
    const User& me_;
    const IncomingFrame& frame_;
    Attempt& out_;
    std::optional<Refusal>& conflict_;
    const Clock& now_;
    const std::string& peer_;
    std::optional<Group> group_;
    std::optional<Role> role_;
};

// Every request the server knows: who sends it, whether it changes anything, the permission
// table's action (none: open to every signed-in user), the entry that names its group and how
// the group is found by it (none: the request names no group), and its handler. The dispatcher
// finds the group ("not-found" when there is none) and checks the action before the handler
// runs.
constexpr Route kRoutes[] = {
    //  content           kind          mode               action                   group key  found by
    {"GetUserRole",     Kind::Module, Store::Mode::Read,  std::nullopt,            nullptr,   Lookup::None,     &Request::GetUserRole},
    {"GetInfo",         Kind::Module, Store::Mode::Read,  Action::GetInfo,         "groupID", Lookup::IdOrName, &Request::GetInfo},
    {"CreateGroup",     Kind::Module, Store::Mode::Write, Action::CreateGroup,     nullptr,   Lookup::None,     &Request::CreateGroup},
    {"DelGroup",        Kind::Module, Store::Mode::Write, Action::DelGroup,        "GroupID", Lookup::Id,       &Request::DelGroup},
    {"DelGroupUser",    Kind::Module, Store::Mode::Write, Action::DelGroupUser,    "GroupID", Lookup::Id,       &Request::DelGroupUser},
    {"SetGroupInfo",    Kind::Module, Store::Mode::Write, Action::SetGroupInfo,    "GroupID", Lookup::Id,       &Request::SetGroupInfo},
    {"SetShareInfo",    Kind::Module, Store::Mode::Write, Action::SetShareInfo,    "GroupID", Lookup::Id,       &Request::SetShareInfo},
    {"UpdateGroupUser", Kind::Module, Store::Mode::Write, Action::UpdateGroupUser, "groupID", Lookup::Id,       &Request::UpdateGroupUser},
    {"AddShareMsg",     Kind::Module, Store::Mode::Write, Action::AddShareMsg,     "GroupID", Lookup::IdOrName, &Request::AddShareMsg},
    {"DelShareMsg",     Kind::Module, Store::Mode::Write, Action::DelShareMsg,     "GroupID", Lookup::IdOrName, &Request::DelShareMsg},
    {"SelectShareMsg",  Kind::Module, Store::Mode::Read,  Action::SelectShareMsg,  "GroupID", Lookup::IdOrName, &Request::SelectShareMsg},
    {"GetMyGroups",     Kind::Host,   Store::Mode::Read,  std::nullopt,            nullptr,   Lookup::None,     &Request::GetMyGroups},
    {"GetOrganization", Kind::Host,   Store::Mode::Read,  std::nullopt,            nullptr,   Lookup::None,     &Request::GetOrganization},
    {"FindUser",        Kind::Host,   Store::Mode::Read,  std::nullopt,            nullptr,   Lookup::None,     &Request::FindUser},
};

void Request::Admit(const Route& route) {
    switch (route.lookup) {
        case Lookup::None: break;
        case Lookup::Id: group_ = GroupById(route.groupKey); break;
        case Lookup::IdOrName: group_ = GroupByIdOrName(route.groupKey); break;
    }
    if (route.action) role_ = Check(*route.action, group_);
}

}  // namespace

std::string MembersNotice(GroupId group, const std::string& account) {
    return FrameText(GroupsChanged(group, "members", account));
}

std::string RoleRecordNotice(StoreTx& tx, const User& user) { return FrameText(RoleRecord(tx, user)); }

const std::string& DisabledNotice() {
    static const std::string frame = FrameText(ErrorFrame("", "disabled", kDisabledMessage));
    return frame;
}

std::vector<RouteFacts> Routes() {
    std::vector<RouteFacts> routes;
    for (const Route& route : kRoutes) {
        routes.push_back(RouteFacts{route.content, route.action, route.groupKey ? route.groupKey : ""});
    }
    return routes;
}

Service::Service(Store& store, PasswordHasher& hasher, Clock now, ServiceOptions options)
    : store_(store), hasher_(hasher), now_(std::move(now)), options_(std::move(options)) {
    if (!options_.nowMs) {
        options_.nowMs = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    }
    std::vector<std::string> hashes;
    store_.Transact(Store::Mode::Read, [&](StoreTx& tx) { hashes = tx.PasswordHashes(); });
    hasher.MatchDecoyTo(hashes);
}

namespace {

// A password's bytes are overwritten once it has been checked.
void Wipe(std::string& text) {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
}

void WipeEntry(IncomingFrame& request, const char* key) {
    if (auto entry = request.find(key); entry != request.end() && entry->is_string()) {
        Wipe(entry->get_ref<std::string&>());
    }
}

struct WipeOnExit {
    std::string& text;
    ~WipeOnExit() { Wipe(text); }
};

Timestamp MsTime(std::int64_t ms) { return Timestamp(std::chrono::seconds(ms / 1000)); }

// The failures of an account name or an address reached the lock.
// kind: "account" (to addresses it never signed in from) or "client" (the account at peer).
void RecordLock(StoreTx& tx, const char* kind, const std::string& account, const std::string& peer, std::int64_t ms) {
    tx.Record(AuditRecord{0, MsTime(ms), account, peer, "sign-in-locked", std::nullopt,
                          std::string(kind) == "account" ? account : ClientKey(AddressKey(peer), account),
                          std::string("the ") + kind + " is locked"});
}

void Fail(Session& session, Reply& reply) {
    if (++session.failedLogins >= kMaxFailedLogins) reply.close = true;
    throw Refusal("login-failed", "account or password is wrong");
}

// What the store holds about an attempt of account from address.
// A record whose last failure is past the policy's memory has no failures any more (it is removed
// soon after); its attempts under way still count.
LoginFailures Remembered(StoreTx& tx, FailureKey kind, const std::string& key, std::int64_t now,
                         const ThrottlePolicy& policy) {
    LoginFailures failures = tx.Failures(kind, key);
    if (failures.lastMs < now - policy.memory.count()) failures = LoginFailures{0, failures.lastMs, failures.checking, 0};
    return failures;
}

SignInCounts ReadCounts(StoreTx& tx, const std::string& account, const std::string& address, std::int64_t now,
                        const ThrottlePolicy& policy) {
    SignInCounts counts;
    counts.client = Remembered(tx, FailureKey::Client, ClientKey(address, account), now, policy);
    counts.account = Remembered(tx, FailureKey::Account, account, now, policy);
    counts.address = Remembered(tx, FailureKey::Address, address, now, policy);
    const std::optional<std::int64_t> last = tx.LastSignIn(account, address);
    counts.familiar = last && *last >= now - policy.familiarFor.count();
    return counts;
}

// A record with one more attempt under way (a new record starts its time now, so that it is not
// forgotten while the attempt runs).
LoginFailures Begun(LoginFailures failures, std::int64_t now) {
    if (failures.failures == 0 && failures.checking == 0) failures.lastMs = now;
    ++failures.checking;
    return failures;
}

}  // namespace

void Service::Admit(Session& session, IncomingFrame& request, Reply& reply) {
    const std::string account = Text(request, "Account");
    std::string password = Text(request, "Password");
    Wipe(password);
    WipeEntry(request, "Password");
    if (session.account) throw Refusal("already-signed-in", "this connection is signed in already");
    reply.account = account;
    const ThrottlePolicy& policy = options_.throttle;
    const std::int64_t now = options_.nowMs();
    const std::string address = AddressKey(session.peer);
    // Turned away by a look alone, a guess takes no write lock from anyone.
    // Records past the memory are removed now and then (they count as none meanwhile), in a
    // transaction of their own.
    const std::int64_t forgetBefore = now - policy.memory.count();
    if (std::int64_t last = lastForgetMs_.load(); now - last >= 60000 || now < last) {
        if (lastForgetMs_.compare_exchange_strong(last, now)) {
            store_.Transact(Store::Mode::Write, [&](StoreTx& tx) {
                tx.ForgetFailuresBefore(forgetBefore);
                tx.ForgetSignInsBefore(now - policy.familiarFor.count());
            });
        }
    }
    SignInVerdict verdict;
    SignInCounts seen;  // what held the attempt back, for the metrics
    store_.Transact(Store::Mode::Read, [&](StoreTx& tx) {
        seen = ReadCounts(tx, account, address, now, policy);
        verdict = Judge(seen, now, policy);
    });
    // Then again in the transaction that counts it as under way, so that attempts at once on
    // other connections (or other servers on the database) see it.
    PendingLogin pending{account, std::nullopt, address, false, now, std::nullopt};
    if (verdict.checked) {
        store_.Transact(Store::Mode::Write, [&](StoreTx& tx) {
            pending = PendingLogin{account, std::nullopt, address, false, now, std::nullopt};  // afresh on every attempt
            const SignInCounts counts = ReadCounts(tx, account, address, now, policy);
            seen = counts;
            verdict = Judge(counts, now, policy);
            if (!verdict.checked) return;
            pending.familiar = counts.familiar;
            if (!counts.familiar) tx.SetFailures(FailureKey::Account, account, Begun(counts.account, now));
            pending.hash = tx.PasswordHash(account);
            if (options_.directoryBind && pending.hash) {
                if (const std::optional<Person> person = tx.FindPerson(account); person && person->directory) {
                    pending.directoryDn = person->directory->dn;
                }
            }
        });
    }
    if (verdict.underWay) {
        if (++session.loginLooks <= policy.underWayLooks) {
            reply.again = policy.underWayPoll;
            return;
        }
        session.loginLooks = 0;
        throw Refusal("busy", "the server is checking too many sign-ins; try again shortly");
    }
    session.loginLooks = 0;
    if (!verdict.checked) {
        // The same answer as a wrong password, for known and unknown names alike.
        reply.detail = "throttled";
        // (The account's count holds back only logins from addresses it never signed in from.)
        const bool locked = Locked(seen.client, now, policy) || (!seen.familiar && Locked(seen.account, now, policy));
        Metrics::Get().SignInRefused(locked ? "locked" : "throttled");
        Fail(session, reply);
    }
    session.login = std::move(pending);
    reply.passwordCheck = true;
    reply.checkDelay = std::chrono::milliseconds(verdict.delayMs);
}

std::optional<User> Service::Finish(const Session& session, const PendingLogin& pending, bool succeeded,
                                    const std::optional<std::string>& rehashed) {
    const std::int64_t now = options_.nowMs();
    const std::string client = ClientKey(pending.address, pending.account);
    std::optional<User> user;
    store_.Transact(Store::Mode::Write, [&](StoreTx& tx) {
        user.reset();
        const ThrottlePolicy& policy = options_.throttle;
        LoginFailures mine = Remembered(tx, FailureKey::Client, client, now, policy);
        LoginFailures account = Remembered(tx, FailureKey::Account, pending.account, now, policy);
        LoginFailures address = Remembered(tx, FailureKey::Address, pending.address, now, policy);
        if (!pending.familiar) --account.checking;
        if (succeeded) {
            // What this client caused goes: its failures on the address, and on the account
            // those it made as a stranger to it.
            address.failures -= mine.failures;
            account.failures -= mine.shared;
            mine.failures = 0;
            mine.shared = 0;
            tx.NoteSignIn(pending.account, pending.address, now);
            if (rehashed) tx.ReplacePasswordHash(pending.account, *pending.hash, *rehashed);
            user = tx.FindUser(pending.account);
        } else {
            mine = LoginFailures{mine.failures + 1, now, 0, mine.shared + (pending.familiar ? 0 : 1)};
            if (!pending.familiar) account = LoginFailures{account.failures + 1, now, account.checking, 0};
            address = LoginFailures{address.failures + 1, now, 0, 0};
            tx.Record(AuditRecord{0, MsTime(pending.at), pending.account, session.peer, "sign-in-refused", std::nullopt,
                                  pending.account, pending.hash ? "wrong password" : "unknown or disabled account"});
            const int lock = options_.throttle.lockFailures;
            if (mine.failures == lock) RecordLock(tx, "client", pending.account, session.peer, pending.at);
            if (!pending.familiar && account.failures == lock) {
                RecordLock(tx, "account", pending.account, session.peer, pending.at);
            }
        }
        tx.SetFailures(FailureKey::Client, client, mine);
        tx.SetFailures(FailureKey::Account, pending.account, account);
        tx.SetFailures(FailureKey::Address, pending.address, address);
    });
    return user;
}

void Service::Cancel(Session& session) {
    if (!session.login) return;
    const PendingLogin pending = std::move(*session.login);
    session.login.reset();
    if (pending.familiar) return;  // nothing was counted
    try {
        store_.Transact(Store::Mode::Write, [&](StoreTx& tx) {
            LoginFailures account = tx.Failures(FailureKey::Account, pending.account);
            --account.checking;
            tx.SetFailures(FailureKey::Account, pending.account, account);
        });
    } catch (const std::exception&) {
        // The database is away: the attempt stays counted as under way until its record is
        // forgotten.
    }
}

void Service::Login(Session& session, IncomingFrame& request, Reply& reply) {
    std::string password = Text(request, "Password");
    const WipeOnExit wipe{password};
    WipeEntry(request, "Password");
    if (!session.login) throw std::logic_error("a password check without its admission");
    reply.account = session.login->account;
    bool right = false;
    if (session.login->directoryDn) {
        DirectoryBind answer = DirectoryBind::Unavailable;
        try {
            answer = options_.directoryBind(*session.login->directoryDn, password);
        } catch (...) {
            Cancel(session);
            throw;
        }
        if (answer == DirectoryBind::Unavailable) {
            // No answer, so no guess: what was counted for it is taken back.
            Cancel(session);
            reply.detail = "directory unavailable";
            throw Refusal("busy", "the directory cannot be reached; try again");
        }
        right = answer == DirectoryBind::Ok;
    } else {
        right = hasher_.Verify(session.login->hash.value_or(std::string()), password);
    }
    // Made at another cost than the current one: replaced now that the password is at hand.
    std::optional<std::string> rehashed;
    if (right && !session.login->directoryDn && hasher_.NeedsRehash(*session.login->hash)) {
        rehashed = hasher_.Hash(password);
    }
    std::optional<User> user;
    try {
        user = Finish(session, *session.login, right, rehashed);
    } catch (...) {
        Cancel(session);
        throw;
    }
    const PendingLogin pending = std::move(*session.login);
    session.login.reset();
    if (!right) Fail(session, reply);
    // The decoy follows the cost most accounts now have.
    if (rehashed) hasher_.Replaced(*pending.hash, *rehashed);
    // Disabled while its password was being checked.
    if (!user || user->disabled) throw Refusal("login-failed", "account or password is wrong");
    session.account = pending.account;
    session.failedLogins = 0;
    Json frame = Json::object();
    frame["Content"] = "LoginResult";
    frame["Result"] = "OK";
    frame["Account"] = user->account;
    frame["UserName"] = user->name;
    frame["Super"] = user->super ? "1" : "0";
    reply.frames.push_back(FrameText(frame));
}

namespace {

// Runs work, turning what it throws into the reply's "Error".
template <typename Work>
void Guarded(Reply& reply, Work&& work) {
    try {
        work();
    } catch (const StoreBusy& busy) {
        reply.frames.clear();
        reply.notices.clear();
        reply.result = "busy";
        reply.detail = busy.what();
        reply.frames.push_back(FrameText(
            ErrorFrame(reply.action, "busy", "the database was busy for too long; nothing was changed, try again")));
    } catch (const StoreUnknownOutcome& unknown) {
        reply.frames.clear();
        reply.notices.clear();
        reply.result = "unknown-outcome";
        reply.detail = unknown.what();
        reply.frames.push_back(FrameText(ErrorFrame(
            reply.action, "unknown-outcome",
            "the connection to the database was lost while the change was being committed; it may or may not have "
            "been made: read it back before sending it again")));
    } catch (const Refusal& refusal) {
        reply.frames.clear();
        reply.notices.clear();
        reply.result = refusal.Code();
        reply.frames.push_back(FrameText(ErrorFrame(reply.action, refusal.Code(), refusal.what())));
    } catch (const std::exception& failure) {
        reply.frames.clear();
        reply.notices.clear();
        reply.result = "internal";
        reply.detail = failure.what();
        reply.frames.push_back(
            FrameText(ErrorFrame(reply.action, "internal", "the server failed to handle the request; nothing was changed")));
    }
}

Json Pong() {
    Json pong = Json::object();
    pong["Content"] = "Pong";
    return pong;
}

}  // namespace

std::optional<Reply> Service::Immediate(const Session& session, std::string_view line) const {
    // A "Ping" is a few bytes; a long line is left to a worker, whatever it holds.
    if (line.size() > 256) return std::nullopt;
    try {
        const IncomingFrame request = ParseFrame(line);
        const auto content = request.find("Content");
        if (content == request.end() || !content->is_string() || content->get<std::string>() != "Ping") {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    Reply reply;
    reply.account = session.account.value_or("");
    reply.action = "Ping";
    reply.frames.push_back(FrameText(Pong()));
    return reply;
}

Reply Service::SignIn(Session& session, std::string_view line) {
    Reply reply;
    reply.account = session.account.value_or("");
    reply.action = "Login";
    Guarded(reply, [&] {
        IncomingFrame request = ParseFrame(line);
        Login(session, request, reply);
    });
    return reply;
}

Reply Service::Handle(Session& session, std::string_view line) {
    Reply reply;
    if (session.account) reply.account = *session.account;
    Guarded(reply, [&] {
        IncomingFrame request = ParseFrame(line);
        const auto content = request.find("Content");
        if (content == request.end()) throw Refusal("missing-entry", "the frame has no \"Content\"");
        if (!content->is_string()) throw Refusal("bad-entry", "\"Content\" must be a text");
        reply.action = content->get<std::string>();
        if (reply.action == "Ping") {
            reply.frames.push_back(FrameText(Pong()));
            return;
        }
        if (reply.action == "Login") {
            Admit(session, request, reply);
            return;
        }
        const Route* route = nullptr;
        for (const Route& candidate : kRoutes) {
            if (candidate.content == reply.action) route = &candidate;
        }
        if (!route) throw Refusal("unknown-request", "no request is called \"" + reply.action + "\"");
        if (!session.account) throw Refusal("not-signed-in", "sign in first (\"Login\")");
        if (route->kind == Kind::Module) {
            const std::string sender = Text(request, "Sender");
            if (sender != *session.account) {
                reply.detail = "Sender " + sender;
                throw Refusal("sender-mismatch", "\"Sender\" is not the signed-in account");
            }
        }
        // The store may run the work more than once: each attempt answers into its own Attempt,
        // and the reply is taken from the committed one.
        Attempt committed;
        std::optional<Refusal> conflictMeans;
        bool disabled = false;
        try {
            store_.Transact(route->mode, [&](StoreTx& tx) {
                conflictMeans.reset();
                const std::optional<User> me = tx.FindUser(*session.account);
                if (!me) throw Refusal("not-signed-in", "the signed-in account no longer exists");
                disabled = me->disabled;
                if (disabled) throw Refusal("disabled", kDisabledMessage);
                Attempt attempt;
                Request handling(tx, *me, request, attempt, conflictMeans, now_, session.peer);
                handling.Admit(*route);
                (handling.*(route->handler))();
                if (!attempt.notices.empty()) tx.Announce(attempt.notices);
                committed = std::move(attempt);
            });
        } catch (const Refusal&) {
            // A connection that missed the notice of its account's disabling closes now.
            reply.close = disabled;
            throw;
        } catch (const StoreConflict& conflict) {
            // Without a check that answers it, a conflict is the server's own fault ("internal").
            if (!conflictMeans) throw;
            reply.detail = conflict.what();
            throw Refusal(*conflictMeans);
        }
        if (committed.pageAfter) {
            Attempt page;
            try {
                store_.Transact(Store::Mode::Read, [&](StoreTx& tx) {
                    page = Attempt{};
                    const User me = tx.FindUser(*session.account).value_or(User{*session.account, "", false});
                    Request reading(tx, me, request, page, conflictMeans, now_, session.peer);
                    reading.SendPageAfter(*committed.pageAfter);
                });
            } catch (const std::exception& failure) {
                // The change stands: it is acknowledged without the page, which the host reads
                // again when it next shows the board.
                reply.detail = std::string("the board after the change: ") + failure.what();
                Json done = committed.pageAfter->done;
                done["Rows"] = "0";
                done["More"] = "0";
                page = Attempt{{FrameText(done)}, {}, std::nullopt};
            }
            committed.frames.insert(committed.frames.end(), page.frames.begin(), page.frames.end());
        }
        reply.frames = std::move(committed.frames);
        reply.notices = std::move(committed.notices);
    });
    return reply;
}

}  // namespace plexaro::server
