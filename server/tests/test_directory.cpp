// The directory client against a private slapd (support/Slapd.h): values put in a filter are
// escaped (a table of hostile ones, on their own and as the directory reads them), searches are
// paged past the directory's size limit, both shapes of entries are read (inetOrgPerson with
// entryUUID, Active Directory's attributes with a binary objectGUID), binds tell a right password
// from a wrong one, a directory that is not there is "unavailable", and TLS refuses a
// certificate of another CA or for another name, and plain LDAP off this machine. A test program
// killed outright leaves no slapd behind.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "Certificates.h"
#include "Ldap.h"
#include "Slapd.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

// `value` is a std::string because the "Nul" case has a zero byte in its middle, which a plain C
// string would cut off; the escaped form holds no zero byte, so a const char* is enough there.
// `what` becomes part of the test's name, so it must be unique and made of letters and digits.
struct EscapeCase {
    const char* what;
    std::string value;
    const char* escaped;
};

class FilterValues : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(FilterValues, AreEscaped) {
    EXPECT_EQ(ldap::EscapeFilterValue(GetParam().value), GetParam().escaped);
}

// Each escaped byte becomes a backslash and two hex digits. Whole UTF-8 characters pass unchanged,
// but "CutSequence", the first two of the three bytes of 张, is escaped byte by byte. Escaping is
// not idempotent: \2a becomes \5c2a, so a value must go through exactly once.
INSTANTIATE_TEST_SUITE_P(
    Directory, FilterValues,
    ::testing::Values(EscapeCase{"Plain", "zhangsan", "zhangsan"}, EscapeCase{"Chinese", "张三", "张三"},
                      EscapeCase{"Star", "*", "\\2a"}, EscapeCase{"Injection", "*)(uid=*", "\\2a\\29\\28uid=\\2a"},
                      EscapeCase{"OrInjection", "x)(|(cn=*", "x\\29\\28|\\28cn=\\2a"},
                      EscapeCase{"Backslash", "a\\b", "a\\5cb"}, EscapeCase{"EscapedAlready", "\\2a", "\\5c2a"},
                      EscapeCase{"Nul", std::string("a\0b", 3), "a\\00b"}, EscapeCase{"LineBreak", "a\nb", "a\\0ab"},
                      EscapeCase{"Delete", "a\x7f", "a\\7f"}, EscapeCase{"NotUtf8", "\xff\xfe", "\\ff\\fe"},
                      EscapeCase{"CutSequence", "\xe5\xbc", "\\e5\\bc"}, EscapeCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.what); });

// Builds one LDIF record. The blank line at its end closes the record, so several results can be
// joined and added in one go. `cn` goes into the DN as given, so a comma in it would end that part
// of the name. Without a password the entry gets no userPassword line.
std::string Person(const std::string& cn, const std::string& uid, const std::string& password = "") {
    std::string ldif = "dn: cn=" + cn + "," + Slapd::kBase +
                       "\nobjectClass: inetOrgPerson\ncn: " + cn + "\nsn: " + cn + "\nuid: " + uid + "\n";
    if (!password.empty()) ldif += "userPassword: " + password + "\n";
    return ldif + "\n";
}

ldap::Settings Local(const Slapd& slapd) {
    ldap::Settings settings;
    settings.uri = slapd.LdapiUri();
    return settings;
}

TEST(Directory, HostileValuesAreFoundAsTheyAre) {
    Slapd slapd;
    slapd.Add(Person("a\\2ab", "one") + Person("x)(uid=*", "two") + Person("plain", "three"));
    ldap::Connection directory(Local(slapd));
    // Pairs of a cn to look for and the uid expected, where an empty uid means that no entry may
    // match. The first value is sent as (cn=a\5c2ab); unescaped, the directory would read its \2a
    // as a star character and miss the entry. A bare "*" would match all three entries, but
    // escaped it matches only a cn that is a star.
    for (const auto& [value, found] : std::vector<std::pair<std::string, std::string>>{
             {"a\\2ab", "one"}, {"x)(uid=*", "two"}, {"*", ""}, {"plain)(uid=one", ""}}) {
        SCOPED_TRACE(value);
        std::vector<std::string> uids;
        directory.Search(Slapd::kBase, ldap::Scope::Subtree, "(cn=" + ldap::EscapeFilterValue(value) + ")", {"uid"}, 50,
                         [&](const ldap::Entry& entry) { uids.push_back(entry.First("uid")); });
        EXPECT_EQ(uids, found.empty() ? std::vector<std::string>{} : std::vector<std::string>{found});
    }
}

