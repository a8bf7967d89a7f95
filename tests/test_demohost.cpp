// The demo host's own pieces: how it arranges the organisation for the module, how it reads a
// tour, which frame closes the reply to each request, when it may talk to a server in plain
// text, and which server certificates it trusts. The host working end to end against the server
// (over TLS, and refusing servers it must not trust) is the end-to-end test's (tests/e2e).
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demohost/Frames.h"
#include "demohost/OrgLayout.h"
#include "demohost/ServerAddress.h"
#include "demohost/tls/ServerCheck.h"
#include "demohost/tls/TrustAnchors.h"
#include "demohost/tour/ControlNames.h"
#include "demohost/tour/TourScript.h"
#include "framework/Bstr.h"
#include "support/HostFixture.h"

using demohost::Json;
using Microsoft::WRL::ComPtr;
namespace tour = demohost::tour;

namespace {

// --- the organisation ----------------------------------------------------------------------

class HostOrganization : public HostFixture {
protected:
    // Item n (from 1) of the host's department list, as the module reads it.
    ComPtr<IZEBCDept> Item(IZEBCOrganization* organization, LONG n) {
        // The checks here are EXPECTs because a fatal gtest assertion cannot be used in a function
        // that returns a value. A failure therefore returns a null pointer, which the callers test
        // before they use it.
        ComPtr<IZEBCDeptList> list;
        EXPECT_EQ(organization->GetDepartments(list.GetAddressOf()), S_OK);
        ComPtr<IZEBCDept> dept;
        if (list) {
            EXPECT_EQ(list->Item(n, dept.GetAddressOf()), S_OK);
        }
        return dept;
    }
    static std::wstring Name(IZEBCDept* dept) {
        fw::Bstr name;
        dept->GetName(name.Out());
        return name.str();
    }
    // Lists of departments count from 1, so the loop runs up to and including the count. A
    // department with nothing below it gives an empty vector.
    static std::vector<std::wstring> SubNames(IZEBCDept* dept) {
        ComPtr<IZEBCDeptList> subs;
        dept->GetSubDepartments(subs.GetAddressOf());
        LONG count = 0;
        subs->Count(&count);
        std::vector<std::wstring> names;
        for (LONG i = 1; i <= count; ++i) {
            ComPtr<IZEBCDept> sub;
            subs->Item(i, sub.GetAddressOf());
            names.push_back(Name(sub.Get()));
        }
        return names;
    }
};

// Two departments stand at the top, with a group inside the first. zhangsan is listed both in the
// group and in the department above it, which makes four listings of three people.
const char kTwoTops[] = R"([
  {"DeptID":"1","Name":"研发中心","Departments":[{"DeptID":"3","Name":"第一组","Departments":[],
    "Users":[{"Account":"zhangsan","Name":"张三"},{"Account":"lisi","Name":"李四"}]}],
   "Users":[{"Account":"zhangsan","Name":"张三"}]},
  {"DeptID":"2","Name":"市场部","Departments":[],"Users":[{"Account":"wangwu","Name":"王五"}]}])";

TEST_F(HostOrganization, TheCompanyIsItemFourHoldingTheServersDepartments) {
    demohost::Directory directory = demohost::ArrangeOrganization(Json::parse(kTwoTops));
    // The host's own three entries and the company make four. The check is fatal because item 4 is
    // fetched next.
    ASSERT_EQ(directory.departments.size(), 4u);
    const ComPtr<IZEBCOrganization> organization = refhost::MakeOrganization(directory.departments);
    const ComPtr<IZEBCDept> company = Item(organization.Get(), 4);
    ASSERT_TRUE(company);
    EXPECT_EQ(SubNames(company.Get()), (std::vector<std::wstring>{L"研发中心", L"市场部"}));
    // The three entries before the company must stay empty; a server department under one of them
    // would be in the wrong place.
    for (LONG n = 1; n <= 3; ++n) {
        const ComPtr<IZEBCDept> own = Item(organization.Get(), n);
        ASSERT_TRUE(own);
        EXPECT_EQ(SubNames(own.Get()), std::vector<std::wstring>{}) << "host entry " << n;
    }
    // Everyone once in the directory, whatever departments they are listed in.
    std::vector<std::wstring> accounts;
    // Account and name are joined so that one comparison covers both, as well as the order and the
    // absence of a second zhangsan.
    for (const refhost::User& user : directory.users)
        accounts.push_back(user.account + L"(" + user.name + L")");
    EXPECT_EQ(accounts, (std::vector<std::wstring>{L"zhangsan(张三)", L"lisi(李四)", L"wangwu(王五)"}));
}

