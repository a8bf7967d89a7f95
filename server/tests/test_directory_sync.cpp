// Syncing the organisation from a company's directory (a private slapd, support/Slapd.h) in both
// of its shapes: a table of directory changes and what a host connected to the server then
// receives and sees; people and departments keep their ids through renames and moves; a
// directory that fails on the way leaves the organisation as it was; `sync` without a directory;
// the server's own syncs; sign-in by a bind to the directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>

#include "AdminWorld.h"
#include "Directory.h"
#include "Program.h"
#include "Slapd.h"
#include "TempDir.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

// The two shapes the directory's entries come in.
struct Shape {
    const char* what;
    DirectoryProfile profile;
    const char* usersFilter;  // "": the profile's own
};

const Shape kOpenLdap{"OpenLdap", DirectoryProfile::OpenLdap, ""};
const Shape kAd{"ActiveDirectory", DirectoryProfile::ActiveDirectory, "(&(objectClass=organizationalPerson)(sAMAccountName=*))"};

std::string Base() { return Slapd::kBase; }

// A 16-byte objectGUID in base64: a fixed prefix and one byte of n.
std::string Guid(int n) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // 15 bytes of zeros then n (below 256): 120 zero bits are 20 characters, then n's 8 bits.
    return std::string("AAAAAAAAAAAAAAAAAAAA") + digits[n >> 2] + digits[(n & 3) << 4] + "==";
}

std::string Ou(const Shape& shape, const std::string& dn, const std::string& name, int guid) {
    std::string ldif = "dn: " + dn + "\nobjectClass: organizationalUnit\nou: " + name + "\n";
    if (shape.profile == DirectoryProfile::ActiveDirectory) {
        ldif += "objectClass: extensibleObject\nobjectGUID:: " + Guid(guid) + "\n";
    }
    return ldif + "\n";
}

std::string Person(const Shape& shape, const std::string& dn, const std::string& account, const std::string& name,
                   int guid) {
    const std::string cn = dn.substr(3, dn.find(',') - 3);
    if (shape.profile == DirectoryProfile::ActiveDirectory) {
        return "dn: " + dn + "\nobjectClass: organizationalPerson\nobjectClass: extensibleObject\ncn: " + cn +
               "\nsn: " + cn + "\nsAMAccountName: " + account + "\ndisplayName: " + name +
               "\nuserAccountControl: 512\nobjectGUID:: " + Guid(guid) + "\nuserPassword: secret\n\n";
    }
    return "dn: " + dn + "\nobjectClass: inetOrgPerson\ncn: " + cn + "\nsn: " + cn + "\nuid: " + account +
           "\ndisplayName: " + name + "\nuserPassword: secret\n\n";
}

// The organisation as a host's GetOrganization shows it: "id name: accounts", children indented.
void Render(const Json& departments, const std::string& indent, std::vector<std::string>& lines) {
    for (const Json& department : departments) {
        std::string line = indent + department.value("DeptID", "") + " " + department.value("Name", "") + ":";
        for (const Json& user : department["Users"]) line += " " + user.value("Account", "");
        lines.push_back(line);
        Render(department["Departments"], indent + "  ", lines);
    }
}

std::vector<std::string> Organisation(Client& host) {
    const Json answer = Json::parse(host.Request(Json{{"Content", "GetOrganization"}}).back());
    std::vector<std::string> lines;
    Render(answer["Departments"], "", lines);
    return lines;
}

// The world's own organisation (departments 1 to 3) and, after it, the directory's.
const std::vector<std::string> kWorld{"1 研发中心: zhangsan zhaoliu", "  2 测试部: lisi wangwu", "3 行政部: admin"};

std::vector<std::string> WithWorld(std::vector<std::string> directory) {
    std::vector<std::string> all = kWorld;
    all.insert(all.end(), directory.begin(), directory.end());
    return all;
}