TEST(Directory, SearchesArePagedPastTheSizeLimitInBothShapes) {
    Slapd slapd;
    std::string ldif;
    for (int i = 0; i < 150; ++i) ldif += Person("person" + std::to_string(i), "u" + std::to_string(i));
    // Active Directory's attributes: the stable id is 16 bytes of binary.
    for (int i = 0; i < 120; ++i) {
        // extensibleObject lets these entries carry attributes that organizationalPerson does not
        // allow. The double colon after objectGUID marks a base64 value. All 120 entries share
        // that id, so the search below checks its bytes and not its uniqueness.
        ldif += "dn: cn=ad" + std::to_string(i) + "," + Slapd::kBase +
                "\nobjectClass: organizationalPerson\nobjectClass: extensibleObject\ncn: ad" + std::to_string(i) +
                "\nsn: ad\nsAMAccountName: ad" + std::to_string(i) +
                "\nuserAccountControl: " + (i % 2 ? "514" : "512") + "\nobjectGUID:: AAECAwQFBgcICQoLDA0ODw==\n\n";
    }
    slapd.Add(ldif);
    ldap::Connection directory(Local(slapd));
    std::set<std::string> ids;
    std::size_t entries = 0;
    // With pages of 40, the 150 entries take four pages: 40, 40, 40 and 30. The entry count
    // together with the number of distinct ids shows that no page was lost or delivered twice.
    directory.Search(Slapd::kBase, ldap::Scope::Subtree, "(objectClass=inetOrgPerson)", {"uid", "entryUUID"}, 40,
                     [&](const ldap::Entry& entry) {
                         ++entries;
                         ids.insert(entry.First("entryUUID"));
                         EXPECT_EQ(entry.First("entryUUID").size(), 36u);
                     });
    EXPECT_EQ(entries, 150u);
    EXPECT_EQ(ids.size(), 150u);
    std::size_t disabled = 0;
    std::size_t ad = 0;
    directory.Search(Slapd::kBase, ldap::Scope::OneLevel, "(sAMAccountName=*)",
                     {"sAMAccountName", "objectGUID", "userAccountControl"}, 50, [&](const ldap::Entry& entry) {
                         ++ad;
                         // The length is given because the first byte is zero; without it the
                         // expected string would be empty.
                         EXPECT_EQ(entry.First("objectGUID"), std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16));
                         // 514 & 2 is 2 and 512 & 2 is 0, so the entries with an odd number count
                         // as disabled: 60 of 120.
                         if (std::stoll(entry.First("userAccountControl")) & 2) ++disabled;
                     });
    EXPECT_EQ(ad, 120u);
    EXPECT_EQ(disabled, 60u);
    // Unpaged, the directory refuses as many.
    EXPECT_THROW(directory.Search(Slapd::kBase, ldap::Scope::Subtree, "(objectClass=inetOrgPerson)", {"uid"}, 1000,
                                  [](const ldap::Entry&) {}),
                 ldap::Error);
}

// A refused bind is a return value and not an exception, and the same connection goes on to the
// next attempt. An unknown name gives the same result as a wrong password.
TEST(Directory, ABindTellsTheRightPasswordFromAWrongOne) {
    Slapd slapd;
    slapd.Add(Person("张三", "zhangsan", "right-one"));
    ldap::Connection directory(Local(slapd));
    const std::string dn = std::string("cn=张三,") + Slapd::kBase;
    EXPECT_EQ(directory.Bind(dn, "right-one"), ldap::BindResult::Ok);
    EXPECT_EQ(directory.Bind(dn, "wrong"), ldap::BindResult::Refused);
    EXPECT_EQ(directory.Bind(dn, ""), ldap::BindResult::Refused);  // never an anonymous bind
    EXPECT_EQ(directory.Bind(std::string("cn=nobody,") + Slapd::kBase, "right-one"), ldap::BindResult::Refused);
}

TEST(Directory, ADirectoryThatIsNotThereIsUnavailable) {
    ldap::Settings settings;
    // %2F stands for the slashes of the socket's path. The constructor itself has to throw, as no
    // search or bind follows.
    settings.uri = "ldapi://%2Fnonexistent%2Fldapi";
    settings.timeout = std::chrono::seconds(2);
    EXPECT_THROW(ldap::Connection{settings}, ldap::Unavailable);
}

// The certificate is a pointer to member, so the table of cases can name a key pair without
// calling Certificates(); the test body resolves it.
struct TlsCase {
    const char* what;
    KeyPair TestCertificates::*certificate;  // what the directory presents
    bool connects;
};

class DirectoryTls : public ::testing::TestWithParam<TlsCase> {};

