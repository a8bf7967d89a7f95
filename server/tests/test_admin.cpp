// The administration commands on the world's store: their refusals change nothing; departments
// added, renamed, moved and removed as a host then sees them; a disabled account signed out
// everywhere, out of every group with the notices a removal sends, its groups passed on; the
// CSV import's errors and what a good file makes; and the program's own command reaching a
// running server (a SQLite file's queue, PostgreSQL's notice channel).
#include <gtest/gtest.h>


#include "AdminWorld.h"
#include "Options.h"
#include "Program.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

// Holds just the two common fields; the caller adds those its request needs, as the SetGroupInfo
// request below does.
Json Request(const std::string& sender, const std::string& content) {
    Json frame = Json::object();
    frame["Sender"] = sender;
    frame["Content"] = content;
    return frame;
}

// The owner of each group of the world, or "-" when it has none.
std::string Owner(World& world, GroupId group) {
    // Both ways out of the view return exactly one line, so front() is valid for a group without
    // an owner as well.
    const Lines owner = world.Read([&](StoreTx& tx) {
        for (const Member& member : tx.Members(group)) {
            if (member.role == Role::Owner) return Lines{member.user.account};
        }
        return Lines{"-"};
    });
    return owner.front();
}

// A case's words as a test name.
std::string CaseName(const char* what) {
    // GoogleTest accepts only letters, digits and underscores here, so "a line break in a name"
    // becomes a_line_break_in_a_name. Names must differ within a suite, so two cases may not
    // differ in punctuation alone. The cast matters because isalnum is undefined for negative
    // values, which a plain char can have.
    std::string name;
    for (const char c : std::string(what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// words is the command line after "admin". In the cases below, status 1 goes with a well-formed
// command that the store's contents or the name rules refuse, and 2 with words that make no valid
// command. says needs to be just a part of the error output.
struct RefusalCase {
    const char* what;
    std::vector<std::string> words;
    int status;
    const char* says;
};

class AdminRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(AdminRefusals, ChangeNothingAndSayWhy) {
    const RefusalCase& c = GetParam();
    AdminWorld world;
    // The whole store is compared, since a status and a message alone would not show a change left
    // half done.
    const Lines before = world.Get().Everything();
    const Ran ran = world.Run(c.words, "new-password\n");
    EXPECT_EQ(ran.status, c.status);
    EXPECT_NE(ran.err.find(c.says), std::string::npos) << ran.err;
    EXPECT_EQ(world.Get().Everything(), before);
}

// The cases lean on the world's known organisation. Department 2 lies under 1, so moving 1 below 2
// would close a loop. Department 1 holds both a department and people, and the expected message
// names the department; 3 holds only admin, so there the people are the obstacle. A new case needs
// ids and accounts that fit this.
INSTANTIATE_TEST_SUITE_P(
    Admin, AdminRefusals,
    ::testing::Values(
        RefusalCase{"an empty department name", {"dept", "add", " "}, 1, "the name is empty"},
        RefusalCase{"a line break in a name", {"dept", "add", "研发\n中心"}, 1, "control or format character"},
        RefusalCase{"a parent that is not there", {"dept", "add", "质量部", "--parent", "99"}, 1,
                    "there is no department 99"},
        RefusalCase{"a department below itself", {"dept", "move", "1", "--parent", "2"}, 1, "cannot go below itself"},
        RefusalCase{"a department its own parent", {"dept", "move", "3", "--parent", "3"}, 1, "cannot go below itself"},
        RefusalCase{"removing one with departments", {"dept", "remove", "1"}, 1, "holds departments (2 测试部)"},
        RefusalCase{"removing one with people", {"dept", "remove", "3"}, 1, "holds people (admin)"},
        RefusalCase{"renaming one that is not there", {"dept", "rename", "7", "x"}, 1, "there is no department 7"},
        RefusalCase{"an account twice", {"user", "add", "lisi", "--name", "李四"}, 1, "the account lisi exists already"},
        RefusalCase{"a space in an account", {"user", "add", "li si", "--name", "李四"}, 1, "holds a space"},
        RefusalCase{"disabling no account", {"user", "disable", "nobody"}, 1, "there is no account nobody"},
        RefusalCase{"enabling an enabled one", {"user", "enable", "lisi"}, 1, "the account lisi is not disabled"},
        RefusalCase{"a password for no account", {"user", "password", "nobody"}, 1, "there is no account nobody"},
        RefusalCase{"an unknown command", {"dept", "frobnicate"}, 2, "no dept command frobnicate"},
        RefusalCase{"a move without a place", {"dept", "move", "2"}, 2, "needs --parent ID or --top"},
        RefusalCase{"an id that is no number", {"dept", "show", "x1"}, 2, "\"x1\" is no department id"},
        RefusalCase{"super neither on nor off", {"user", "super", "lisi", "yes"}, 2, "user super ACCOUNT on|off"},
        RefusalCase{"an unknown kind to unlock", {"unlock", "person", "lisi"}, 2, "account, address or client"}),
    [](const auto& info) { return CaseName(info.param.what); });

TEST(Admin, DepartmentsChangeAsAHostThenSeesThem) {
    AdminWorld world;
    // The world starts with departments 1 to 3, so the new one gets id 4. The spaces around the
    // name do not make it refused, unlike a name of spaces alone.
    EXPECT_EQ(world.Run({"dept", "add", " 质量部 ", "--parent", "1"}).out, "added department 4\n");
    EXPECT_EQ(world.Run({"dept", "rename", "4", "质量保证部"}).status, 0);
    EXPECT_EQ(world.Run({"dept", "move", "4", "--parent", "3"}).status, 0);
    // Moving 2 out from under 1 leaves three departments at the top, with 4 as the only one below
    // another.
    EXPECT_EQ(world.Run({"dept", "move", "2", "--top"}).status, 0);
    EXPECT_EQ(world.Run({"dept", "list"}).out,
              "id\tpeople\tdepartment\n"
              "1\t2\t研发中心\n"
              "2\t2\t测试部\n"
              "3\t1\t行政部\n"
              "4\t0\t  质量保证部\n");
    auto host = world.Get().SignIn("wangwu");
    // back() takes the last frame of what Request returns, which is the answer to be checked.
    const Json organisation = Json::parse(host->Request(Json{{"Content", "GetOrganization"}}).back());
    // ASSERT and not EXPECT, because the next lines index into this array and must not run when it
    // is shorter. Index 2 is 行政部, whose first child is the department moved there.
    ASSERT_EQ(organisation["Departments"].size(), 3u);
    EXPECT_EQ(organisation["Departments"][2]["Departments"][0]["Name"], "质量保证部");
    EXPECT_EQ(organisation["Departments"][1]["Name"], "测试部");
    // This removal succeeds because department 4 holds neither people nor departments, the two
    // things that the refusal cases above run into.
    EXPECT_EQ(world.Run({"dept", "remove", "4"}).out, "removed department 4\n");
    EXPECT_EQ(world.Run({"dept", "show", "2"}).out,
              "id: 2\nname: 测试部\npath: 测试部\nparent: -\ndepartments:\npeople: 2\n"
              "  lisi\t李四\t-\n  wangwu\t王五\t-\n");
}

TEST(Admin, ADisabledAccountIsSignedOutAndLeavesEveryGroupWithTheNoticesARemovalSends) {
    AdminWorld world;
    // All three sign in before the command runs, so that each connection is there to receive what
    // the disabling pushes.
    auto wangwu = world.Get().SignIn("wangwu");
    auto zhangsan = world.Get().SignIn("zhangsan");  // owner of group 1
    auto zhaoliu = world.Get().SignIn("zhaoliu");    // owner of group 2
    const Ran ran = world.Run({"user", "disable", "wangwu"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    // wangwu is a plain member of both groups, so no ownership changes hands here; DisabledOwners
    // covers that.
    EXPECT_EQ(ran.out, "disabled wangwu; out of 2 groups\n  left 1 研发群\n  left 2 读书会\n");
    // Its own connection: each removal, then the closing frame, then the end.
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        const Json frame = wangwu->Read();
        // A field that a frame lacks adds nothing between the spaces. That is why the group lines
        // end in a space and "Error  disabled" has two: it carries no GroupID.
        seen.push_back(frame.value("Content", "") + " " + frame.value("GroupID", "") + " " + frame.value("Code", ""));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"GroupsChanged 1 ", "GroupsChanged 2 ", "Error  disabled"}));
    EXPECT_TRUE(wangwu->WaitClosed());
    // Each owner is told of the group wangwu left that they own, and this must be the first frame
    // waiting on their connection.
    for (const auto& [client, group] : {std::pair<Client*, const char*>{zhangsan.get(), "1"},
                                        std::pair<Client*, const char*>{zhaoliu.get(), "2"}}) {
        const Json notice = client->Read();
        EXPECT_EQ(notice.value("Change", ""), "members");
        EXPECT_EQ(notice.value("GroupID", ""), group);
        EXPECT_EQ(notice.value("UserID", ""), "wangwu");
    }
    // The password is still the right one, yet the answer has the same code as for a wrong
    // password, so it does not reveal that the account is disabled.
    EXPECT_EQ(LoginAnswer(world.Get(), "wangwu", "secret"), "login-failed");
    const Json organisation = Json::parse(zhangsan->Request(Json{{"Content", "GetOrganization"}}).back());
    // Searching the whole answer as text finds the account wherever in the tree it might still
    // appear.
    EXPECT_EQ(organisation.dump().find("wangwu"), std::string::npos);
    Json find = Json::object();
    find["Content"] = "FindUser";
    find["Account"] = "wangwu";
    EXPECT_EQ(Json::parse(zhangsan->Request(find).back()).value("Code", ""), "not-found");
    // Enabled again: it signs in, in no group.
    EXPECT_EQ(world.Run({"user", "enable", "wangwu"}).status, 0);
    // The old password works again, so disabling keeps the stored hash.
    EXPECT_EQ(LoginAnswer(world.Get(), "wangwu", "secret"), "OK");
    // "groups: 0" shows that enabling does not bring the two memberships back. The failure count
    // is 0 even though a sign-in was refused above.
    EXPECT_EQ(world.Run({"user", "show", "wangwu"}).out,
              "account: wangwu\nname: 王五\ndepartment: 2 研发中心/测试部\nsuperuser: no\ndisabled: no\n"
              "password: set\nfailed sign-ins: 0\ngroups: 0\n");
}

// owner is compared with what Owner returns, so "-" means that the group is left without one.
struct OwnerCase {
    const char* disabled;
    GroupId group;
    const char* owner;  // after
    const char* says;
};

class DisabledOwners : public ::testing::TestWithParam<OwnerCase> {};

// In group 1 lisi and wangwu are both administrators when zhangsan is disabled, and lisi, who was
// one first, becomes the owner. In group 2 wangwu is only a member, so nobody is promoted and the
// group stays without an owner.
TEST_P(DisabledOwners, PassTheGroupToTheLongestStandingAdministratorOrLeaveItToSuperusers) {
    const OwnerCase& c = GetParam();
    AdminWorld world;
    // wangwu is made the second administrator of group 1, after lisi.
    world.Get().Change([](StoreTx& tx) { tx.SetRole(1, "wangwu", Role::Admin); });
    const Ran ran = world.Run({"user", "disable", c.disabled});
    EXPECT_NE(ran.out.find(c.says), std::string::npos) << ran.out;
    EXPECT_EQ(Owner(world.Get(), c.group), c.owner);
    // A superuser manages the group whatever became of its owner.
    auto admin = world.Get().SignIn("admin");
    // admin belongs to neither group, so a "Done" can come only from being a superuser. The group
    // id travels as text in the frame.
    Json change = Request("admin", "SetGroupInfo");
    change["GroupID"] = std::to_string(c.group);
    change["GroupName"] = "改名" + std::to_string(c.group);
    change["GroupMsg"] = "";
    change["GroupInfo"] = "";
    EXPECT_EQ(Json::parse(admin->Request(change).back()).value("Content", ""), "Done");
}

INSTANTIATE_TEST_SUITE_P(Admin, DisabledOwners,
                         ::testing::Values(OwnerCase{"zhangsan", 1, "lisi", "1 研发群: now owned by lisi"},
                                           OwnerCase{"zhaoliu", 2, "-", "2 读书会: no administrator to pass it to"}));

TEST(Admin, SuperuserPasswordAndUnlockTakeEffect) {
    AdminWorld world;
    auto lisi = world.Get().SignIn("lisi");
    EXPECT_EQ(world.Run({"user", "super", "lisi", "on"}).out, "lisi is a superuser\n");
    // lisi was connected before the change, so the new role arrives without a request.
    const Json record = lisi->Read();
    EXPECT_EQ(record.value("Content", ""), "GetUserRole");
    EXPECT_EQ(record.value("Super", ""), "1");
    // The new password is the line given as input. Its line break is not part of it, as the
    // sign-in with "another one" below shows.
    EXPECT_EQ(world.Run({"user", "password", "lisi"}, "another one\n").status, 0);
    EXPECT_EQ(LoginAnswer(world.Get(), "lisi", "secret"), "login-failed");
    EXPECT_EQ(LoginAnswer(world.Get(), "lisi", "another one"), "OK");
    world.Get().Change([](StoreTx& tx) {
        // The counts are written straight into the store, which spares the test from making ten
        // and four failed sign-ins.
        tx.SetFailures(FailureKey::Account, "zhaoliu", LoginFailures{10, 1741944600000, 0});
        tx.SetFailures(FailureKey::Address, "192.0.2.7", LoginFailures{4, 1741944600000, 0});
    });
    const Ran list = world.Run({"unlock", "list"});
    // The text searched for ends at the tab after the count, so what follows in the line is left
    // unchecked.
    EXPECT_NE(list.out.find("account\tzhaoliu\t10\t"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("address\t192.0.2.7\t4\t"), std::string::npos) << list.out;
    EXPECT_EQ(world.Run({"unlock", "account", "zhaoliu"}).out, "forgot the failed sign-ins of account zhaoliu\n");
    EXPECT_EQ(world.Run({"unlock", "address", "192.0.2.7"}).status, 0);
    // Each entry was forgotten by its own command, one by account and one by address, and neither
    // may be listed any more.
    const std::string after = world.Run({"unlock", "list"}).out;
    EXPECT_EQ(after.find("zhaoliu"), std::string::npos) << after;
    EXPECT_EQ(after.find("192.0.2.7"), std::string::npos) << after;
}

// error is the middle of the expected message; the test puts the program's prefix before it and
// the closing words after it.
struct CsvCase {
    const char* what;
    const char* text;
    const char* error;
};

class CsvErrors : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvErrors, NameTheLineAndTheColumnAndImportNothing) {
    const CsvCase& c = GetParam();
    AdminWorld world;
    const Lines before = world.Get().Everything();
    // The file name "-" makes the command read the CSV from its input, and it is also the name the
    // message gives for the file.
    const Ran ran = world.Run({"import", "-"}, c.text);
    EXPECT_EQ(ran.status, 1);
    // The whole error output is compared, so a file must yield exactly one error and nothing
    // beside it.
    EXPECT_EQ(ran.err, std::string("plexaro-server admin: -: ") + c.error + "; nothing was imported\n");
    EXPECT_EQ(world.Get().Everything(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Admin, CsvErrors,
    ::testing::Values(
        CsvCase{"empty", "", "line 1: the file has no header (account,name,department[,superuser])"},
        CsvCase{"unknown column", "account,name,dept\n", "line 1, column 3: \"dept\" is no column (account, name, department, superuser)"},
        CsvCase{"missing column", "account,name\n", "line 1: the header has no column department"},
        CsvCase{"fields missing", "account,name,department\nqq,钱七,研发中心\nzz,周八\n",
                "line 3: 2 fields where the header has 3"},
        CsvCase{"not utf8", "account,name,department\nqq,\xC7\xAE\xC6,研发中心\n", "line 2, column 2 (name): not UTF-8"},
        CsvCase{"account twice", "account,name,department\nqq,钱七,a\nqq,钱七,b\n",
                "line 3, column 1 (account): the account comes twice in the file"},
        CsvCase{"empty path name", "account,name,department\nqq,钱七,研发中心//一组\n",
                "line 2, column 3 (department): the name is empty (department 2 of the path)"},
        CsvCase{"name missing", "account,name,department\nqq,,研发中心\n", "line 2, column 2 (name): the name is empty"},
        CsvCase{"unclosed quote", "account,name,department\nqq,\"钱七,研发中心\n", "line 2, column 2: a quote is never closed"},
        CsvCase{"bad superuser", "department,account,superuser,name\n研发中心,qq,yes,钱七\n",
                "line 2, column 3 (superuser): must be 1, 0 or empty"},
        CsvCase{"a line break inside quotes", "account,name,department\n\"q\nq\",钱七,研发中心\nqq,钱七,x\x01\n",
                "line 2, column 1 (account): the account holds a space, a control or a format character"}),
    [](const auto& info) { return CaseName(info.param.what); });

TEST(Admin, AnImportMakesDepartmentsAndPeopleAndUpdatesThoseThere) {
    AdminWorld world;
    auto lisi = world.Get().SignIn("lisi");
    // The text starts with a byte order mark and ends its lines with CRLF. The first row has a
    // quoted name, spaces around the path's slash and no superuser value. The second has neither
    // account nor name and so makes only a department. The third is an account that exists
    // already, with doubled quotes standing for one quote each.
    const Ran ran = world.Run({"import", "-"},
                              "\xEF\xBB\xBF" "account,name,department,superuser\r\n"
                              "qianqi,\"钱 七\",研发中心 / 北京分部,\r\n"
                              ",,行政部/后勤组,\r\n"
                              "lisi,\"李四\"\"老李\"\"\",研发中心/北京分部,1\r\n");
    EXPECT_EQ(ran.status, 0) << ran.err;
    // The first row creates 北京分部 and the third uses it again, so with 后勤组 that makes two
    // departments. qianqi is the one added, lisi the one updated.
    EXPECT_EQ(ran.out, "imported -: 2 departments added, 1 people added, 1 updated\n");
    // The listing follows the tree, so 4 comes before 3. People are counted in their own
    // department only: 1 still shows 2 although departments below it hold three more. lisi's move
    // takes 测试部 from two people to one and, with qianqi, brings 北京分部 to two.
    EXPECT_EQ(world.Run({"dept", "list"}).out,
              "id\tpeople\tdepartment\n"
              "1\t2\t研发中心\n"
              "2\t1\t  测试部\n"
              "4\t2\t  北京分部\n"
              "3\t1\t行政部\n"
              "5\t0\t  后勤组\n");
    // An import sets no password, so a new account cannot sign in until one is given to it.
    EXPECT_EQ(world.Run({"user", "show", "qianqi"}).out,
              "account: qianqi\nname: 钱 七\ndepartment: 4 研发中心/北京分部\nsuperuser: no\ndisabled: no\n"
              "password: none (cannot sign in)\nfailed sign-ins: 0\ngroups: 0\n");
    // lisi became a superuser: the record is pushed.
    EXPECT_EQ(lisi->Read().value("Super", ""), "1");
    EXPECT_EQ(LoginAnswer(world.Get(), "qianqi", ""), "login-failed");
}

// The program itself, on the store the suite runs on: the command reaches a server that runs on
// the same database as a separate process.
TEST(AdminProgram, ADisablingReachesARunningServer) {
    TempDir dir;
    // Declared before the programs, so it is destroyed after them: the database has to outlast the
    // server that runs on it.
    const auto store = MakeTestStore(dir, 2);
    const std::string db = store->Location();
    Program server({"--db", db, "--listen", "127.0.0.1:0", "--pwhash-cost", "min", "--seed-demo"});
    // The server listens on port 0, which lets the system choose, so the real port has to be
    // learned from the running program.
    const std::uint16_t port = server.WaitListening();
    Client wangwu(port, DefaultClientOptions());
    wangwu.Login("wangwu", "plexaro-demo");
    Program admin({"--db", db, "admin", "user", "disable", "wangwu"});
    EXPECT_EQ(admin.Wait(), 0);
    bool closedWithNotice = false;
    // Notices about the groups wangwu is taken out of may come before the closing frame, so up to
    // four frames are read and the loop stops at the one with the code "disabled".
    for (int i = 0; i < 4 && !closedWithNotice; ++i) {
        const Json frame = wangwu.Read();
        closedWithNotice = frame.value("Code", "") == "disabled";
    }
    EXPECT_TRUE(closedWithNotice);
    EXPECT_TRUE(wangwu.WaitClosed());
    // The server must still end in an orderly way, with status 0, after serving the command from
    // the other process.
    EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace

namespace {

// The words after "admin" are the command's, whatever they look like; the settings before it
// are the server's.
TEST(AdminOptions, TheWordsAfterAdminAreTheCommands) {
    // --config and --help are settings of the server when they stand before "admin". Here they
    // come after it, so they must turn up among the command's words and leave config and help
    // untouched.
    const Options options = ParseOptions({"--db", "g.db", "admin", "import", "--config", "--help"});
    ASSERT_TRUE(options.admin.has_value());
    EXPECT_EQ(*options.admin, (std::vector<std::string>{"import", "--config", "--help"}));
    EXPECT_FALSE(options.config.has_value());
    EXPECT_FALSE(options.help);
    // Seeding the demo data belongs to a server's start, so combining it with a command is refused
    // while the options are parsed.
    EXPECT_THROW(ParseOptions({"--db", "g.db", "--seed-demo", "admin", "dept", "list"}), std::invalid_argument);
}

}  // namespace