class DirectorySyncTest : public ::testing::Test {
protected:
    void Load(const Shape& shape) {
        shape_ = shape;
        const std::string sales = "ou=销售部," + Base();
        const std::string east = "ou=华东区," + sales;
        const std::string finance = "ou=财务部," + Base();
        slapd_.Add(Ou(shape, sales, "销售部", 1) + Ou(shape, east, "华东区", 2) + Ou(shape, finance, "财务部", 3) +
                   Person(shape, "cn=Alice," + east, "alice", "艾丽斯", 11) +
                   Person(shape, "cn=Bob," + sales, "bob", "鲍勃", 12) +
                   Person(shape, "cn=Carol," + finance, "carol", "卡萝", 13));
        settings_.uri = slapd_.LdapiUri();
        settings_.profile = shape.profile;
        settings_.usersBase = Base();
        settings_.usersFilter = shape.usersFilter;
        world_.SetDirectory([this] {
            ldap::Settings connection;
            connection.uri = settings_.uri;
            ldap::Connection directory(connection);
            return ReadDirectory(directory, settings_);
        });
    }

    Ran Sync() { return world_.Run({"sync"}); }

    Shape shape_ = kOpenLdap;
    Slapd slapd_;
    DirectorySettings settings_;
    AdminWorld world_;
};

const std::vector<std::string> kFirst = WithWorld({"4 销售部: bob", "  6 华东区: alice", "5 财务部: carol"});

struct ChangeCase {
    const char* what;
    bool adOnly;  // the change exists in Active Directory's shape only
    const char* ldif;  // %B stands for the base DN; "": dave is added to 财务部 in the shape's form
    std::vector<std::string> organisation;  // after the sync, as a host sees it
    const char* changes;                     // what `sync` printed before its summary
    const char* carol;                       // what carol's connected host receives: "" nothing
};

std::string Expand(std::string text) {
    for (std::size_t at = text.find("%B"); at != std::string::npos; at = text.find("%B")) text.replace(at, 2, Base());
    return text;
}

class DirectoryChanges : public DirectorySyncTest, public ::testing::WithParamInterface<std::tuple<Shape, ChangeCase>> {};

TEST_P(DirectoryChanges, ReachAConnectedHost) {
    const auto& [shape, c] = GetParam();
    if (c.adOnly && shape.profile != DirectoryProfile::ActiveDirectory) GTEST_SKIP() << "Active Directory only";
    Load(shape);
    const Ran first = Sync();
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out,
              "+ department 4 销售部\n+ department 5 财务部\n+ department 6 华东区\n"
              "+ person alice 艾丽斯\n+ person bob 鲍勃\n+ person carol 卡萝\n"
              "synced: 3 departments added, 0 changed, 0 removed; 3 people added, 0 changed, 0 disabled\n");
    ASSERT_EQ(world_.Run({"user", "password", "carol"}, "secret\n").status, 0);
    auto host = world_.Get().SignIn("zhangsan");
    auto carol = world_.Get().SignIn("carol");
    EXPECT_EQ(Organisation(*host), kFirst);
    if (std::string(c.ldif).empty()) {
        slapd_.Add(Person(shape, "cn=Dave,ou=财务部," + Base(), "dave", "大卫", 14));
    } else {
        slapd_.Change(Expand(c.ldif));
    }
    const Ran ran = Sync();
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out.substr(0, ran.out.rfind("synced:")), c.changes);
    if (std::string(c.carol).empty()) {
        EXPECT_EQ(Organisation(*carol), c.organisation);
    } else {
        EXPECT_EQ(carol->Read().value("Code", ""), c.carol);
        EXPECT_TRUE(carol->WaitClosed());
    }
    EXPECT_EQ(Organisation(*host), c.organisation);
    // Once applied, the same directory changes nothing more.
    EXPECT_EQ(Sync().out, "synced: 0 departments added, 0 changed, 0 removed; 0 people added, 0 changed, 0 disabled\n");
}