TEST_P(DirectoryTls, VerifiesTheCertificateAndTheName) {
    const TlsCase& c = GetParam();
    const KeyPair& presented = Certificates().*c.certificate;
    Slapd slapd(presented.certificate, presented.key);
    ldap::Settings settings;
    // The address in the URI is also the name the certificate has to be valid for.
    settings.uri = "ldaps://127.0.0.1:" + std::to_string(slapd.TlsPort());
    settings.caFile = Certificates().authority;
    settings.timeout = std::chrono::seconds(5);
    if (c.connects) {
        ldap::Connection directory(settings);
        std::size_t entries = 0;
        // A Base search reads the base entry alone, hence one result; it shows that the session
        // works beyond the handshake.
        directory.Search(Slapd::kBase, ldap::Scope::Base, "(objectClass=*)", {"dc"}, 10,
                         [&](const ldap::Entry&) { ++entries; });
        EXPECT_EQ(entries, 1u);
    } else {
        // libldap reports a refused handshake as a connection it could not make.
        EXPECT_THROW(ldap::Connection{settings}, ldap::Unavailable);
    }
}

INSTANTIATE_TEST_SUITE_P(Directory, DirectoryTls,
                         ::testing::Values(TlsCase{"TrustedForItsName", &TestCertificates::server, true},
                                           TlsCase{"AnotherCa", &TestCertificates::untrusted, false},
                                           TlsCase{"AnotherName", &TestCertificates::otherHost, false},
                                           TlsCase{"Expired", &TestCertificates::expired, false}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(Directory, PlainLdapIsSpokenOnlyOnThisMachine) {
    ldap::Settings settings;
    settings.uri = "ldap://directory.example.com";
    settings.startTls = false;
    EXPECT_THROW(ldap::Connection{settings}, std::invalid_argument);
    settings.uri = "http://directory.example.com";
    EXPECT_THROW(ldap::Connection{settings}, std::invalid_argument);
    EXPECT_TRUE(ldap::IsLocal("ldap://127.0.0.1:389"));
    EXPECT_TRUE(ldap::IsLocal("ldap://[::1]:389"));
    // The host has to be compared whole: this name starts with the loopback address but belongs to
    // another machine.
    EXPECT_FALSE(ldap::IsLocal("ldap://127.0.0.1.example.com"));
}

}  // namespace

namespace {

// True while a process of that id runs (a zombie waiting for its parent counts as ended).
bool Running(pid_t pid) {
    // The process name stands in parentheses and may itself hold spaces or a ')', so the last ')'
    // is looked for; the state letter comes two characters after it. When the process is gone the
    // file does not open, the text stays empty and the answer is false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text(std::istreambuf_iterator<char>(stat), {});
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// A forked child starts a slapd, reports its pid and folder through a pipe and waits to be killed.
// SIGKILL lets no destructor run, so the slapd and its folder have to go without any help from the
// child.
TEST(Directory, ATestProgramKilledOutrightLeavesNoSlapdBehind) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ends[0]);
        alarm(60);  // never outlives a parent that forgot it
        try {
            Slapd slapd;
            const std::string line = std::to_string(slapd.Pid()) + " " + slapd.Folder() + "\n";
            if (write(ends[1], line.data(), line.size()) < 0) _exit(2);
            // Keeps `slapd` in scope, so that its destructor does not run before the kill.
            for (;;) pause();
        } catch (...) {
            // _exit keeps the child from running the exit handlers it inherited from the test
            // program.
            _exit(1);
        }
    }
    // While the parent held its own copy of the write end, read() could not report the end of
    // input if the child failed.
    close(ends[1]);
    std::string line;
    pollfd readable{ends[0], POLLIN, 0};
    char buffer[512];
    while (line.find('\n') == std::string::npos && poll(&readable, 1, 30000) == 1) {
        const ssize_t got = read(ends[0], buffer, sizeof buffer);
        if (got <= 0) break;
        line.append(buffer, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    // The child is killed and reaped before the first assertion on its output, so a failed test
    // does not leave it behind.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_NE(line.find('\n'), std::string::npos) << "the child started no slapd";
    // stoi stops at the space: "4711 /tmp/x" gives 4711, and the folder is all that follows up to
    // the line feed.
    const pid_t slapd = std::stoi(line);
    const std::string folder = line.substr(line.find(' ') + 1, line.find('\n') - line.find(' ') - 1);
    // An empty path does not exist either, so without this check the last expectation could pass
    // with no folder reported.
    EXPECT_FALSE(folder.empty());
    // The cleanup runs apart from this process, so it is polled for up to 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((Running(slapd) || std::filesystem::exists(folder)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(Running(slapd));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