TEST_F(HostOrganization, ASingleTopDepartmentIsItselfItemFour) {
    // With a single top department no company is put around it. If one were, item 4 would hold
    // 明远科技集团 as its child instead of bearing that name itself.
    const Json one = Json::parse(R"([{"DeptID":"1","Name":"明远科技集团","Departments":[
        {"DeptID":"2","Name":"研发中心","Departments":[],"Users":[]}],"Users":[]}])");
    const ComPtr<IZEBCOrganization> organization =
        refhost::MakeOrganization(demohost::ArrangeOrganization(one).departments);
    const ComPtr<IZEBCDept> company = Item(organization.Get(), 4);
    ASSERT_TRUE(company);
    EXPECT_EQ(Name(company.Get()), L"明远科技集团");
    EXPECT_EQ(SubNames(company.Get()), std::vector<std::wstring>{L"研发中心"});
}

// --- frames --------------------------------------------------------------------------------

TEST(HostFrames, EachRequestIsClosedByItsAnswerADoneOrAnError) {
    struct Case {
        const char* request;
        // Any one of these contents ends the wait for the reply. The comparison below is of whole
        // vectors, so the order counts too: the answer or Done first, then Error.
        std::vector<std::string> closing;
    };
    // The two GetInfo requests have the same Content but close differently, one with GetInfoResult
    // and the other with Done, so Content alone cannot decide. GetUserRole is answered under the
    // request's own name.
    const Case cases[] = {
        {R"({"Content":"Login","Account":"a","Password":"p"})", {"LoginResult", "Error"}},
        {R"({"Content":"GetMyGroups"})", {"MyGroups", "Error"}},
        {R"({"Content":"GetOrganization"})", {"Organization", "Error"}},
        {R"({"Sender":"a","Content":"GetUserRole"})", {"GetUserRole", "Error"}},
        {R"({"Sender":"a","Content":"GetInfo","groupID":"1","Aciton":"1001","GroupName":""})",
         {"GetInfoResult", "Error"}},
        {R"({"Sender":"a","Content":"GetInfo","groupID":"0","Aciton":"2003","GroupName":"g"})",
         {"Done", "Error"}},
        {R"({"Sender":"a","Content":"CreateGroup","GroupName":"g","GroupInfo":""})", {"Done", "Error"}},
        {R"({"Sender":"a","Content":"SelectShareMsg","GroupID":"","GroupName":"g"})", {"Done", "Error"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(demohost::ClosingContents(Json::parse(c.request)), c.closing) << c.request;
}

// A notice leads to a request for the group list only when the list may have changed in a way
// the notice does not say.
TEST(HostFrames, AGroupsNoticeChangesOnlyWhatItSays) {
    using Effect = demohost::GroupsNotice::Effect;
    struct Case {
        const char* notice;
        Effect effect;
        // Zero where the notice's GroupID is not a number.
        long id;
        // Filled only for a rename that carries the new name, and empty otherwise.
        const char* name;
    };
    // The reader is wangwu throughout. A change of members or a departure matters only if it
    // concerns wangwu: zhaoliu joining group 1 leads to nothing, wangwu joining leads to a
    // refresh. Where the notice lacks what is needed, the list is asked for again: no UserID, a
    // rename without GroupName, or a GroupID of x, which names no group that could be removed.
    const Case cases[] = {
        {R"({"Content":"GroupsChanged","GroupID":"12","Change":"created"})", Effect::Refresh, 12, ""},
        {R"({"Content":"GroupsChanged","GroupID":"1","Change":"members","UserID":"zhaoliu"})", Effect::Nothing, 1, ""},
        {R"({"Content":"GroupsChanged","GroupID":"1","Change":"members","UserID":"wangwu"})", Effect::Refresh, 1, ""},
        {R"({"Content":"GroupsChanged","GroupID":"1","Change":"left","UserID":"lisi"})", Effect::Nothing, 1, ""},
        {R"({"Content":"GroupsChanged","GroupID":"1","Change":"left","UserID":"wangwu"})", Effect::Refresh, 1, ""},
        {R"({"Content":"GroupsChanged","GroupID":"1","Change":"members"})", Effect::Refresh, 1, ""},
        {R"({"Content":"GroupsChanged","GroupID":"4","Change":"renamed","GroupName":"读书会（新）"})", Effect::Rename, 4, "读书会（新）"},
        {R"({"Content":"GroupsChanged","GroupID":"4","Change":"renamed"})", Effect::Refresh, 4, ""},
        {R"({"Content":"GroupsChanged","GroupID":"7","Change":"dissolved"})", Effect::Remove, 7, ""},
        {R"({"Content":"GroupsChanged","GroupID":"x","Change":"dissolved"})", Effect::Refresh, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice);
        // The second argument is the account the notice is read for; the UserID is compared with
        // it.
        const demohost::GroupsNotice read = demohost::ReadGroupsNotice(Json::parse(c.notice), "wangwu");
        EXPECT_EQ(read.effect, c.effect);
        EXPECT_EQ(read.id, c.id);
        EXPECT_EQ(read.name, c.name);
    }
}

TEST(HostFrames, TheTranscriptNeverShowsAPassword) {
    const std::string line = R"({"Content":"Login","Account":"admin","Password":"plexaro-demo"})";
    // Describe gets the raw line as well as the parsed frame, and the raw line contains the
    // password, so it must not be passed through as it is.
    const std::wstring shown = demohost::Describe(Json::parse(line), line);
    EXPECT_EQ(shown.find(L"plexaro-demo"), std::wstring::npos) << std::string(shown.begin(), shown.end());
    // The account must still be there; otherwise an empty description would pass the check above.
    EXPECT_NE(shown.find(L"\"Account\":\"admin\""), std::wstring::npos);
}

// --- tours ---------------------------------------------------------------------------------

TEST(TourScript, PhrasesBecomeStepsWithTheirValues) {
    struct Case {
        const wchar_t* line;
        tour::Verb verb;
        // Only the values are kept, in the order they stand in the phrase; the fixed words are
        // dropped. In the greyed case the state is a value too, between the item and the group.
        std::vector<std::wstring> args;
    };
    // A value without spaces may go unquoted, as zhangsan does, while \"a b\" needs its quotes.
    // The doubled backslash puts a backslash and an n into the script, which the parser turns into
    // a line break. Controls stay text here, whether given by number or by name.
    const Case cases[] = {
        {L"sign in as \"admin\"", tour::Verb::SignIn, {L"admin"}},
        {L"sign in as zhangsan with password \"a b\"", tour::Verb::SignIn, {L"zhangsan", L"a b"}},
        {L"choose \"群信息\" on group \"读书会\"", tour::Verb::ChooseOnGroup, {L"群信息", L"读书会"}},
        {L"choose \"群公告\" in the chat of group \"读书会\"",
         tour::Verb::ChooseInChat,
         {L"群公告", L"读书会"}},
        {L"expect \"解散群\" to be greyed on group \"读书会\"",
         tour::Verb::ExpectStateOnGroup,
         {L"解散群", L"greyed", L"读书会"}},
        {L"type \"第一行\\n第二行\" into control 19003", tour::Verb::Type, {L"第一行\n第二行", L"19003"}},
        {L"choose pop-up menu item \"修 改\"", tour::Verb::ChoosePopupItem, {L"修 改"}},
        {L"select list row \"wangwu\" of list 19005", tour::Verb::SelectListRow, {L"wangwu", L"19005"}},
        {L"set date picker 19017 to 2025-03-01", tour::Verb::SetDate, {L"19017", L"2025-03-01"}},
        {L"type \"新群\" into control IDC_CREATE_NAME", tour::Verb::Type, {L"新群", L"IDC_CREATE_NAME"}},
        {L"expect list IDC_MEMBERS_LIST to have 2 rows",
         tour::Verb::ExpectListRows,
         {L"IDC_MEMBERS_LIST", L"2"}},
        {L"answer the message box OK expecting \"确定解散该群?\"",
         tour::Verb::AnswerBox,
         {L"OK", L"确定解散该群?"}},
        {L"expect the server to refuse DelGroup with forbidden",
         tour::Verb::ExpectRefused,
         {L"DelGroup", L"forbidden"}},
    };
    for (const Case& c : cases) {
        // The empty second argument switches on no section; these lines stand outside any section.
        const tour::Script script = tour::ParseScript(c.line, {});
        // Fatal, because steps[0] is read next.
        ASSERT_EQ(script.steps.size(), 1u) << std::wstring(c.line).size();
        EXPECT_EQ(script.steps[0].verb, c.verb);
        EXPECT_EQ(script.steps[0].args, c.args);
    }
}

TEST(TourScript, ALineThatIsNoStepNamesItsLine) {
    const wchar_t* bad[] = {
        L"sign in as admin\nopen everything",          // no such phrase
        L"sign in as admin\ntype \"x into control 1",  // quote not closed
        L"sign in as admin\nclick control OK",         // neither a number nor a control's name
        L"sign in as admin\nclick control IDC_NONE",   // no control of ours has that name
        L"sign in as admin\nexpect list 19005 to have two rows",
        L"sign in as admin\nset date picker 19017 to 2025-3-1",
        L"sign in as admin\n\"sign\" in as admin",  // a phrase's words are not quoted
    };
    for (const wchar_t* text : bad) {
        try {
            tour::ParseScript(text, {});
            // Reached only if the parser did not throw. The failure is not fatal, so the remaining
            // texts are still tried.
            ADD_FAILURE() << "accepted: " << std::wstring(text).size();
        } catch (const std::runtime_error& e) {
            // rfind from position 0 can match only at the very start, so this asks whether the
            // message begins with the line number.
            EXPECT_EQ(std::string(e.what()).rfind("line 2:", 0), 0u) << e.what();
        }
    }
}

// A tour names a control by its resource name or by its number, as the templates number them.
TEST(TourScript, AControlsNameStandsForItsNumber) {
    struct Case {
        const wchar_t* text;
        std::optional<int> number;
    };
    // Names are matched whole and with their case: OK is not IDOK, and idc_create_name is unknown.
    // IDC_STATIC is -1 in the Windows headers and shared by labels, so it picks out no single
    // control. Digits stand for themselves, and empty text gives no number.
    const Case cases[] = {
        {L"IDOK", 1},
        {L"IDCANCEL", 2},
        {L"IDC_CREATE_NAME", 19000},
        {L"IDC_INFO_NOTICE", 19003},
        {L"IDC_SHARE_FILE_TYPES", 19006},
        {L"IDC_MEMBERS_TREE", 19010},
        {L"IDC_INFOSHARE_FROM", 19017},
        {L"19005", 19005},
        {L"OK", std::nullopt},
        {L"idc_create_name", std::nullopt},
        {L"IDC_STATIC", std::nullopt},
        {L"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tour::ControlNumber(c.text), c.number) << testing::PrintToString(std::wstring(c.text));
}

TEST(TourScript, AnOffSectionIsCheckedButNotRunUnlessItsSwitchIsGiven) {
    // A section line applies to the steps after it until the next section line. The comment and
    // the section lines make no steps, so six lines give three.
    const wchar_t* text =
        L"# the tour\n"
        L"sign in as admin\n"
        L"section members-and-board off\n"
        L"choose \"群成员\" on group g\n"
        L"section member on\n"
        L"sign out\n";
    const tour::Script plain = tour::ParseScript(text, {});
    // The step of the off section is in the list although it will not run, so a mistake in it
    // would still be found when the script is read.
    ASSERT_EQ(plain.steps.size(), 3u);
    EXPECT_TRUE(plain.steps[0].enabled);
    EXPECT_FALSE(plain.steps[1].enabled);
    EXPECT_EQ(plain.steps[1].section, L"members-and-board");
    EXPECT_TRUE(plain.steps[2].enabled);

    // Giving the section's name as a switch turns its steps on in spite of the word off.
    const tour::Script switched = tour::ParseScript(text, {L"members-and-board"});
    EXPECT_TRUE(switched.steps[1].enabled);
    // A switch must be the full name of a section in the script. The word board is only part of
    // one, and it is refused instead of being ignored.
    EXPECT_THROW(tour::ParseScript(text, {L"board"}), std::runtime_error);
    // Only on or off may follow a section's name.
    EXPECT_THROW(tour::ParseScript(L"section broken maybe\n", {}), std::runtime_error);
}

// --- the link to the server ----------------------------------------------------------------

TEST(ServerLink, PlainTextIsOnlyForAServerOnThisMachine) {
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true},           {"127.10.20.30", true},          {"localhost", true},
        {"LocalHost", true},           {"::1", true},                   {"::ffff:127.0.0.1", true},
        {"10.0.0.5", false},           {"192.168.1.20", false},         {"groups.example.com", false},
        {"localhost.example.com", false}, {"127.0.0.1.example.com", false}, {"0.0.0.0", false},
        {"::", false},                 {"::ffff:10.0.0.5", false},      {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(demohost::IsLoopback(c.host), c.loopback);
        demohost::ServerAddress server;
        server.host = c.host;
        // An empty text means that plain text is allowed; anything else is the reason shown to the
        // user.
        const std::wstring refusal = demohost::PlainTextRefusal(server, false);
        EXPECT_EQ(refusal.empty(), c.loopback);
        if (!c.loopback) {
            // The refusal must name both ways on: giving a CA file for TLS, or asking for plain
            // text outright.
            EXPECT_NE(refusal.find(L"--ca-file"), std::wstring::npos);
            EXPECT_NE(refusal.find(L"--insecure-plaintext"), std::wstring::npos);
        }
        // Asked for by name, it is allowed anywhere.
        EXPECT_EQ(demohost::PlainTextRefusal(server, true), L"");
    }
}

// The certificates come from tests/e2e/certificates.sh, which ctest runs before this program
// (the fixture demohost_certificates), into tls-test-certs beside the test programs.
class ServerCertificate : public ::testing::Test {
protected:
    // The path is relative, so the tests must run in the directory that holds tls-test-certs. Each
    // char is widened by itself, which is right only for ASCII names.
    static std::wstring PathOf(const char* name) {
        return L"tls-test-certs\\" + std::wstring(name, name + strlen(name));
    }
    // Also used to read server certificates and the chains sent with them, since it opens any file
    // of certificates; only the caFile column is passed on as anchors.
    static std::shared_ptr<const demohost::tls::TrustAnchors> Anchors(const char* name) {
        return demohost::tls::TrustAnchors::FromFile(PathOf(name));
    }
    // The first certificate of a file.
    static demohost::tls::CertContext Certificate(const char* name) {
        const auto file = Anchors(name);
        // Starting from null gives the first certificate of the store, or null if there is none.
        // The returned context has to be freed by whoever receives it, so it goes straight into a
        // CertContext.
        return demohost::tls::CertContext(CertEnumCertificatesInStore(file->Store(), nullptr));
    }
};

TEST_F(ServerCertificate, OnlyOneFromTheGivenCaForTheNameConnectedToIsTrusted) {
    using demohost::tls::Verdict;
    struct Case {
        const char* certificate;
        const char* sent;  // the certificates the server sends with its own, if any
        const char* caFile;
        const wchar_t* name;
        Verdict verdict;
    };
    const Case cases[] = {
        {"server.pem", nullptr, "ca.pem", L"localhost", Verdict::Trusted},
        {"server.pem", nullptr, "ca.der", L"localhost", Verdict::Trusted},
        {"server.pem", nullptr, "two-cas.pem", L"localhost", Verdict::Trusted},
        // The intermediate outlives the CA; both are valid now.
        {"via-intermediate.pem", "via-intermediate-chain.pem", "ca.pem", L"localhost", Verdict::Trusted},
        {"server.pem", nullptr, "other-ca.pem", L"localhost", Verdict::UnknownIssuer},
        {"stranger.pem", nullptr, "ca.pem", L"localhost", Verdict::UnknownIssuer},
        {"stranger.pem", "stranger.pem", "ca.pem", L"localhost", Verdict::UnknownIssuer},
        {"via-intermediate.pem", nullptr, "ca.pem", L"localhost", Verdict::UnknownIssuer},
        {"expired.pem", nullptr, "ca.pem", L"localhost", Verdict::Expired},
        {"wrong-name.pem", nullptr, "ca.pem", L"localhost", Verdict::WrongName},
        {"server.pem", nullptr, "ca.pem", L"groups.example.com", Verdict::WrongName},
        // An address matches only an address of the certificate's alternative names.
        {"server.pem", nullptr, "ca.pem", L"127.0.0.1", Verdict::Trusted},
        {"server.pem", nullptr, "ca.pem", L"::1", Verdict::Trusted},
        {"server.pem", nullptr, "ca.pem", L"127.0.0.2", Verdict::WrongName},
        {"wrong-name.pem", nullptr, "ca.pem", L"127.0.0.1", Verdict::WrongName},
        {"expired.pem", nullptr, "ca.pem", L"127.0.0.1", Verdict::Expired},
        {"client-only.pem", nullptr, "ca.pem", L"localhost", Verdict::NotForServers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " with " + c.caFile);
        const demohost::tls::CertContext certificate = Certificate(c.certificate);
        // A missing certificate ends the test here, before a null context reaches the check.
        ASSERT_TRUE(certificate);
        // Both objects are kept in variables because the check works on their stores, which must
        // stay open until it returns.
        const auto sent = c.sent ? Anchors(c.sent) : nullptr;
        const auto anchors = Anchors(c.caFile);
        const demohost::tls::ServerCheck check = demohost::tls::CheckServerCertificate(
            certificate.get(), sent ? sent->Store() : nullptr, *anchors, c.name);
        // Compared as int so that a failure prints readable numbers; the check's own code follows
        // in hex.
        EXPECT_EQ(static_cast<int>(check.verdict), static_cast<int>(c.verdict)) << std::hex << check.code;
    }
}

TEST_F(ServerCertificate, TheCaFileHoldsCertificatesOnly) {
    EXPECT_EQ(Anchors("ca.pem")->Count(), 1);
    // Every certificate of a PEM file is taken, not just the first.
    EXPECT_EQ(Anchors("two-cas.pem")->Count(), 2);
    EXPECT_EQ(Anchors("ca.der")->Count(), 1);
    // Each text gets a little further than the one before: nothing at all, no PEM header, a header
    // without its end, a complete block that is not base64, and a complete base64 block that is
    // still no certificate.
    const char* bad[] = {
        "",
        "not a certificate",
        "-----BEGIN CERTIFICATE-----\nMIIB\n",
        "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n",
        "-----BEGIN CERTIFICATE-----\naGVsbG8=\n-----END CERTIFICATE-----\n",
    };
    for (const char* bytes : bad) {
        SCOPED_TRACE(bytes);
        // The second argument is the file name that goes with the bytes; no such file is opened.
        EXPECT_THROW(demohost::tls::TrustAnchors::FromBytes(bytes, L"bad.pem"), std::runtime_error);
    }
    // A file that cannot be read is an error too, not an empty set of anchors.
    EXPECT_THROW(demohost::tls::TrustAnchors::FromFile(PathOf("no-such-file.pem")), std::runtime_error);
}

}  // namespace