const ChangeCase kChanges[] = {
    {"Add", false, "",
     WithWorld({"4 销售部: bob", "  6 华东区: alice", "5 财务部: carol dave"}), "+ person dave 大卫\n", ""},
    {"Rename", false, "dn: cn=Bob,ou=销售部,%B\nchangetype: modify\nreplace: displayName\ndisplayName: 鲍伯\n",
     kFirst, "~ person bob 鲍勃 -> 鲍伯\n", ""},
    {"Move", false,
     "dn: cn=Alice,ou=华东区,ou=销售部,%B\nchangetype: modrdn\nnewrdn: cn=Alice\ndeleteoldrdn: 1\n"
     "newsuperior: ou=财务部,%B\n",
     WithWorld({"4 销售部: bob", "  6 华东区:", "5 财务部: alice carol"}), "~ person alice moved to 5\n", ""},
    {"Disable", true, "dn: cn=Carol,ou=财务部,%B\nchangetype: modify\nreplace: userAccountControl\nuserAccountControl: 514\n",
     WithWorld({"4 销售部: bob", "  6 华东区: alice", "5 财务部:"}), "- person carol disabled in the directory\n",
     "disabled"},
    {"Delete", false, "dn: cn=Carol,ou=财务部,%B\nchangetype: delete\n",
     WithWorld({"4 销售部: bob", "  6 华东区: alice", "5 财务部:"}), "- person carol gone from the directory\n",
     "disabled"},
    {"OuMoved", false,
     "dn: ou=华东区,ou=销售部,%B\nchangetype: modrdn\nnewrdn: ou=华东区\ndeleteoldrdn: 1\nnewsuperior: ou=财务部,%B\n",
     WithWorld({"4 销售部: bob", "5 财务部: carol", "  6 华东区: alice"}), "~ department 6 华东区 moved under 5\n", ""},
    {"OuRenamed", false, "dn: ou=华东区,ou=销售部,%B\nchangetype: modrdn\nnewrdn: ou=华南区\ndeleteoldrdn: 1\n",
     WithWorld({"4 销售部: bob", "  6 华南区: alice", "5 财务部: carol"}), "~ department 6 华东区 -> 华南区\n", ""},
    {"OuDeleted", false,
     "dn: cn=Alice,ou=华东区,ou=销售部,%B\nchangetype: delete\n\ndn: ou=华东区,ou=销售部,%B\nchangetype: delete\n",
     WithWorld({"4 销售部: bob", "5 财务部: carol"}), "- person alice gone from the directory\n- department 6 华东区\n", ""},
};

INSTANTIATE_TEST_SUITE_P(Directory, DirectoryChanges,
                         ::testing::Combine(::testing::Values(kOpenLdap, kAd), ::testing::ValuesIn(kChanges)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).what) + "_" + std::get<1>(info.param).what;
                         });

TEST_F(DirectorySyncTest, ADirectoryFailingOnTheWayChangesNothing) {
    Load(kOpenLdap);
    ASSERT_EQ(Sync().status, 0);
    slapd_.Change("dn: cn=Bob,ou=销售部," + Base() + "\nchangetype: modify\nreplace: displayName\ndisplayName: 鲍伯\n\n" +
                  "dn: ou=新部门," + Base() + "\nchangetype: add\nobjectClass: organizationalUnit\nou: 新部门\n");
    // The departments are read, then the people's search fails.
    settings_.departmentsBase = Base();
    settings_.usersBase = "ou=missing," + Base();
    const Ran failed = Sync();
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("the directory failed: "), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("; nothing was changed"), std::string::npos) << failed.err;
    auto host = world_.Get().SignIn("zhangsan");
    EXPECT_EQ(Organisation(*host), kFirst);
    // And a directory that has gone away.
    settings_.usersBase = Base();
    slapd_.Halt();
    EXPECT_EQ(Sync().status, 1);
    EXPECT_EQ(Organisation(*host), kFirst);
}

TEST(DirectorySync, WithoutADirectorySyncIsRefused) {
    AdminWorld world;
    const Ran ran = world.Run({"sync"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "plexaro-server admin: no directory is set up (--directory-uri)\n");
}

}  // namespace

namespace {

std::string Secret(const TempDir& dir, mode_t mode) {
    const std::string file = dir.File("directory-password");
    std::ofstream(file) << Slapd::kAdminPassword << "\n";
    chmod(file.c_str(), mode);
    return file;
}

// The server syncs at its start, as the bind DN, its password from a file for its account
// alone; `admin sync` on the same database then finds nothing new.
TEST(DirectoryProgram, TheServerSyncsAtItsStart) {
    Slapd slapd;
    slapd.Add(Ou(kOpenLdap, "ou=销售部," + Base(), "销售部", 1) +
              Person(kOpenLdap, "cn=Bob,ou=销售部," + Base(), "bob", "鲍勃", 12));
    TempDir dir;
    const std::string db = dir.File("groups.db");
    const std::vector<std::string> directory{"--directory-uri",       slapd.LdapiUri(),
                                             "--directory-users-base", Base(),
                                             "--directory-bind-dn",   Slapd::kAdminDn,
                                             "--directory-password-file", Secret(dir, 0600)};
    std::vector<std::string> serve{"--db", db, "--listen", "127.0.0.1:0", "--pwhash-cost", "min", "--seed-demo"};
    serve.insert(serve.end(), directory.begin(), directory.end());
    Program server(serve);
    server.WaitListening();
    EXPECT_TRUE(server.WaitForLine(
        "directory sync: 1 departments added, 0 changed, 0 removed; 1 people added, 0 changed, 0 disabled"));
    std::vector<std::string> sync{"--db", db};
    sync.insert(sync.end(), directory.begin(), directory.end());
    sync.insert(sync.end(), {"admin", "sync"});
    Program admin(sync);
    EXPECT_EQ(admin.Wait(), 0);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST(DirectoryProgram, APasswordFileOthersCanReadIsRefused) {
    TempDir dir;
    Program server({"--db", dir.File("groups.db"), "--listen", "127.0.0.1:0", "--directory-uri",
                    "ldapi://%2Fnonexistent", "--directory-users-base", Base(), "--directory-bind-dn", Slapd::kAdminDn,
                    "--directory-password-file", Secret(dir, 0644)});
    EXPECT_EQ(server.Wait(), 1);
    EXPECT_TRUE(server.WaitForLine("is open to other users of the machine; allow its owner alone (chmod 600)"));
}

}  // namespace

namespace {

// Accounts from the directory sign in by a bind as their DN there; the server's own throttling
// turns guessers away before the directory hears of them; a directory that cannot be reached
// makes its accounts "busy" while local ones still sign in.
TEST(DirectorySignIn, BindsAsThePersonBehindTheServersThrottling) {
    Slapd slapd;
    slapd.Add(Ou(kOpenLdap, "ou=销售部," + Base(), "销售部", 1) +
              Person(kOpenLdap, "cn=Alice,ou=销售部," + Base(), "alice", "艾丽斯", 11) +
              Person(kOpenLdap, "cn=Bob,ou=销售部," + Base(), "bob", "鲍勃", 12));
    ldap::Settings local;
    local.uri = slapd.LdapiUri();
    local.timeout = std::chrono::seconds(2);
    std::atomic<int> binds{0};
    std::atomic<std::int64_t> now{1741944600000};
    WorldOptions options;
    options.service.nowMs = [&] { return now.load(); };
    options.service.directoryBind = [&](const std::string& dn, const std::string& password) {
        ++binds;
        try {
            ldap::Connection directory(local);
            return directory.Bind(dn, password) == ldap::BindResult::Ok ? DirectoryBind::Ok : DirectoryBind::Refused;
        } catch (const std::exception&) {
            return DirectoryBind::Unavailable;
        }
    };
    AdminWorld world(options);
    DirectorySettings settings;
    settings.uri = slapd.LdapiUri();
    settings.usersBase = Base();
    world.SetDirectory([&] {
        ldap::Connection directory(local);
        return ReadDirectory(directory, settings);
    });
    ASSERT_EQ(world.Run({"sync"}).status, 0);
    EXPECT_EQ(LoginAnswer(world.Get(), "alice", "secret"), "OK");
    EXPECT_EQ(binds.load(), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(LoginAnswer(world.Get(), "alice", "wrong"), "login-failed");
    EXPECT_EQ(binds.load(), 4);
    // Three failures: the next attempt waits, and the directory never sees it.
    EXPECT_EQ(LoginAnswer(world.Get(), "alice", "secret"), "login-failed");
    EXPECT_EQ(binds.load(), 4);
    // Local accounts keep their own passwords.
    now += std::int64_t{2} * 24 * 3600 * 1000;
    EXPECT_EQ(LoginAnswer(world.Get(), "zhangsan", "secret"), "OK");
    EXPECT_EQ(binds.load(), 4);
    slapd.Halt();
    EXPECT_EQ(LoginAnswer(world.Get(), "bob", "secret"), "busy");
    EXPECT_EQ(LoginAnswer(world.Get(), "zhangsan", "secret"), "OK");
    // A "busy" is no failure: it is not counted against the account.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(LoginAnswer(world.Get(), "bob", "secret"), "busy");
    EXPECT_EQ(binds.load(), 9);
}

}  // namespace
