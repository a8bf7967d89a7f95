// The organisation tree of the group members window, built from the reference host's
// organisation: the whole structure, the flat query results, and what stays in the tree when a
// host call fails at each level.
#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "refhost/Faults.h"
#include "res/resource.h"
#include "support/MembersFixture.h"
#include "support/SampleOrganization.h"

using refhost::Department;
using org::Sample;
using refhost::Faults;

namespace {

// The shared sample organisation's tree (support/SampleOrganization.h).
constexpr const wchar_t* kFullTree = org::kSampleTree;

// The same users without departments, in the order the walk meets them: the team's two, then
// wangwu of its division, then zhaoliu of the second division, and the company's own user last. As
// in each dump, indentation shows the level and a plus marks an expanded item.
constexpr wchar_t kAllResults[] =
    L"查询结果 1/1 +\n"
    L"  zhangsan(张三) 3/3\n"
    L"  lisi(李四) 3/3\n"
    L"  wangwu(王五) 3/3\n"
    L"  zhaoliu(赵六) 3/3\n"
    L"  ceo(钱总) 3/3\n";

// Opens the members window on a prepared organisation and compares a text dump of its tree control
// with the expected text. Faults armed just before the opening, or before a query, make a chosen
// host call fail or return null, and the dump then shows how much of the tree survived. The
// organisation is set first, since the window reads it while it opens. Query drives the real edit
// box and button, so the filter takes the same path as a user's input.
class OrgTree : public MembersFixture {
protected:
    // Opens the window on the sample organisation (or the one given) with the faults armed.
    HWND OpenOn(const std::function<void()>& arm, std::vector<Department> top = org::Company(Sample())) {
        SetOrganization(std::move(top));
        if (arm) arm();
        return Open();
    }
    static void Query(HWND w, const wchar_t* filter) {
        ui::SetText(w, IDC_MEMBERS_TREE_SEARCH, filter);
        ui::Click(w, IDC_MEMBERS_QUERY);
    }
};

TEST_F(OrgTree, FullModeShowsSubDepartmentsBeforeUsersWithTheRootOpenAndDepartmentsClosed) {
    const HWND w = OpenOn(nullptr);
    ASSERT_TRUE(ui::Visible(w));
    EXPECT_EQ(tree::Dump(tree::Of(w)), kFullTree);
}

TEST_F(OrgTree, TheImageListHoldsFourImagesOnWhite) {
    const HWND w = OpenOn(nullptr);
    // The tree is asked for its list, so this checks what the control really uses and not what the
    // window may have created.
    const auto images =
        reinterpret_cast<HIMAGELIST>(SendMessageW(tree::Of(w), TVM_GETIMAGELIST, TVSIL_NORMAL, 0));
    ASSERT_TRUE(images);
    EXPECT_EQ(ImageList_GetImageCount(images), 4);
    EXPECT_EQ(ImageList_GetBkColor(images), COLORREF{0xFFFFFF});
    int cx = 0, cy = 0;
    ImageList_GetIconSize(images, &cx, &cy);
    EXPECT_EQ(cx, 16);
    EXPECT_EQ(cy, 16);
    ui::Click(w, IDC_MEMBERS_REFRESH);  // a rebuild keeps them
    // Fetched again, because the handle from before the refresh would not show whether the tree
    // still has a list.
    EXPECT_EQ(ImageList_GetImageCount(
                  reinterpret_cast<HIMAGELIST>(SendMessageW(tree::Of(w), TVM_GETIMAGELIST, TVSIL_NORMAL, 0))),
              4);
}

TEST_F(OrgTree, QueryModeListsMatchingUsersFlatDeeperDepartmentsFirst) {
    struct Case {
        const char* name;
        const wchar_t* filter;
        const wchar_t* tree;
    };
    // The filter is a case-sensitive substring of the whole label, account plus bracketed name.
    // "u(王" therefore finds wangwu(王五) across the bracket, "an" finds zhangsan and wangwu, and "("
    // finds everyone. With no match only the root is left, without a plus, as it has no children
    // to expand.
    const Case cases[] = {
        {"empty filter: everyone", L"", kAllResults},
        {"an opening bracket: everyone", L"(", kAllResults},
        {"part of accounts", L"an", L"查询结果 1/1 +\n  zhangsan(张三) 3/3\n  wangwu(王五) 3/3\n"},
        {"letter case counts", L"AN", L"查询结果 1/1\n"},
        {"part of a name", L"李", L"查询结果 1/1 +\n  lisi(李四) 3/3\n"},
        {"across account, bracket and name", L"u(王", L"查询结果 1/1 +\n  wangwu(王五) 3/3\n"},
        {"the closing bracket", L"六)", L"查询结果 1/1 +\n  zhaoliu(赵六) 3/3\n"},
        {"no one", L"钱总总", L"查询结果 1/1\n"},
    };
    // One window serves all the cases, so results left from the query before would show up in the
    // next dump.
    const HWND w = OpenOn(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Query(w, c.filter);  // each query replaces the results before
        EXPECT_EQ(tree::Dump(tree::Of(w)), c.tree);
    }
    // The last filter, which matches no one, is still in the box; refresh ignores it and shows the
    // whole structure.
    ui::Click(w, IDC_MEMBERS_REFRESH);  // refresh brings the structure back
    EXPECT_EQ(tree::Dump(tree::Of(w)), kFullTree);
}

TEST_F(OrgTree, OnlyTheFourthTopLevelEntryIsTheCompany) {
    std::vector<Department> top = org::Company(org::Dept(L"公司", {}, {{L"ceo", L"钱总"}}));
    // The company is the last of the four entries that Company makes, at index 3. This one lands
    // at index 4 and must not appear.
    top.push_back(org::Dept(L"第五项", {}, {{L"late", L"迟到"}}));
    const HWND w = OpenOn(nullptr, top);
    EXPECT_EQ(tree::Dump(tree::Of(w)), L"部门架构 1/1 +\n  ceo(钱总) 3/3\n");
}

// An item without children shows no expanded state, whatever was asked of it: a root left alone
// reads the same whether the build expanded it or ended before; the window tells them apart.
TEST_F(OrgTree, AnEmptyCompanyLeavesTheRootAlone) {
    const HWND w = OpenOn(nullptr, org::Company(org::Dept(L"公司")));
    EXPECT_TRUE(ui::Visible(w));
    EXPECT_EQ(tree::Dump(tree::Of(w)), L"部门架构 1/1\n");
}

// How the organisation is read, and each failure: where the tree stops, and whether the window
// could be shown at all (a failure the tree does not contain ends the opening).
struct BuildCase {
    const char* name;
    // Run after the organisation is set and just before the window opens.
    std::function<void()> arm;
    // False for a failure that ends the opening: the window then exists but stays hidden, and its
    // tree can still be read.
    bool shown;
    const wchar_t* tree;
};
// GoogleTest finds this by argument lookup and prints the case name in place of the raw bytes of
// the struct.
void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

constexpr HRESULT kFail = E_FAIL;
// nth counts the calls of that one operation, starting at 1. For DeptList::Item on the sample,
// call 1 takes the fourth top-level entry, 2 the first division 研发部, 3 its team 前端组 and 4 the
// second division 市场部.
void Fail(const char* op, int nth) { Faults().Fail(op, nth, kFail); }

// Failures at the top, in the department list or its fourth entry, end the opening, while a null
// there just leaves the root alone in a visible window. Below the company, a failure or null ends
// only the list being read: entries added before it stay, later ones in that list are lost, and
// the caller goes on. So when Item call 4 fails, 研发部 stays complete, 市场部 is missing and the
// company's own user still comes. A department is added once its name is read, so a failing name
// drops its whole branch, while a failing user list leaves the department empty.
const BuildCase kBuildCases[] = {
    {"DepartmentListFails", [] { Fail("IZEBCOrganization::GetDepartments", 1); }, false, L"部门架构 1/1\n"},
    {"DepartmentListNull", [] { Faults().Empty("IZEBCOrganization::GetDepartments", 1); }, true,
     L"部门架构 1/1\n"},
    {"FourthEntryFails", [] { Fail("IZEBCDeptList::Item", 1); }, false, L"部门架构 1/1\n"},
    {"FourthEntryNull", [] { Faults().Empty("IZEBCDeptList::Item", 1); }, true, L"部门架构 1/1\n"},
    // The company's sub-department list: its users still come.
    {"CompanySubListFails", [] { Fail("IZEBCDept::GetSubDepartments", 1); }, true,
     L"部门架构 1/1 +\n  ceo(钱总) 3/3\n"},
    {"CompanySubCountFails", [] { Fail("IZEBCDeptList::Count", 1); }, true, L"部门架构 1/1 +\n  ceo(钱总) 3/3\n"},
    {"FirstDivisionNameFails", [] { Fail("IZEBCDept::GetName", 1); }, true, L"部门架构 1/1 +\n  ceo(钱总) 3/3\n"},
    {"FirstDivisionNull", [] { Faults().Empty("IZEBCDeptList::Item", 2); }, true,
     L"部门架构 1/1 +\n  ceo(钱总) 3/3\n"},
    {"SecondDivisionFails", [] { Fail("IZEBCDeptList::Item", 4); }, true,
     L"部门架构 1/1 +\n  研发部 1/0\n    前端组 1/0\n      zhangsan(张三) 3/3\n      lisi(李四) 3/3\n"
     L"    wangwu(王五) 3/3\n  ceo(钱总) 3/3\n"},
    // One level down: 研发部 loses its team, keeps its own user; 市场部 is untouched.
    {"DivisionSubListFails", [] { Fail("IZEBCDept::GetSubDepartments", 2); }, true,
     L"部门架构 1/1 +\n  研发部 1/0\n    wangwu(王五) 3/3\n  市场部 1/0\n    zhaoliu(赵六) 3/3\n  ceo(钱总) 3/3\n"},
    {"TeamNameFails", [] { Fail("IZEBCDept::GetName", 2); }, true,
     L"部门架构 1/1 +\n  研发部 1/0\n    wangwu(王五) 3/3\n  市场部 1/0\n    zhaoliu(赵六) 3/3\n  ceo(钱总) 3/3\n"},
    // The team has no sub-departments to lose.
    {"TeamSubListFails", [] { Fail("IZEBCDept::GetSubDepartments", 3); }, true, kFullTree},
    // User lists: the team's is read first (depth first), the company's last.
    {"TeamUserListFails", [] { Fail("IZEBCDept::GetUsers", 1); }, true,
     L"部门架构 1/1 +\n  研发部 1/0\n    前端组 1/0\n    wangwu(王五) 3/3\n  市场部 1/0\n    zhaoliu(赵六) 3/3\n"
     L"  ceo(钱总) 3/3\n"},
    {"DivisionUserListNull", [] { Faults().Empty("IZEBCDept::GetUsers", 2); }, true,
     L"部门架构 1/1 +\n  研发部 1/0\n    前端组 1/0\n      zhangsan(张三) 3/3\n      lisi(李四) 3/3\n"
     L"  市场部 1/0\n    zhaoliu(赵六) 3/3\n  ceo(钱总) 3/3\n"},
    {"CompanyUserListFails", [] { Fail("IZEBCDept::GetUsers", 4); }, true,
     L"部门架构 1/1 +\n  研发部 1/0\n    前端组 1/0\n      zhangsan(张三) 3/3\n      lisi(李四) 3/3\n"
     L"    wangwu(王五) 3/3\n  市场部 1/0\n    zhaoliu(赵六) 3/3\n"},
    {"TeamUserCountFails", [] { Fail("IZEBCUserList::Count", 1); }, true,
     L"部门架构 1/1 +\n  研发部 1/0\n    前端组 1/0\n    wangwu(王五) 3/3\n  市场部 1/0\n    zhaoliu(赵六) 3/3\n"
     L"  ceo(钱总) 3/3\n"},
    // The second user's account, name or item: the team keeps its first user only.
    {"SecondAccountFails", [] { Fail("IZEBCUser::GetAccount", 2); }, true,
     L"部门架构 1/1 +\n  研发部 1/0\n    前端组 1/0\n      zhangsan(张三) 3/3\n    wangwu(王五) 3/3\n"
     L"  市场部 1/0\n    zhaoliu(赵六) 3/3\n  ceo(钱总) 3/3\n"},
    {"SecondNameFails", [] { Fail("IZEBCUser::GetName", 2); }, true,
     L"部门架构 1/1 +\n  研发部 1/0\n    前端组 1/0\n      zhangsan(张三) 3/3\n    wangwu(王五) 3/3\n"
     L"  市场部 1/0\n    zhaoliu(赵六) 3/3\n  ceo(钱总) 3/3\n"},
    {"SecondUserNull", [] { Faults().Empty("IZEBCUserList::Item", 2); }, true,
     L"部门架构 1/1 +\n  研发部 1/0\n    前端组 1/0\n      zhangsan(张三) 3/3\n    wangwu(王五) 3/3\n"
     L"  市场部 1/0\n    zhaoliu(赵六) 3/3\n  ceo(钱总) 3/3\n"},
    {"CompanyUserNameFails", [] { Fail("IZEBCUser::GetName", 5); }, true,
     L"部门架构 1/1 +\n  研发部 1/0\n    前端组 1/0\n      zhangsan(张三) 3/3\n      lisi(李四) 3/3\n"
     L"    wangwu(王五) 3/3\n  市场部 1/0\n    zhaoliu(赵六) 3/3\n"},
};

// Adds the case parameter to the fixture; each entry of kBuildCases becomes a test of its own with
// a fresh window.
class OrgTreeBuild : public OrgTree, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(OrgTreeBuild, KeepsWhatWasReadBeforeTheFailureAtItsLevel) {
    const HWND w = OpenOn(GetParam().arm);
    // The window must exist even where the case expects it to stay hidden, since the dump needs
    // its tree.
    ASSERT_TRUE(w);
    EXPECT_EQ(ui::Visible(w), GetParam().shown);
    EXPECT_EQ(tree::Dump(tree::Of(w)), GetParam().tree);
}

INSTANTIATE_TEST_SUITE_P(Faults, OrgTreeBuild, ::testing::ValuesIn(kBuildCases), CaseName());

TEST_F(OrgTree, QueryModeContainsFailuresAsTheFullTreeDoes) {
    struct Case {
        const char* name;
        std::function<void()> arm;
        const wchar_t* tree;
    };
    // Null and failure part ways here. A null first division is passed over and zhaoliu of the
    // second is still found, whereas a failing one ends the list and leaves only the company's
    // user. The full tree stops at either. When the division's sub-list fails, the team's two
    // users are lost but wangwu, who belongs to the division itself, remains.
    const Case cases[] = {
        // A department that cannot be taken is skipped; the next one is still searched.
        {"first division null", [] { Faults().Empty("IZEBCDeptList::Item", 2); },
         L"查询结果 1/1 +\n  zhaoliu(赵六) 3/3\n  ceo(钱总) 3/3\n"},
        {"first division fails", [] { Fail("IZEBCDeptList::Item", 2); }, L"查询结果 1/1 +\n  ceo(钱总) 3/3\n"},
        {"division sub-list fails", [] { Fail("IZEBCDept::GetSubDepartments", 2); },
         L"查询结果 1/1 +\n  wangwu(王五) 3/3\n  zhaoliu(赵六) 3/3\n  ceo(钱总) 3/3\n"},
        {"team's second account fails", [] { Fail("IZEBCUser::GetAccount", 2); },
         L"查询结果 1/1 +\n  zhangsan(张三) 3/3\n  wangwu(王五) 3/3\n  zhaoliu(赵六) 3/3\n  ceo(钱总) 3/3\n"},
        {"fourth entry fails", [] { Fail("IZEBCDeptList::Item", 1); }, L"查询结果 1/1\n"},
    };
    const HWND w = OpenOn(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counting starts at the arming: the opening has already taken several list items, yet
        // Item call 1 here means the first one of the coming query.
        c.arm();
        Query(w, L"");
        EXPECT_EQ(tree::Dump(tree::Of(w)), c.tree);
        // Clears the fault and the counts so that the next case starts from call 1 again.
        Faults().Reset();
    }
    EXPECT_TRUE(ui::Visible(w));  // a failing query or refresh ends only itself
}

TEST_F(OrgTree, WithoutAnOrganisationOnlyTheRootStaysClosedAndTheOrganisationIsNotRead) {
    NoOrganization();
    const HWND w = Open();
    ASSERT_TRUE(w);
    EXPECT_FALSE(ui::Visible(w));
    EXPECT_EQ(tree::Dump(tree::Of(w)), L"部门架构 1/1\n");
    // The recorded calls carry the interface name as a prefix, so finding none with this one shows
    // that the organisation was not even asked for its departments.
    for (const std::string& call : Calls()) EXPECT_EQ(call.find("IZEBCOrganization"), std::string::npos) << call;
}

TEST_F(OrgTree, AFewerThanFourEntryListEndsTheOpeningWithTheRootAlone) {
    std::vector<Department> top = org::Company(Sample());
    // Removes the company and leaves three entries, so there is no fourth to take. This ends the
    // opening just as a failing fourth entry does.
    top.pop_back();
    const HWND w = OpenOn(nullptr, top);
    ASSERT_TRUE(w);
    EXPECT_FALSE(ui::Visible(w));
    EXPECT_EQ(tree::Dump(tree::Of(w)), L"部门架构 1/1\n");
}

TEST_F(OrgTree, TheOrganisationIsReadAgainAtEveryBuildInTheHostsOrder) {
    SetOrganization(org::Company(org::Dept(L"公司", {org::Dept(L"研发部", {}, {{L"a", L"甲"}})}, {{L"b", L"乙"}})));
    // Empties the call log, so that what it holds afterwards comes from the opening.
    Faults().Reset();
    Open();
    // Depth first, and departments before users: the company's sub-list, then 研发部 with its name,
    // its empty sub-list and its user 甲, and last the company's user 乙. The company's own name is
    // not asked for, as its children hang directly under the root.
    const std::vector<std::string> build = {
        "IZEBCOrganization::GetDepartments", "IZEBCDeptList::Item",   "IZEBCDept::GetSubDepartments",
        "IZEBCDeptList::Count",              "IZEBCDeptList::Item",   "IZEBCDept::GetName",
        "IZEBCDept::GetSubDepartments",      "IZEBCDeptList::Count",  "IZEBCDept::GetUsers",
        "IZEBCUserList::Count",              "IZEBCUserList::Item",   "IZEBCUser::GetAccount",
        "IZEBCUser::GetName",                "IZEBCDept::GetUsers",   "IZEBCUserList::Count",
        "IZEBCUserList::Item",               "IZEBCUser::GetAccount", "IZEBCUser::GetName",
    };
    // Opening the window makes other host calls before it builds the tree, so only the last 18
    // entries are compared. Refresh and query are compared against the whole log.
    auto tail = [&] { return std::vector<std::string>(Calls().end() - static_cast<long>(build.size()), Calls().end()); };
    // Must hold before tail is used, which would otherwise step back past the start of the log.
    ASSERT_GE(Calls().size(), build.size());
    EXPECT_EQ(tail(), build);
    Faults().Reset();
    ui::Click(Window()->m_hWnd, IDC_MEMBERS_REFRESH);
    EXPECT_EQ(Calls(), build);
    Faults().Reset();
    ui::SetText(Window()->m_hWnd, IDC_MEMBERS_TREE_SEARCH, L"乙");
    ui::Click(Window()->m_hWnd,
              IDC_MEMBERS_QUERY);  // the query reads the same, without the names of departments
    std::vector<std::string> query = build;
    // Index 5 is the single Dept::GetName, the name of 研发部. The filter 乙 matches one user only,
    // yet both users are still read in full, since matching needs account and name.
    query.erase(query.begin() + 5);
    EXPECT_EQ(Calls(), query);
}

// A generated organisation of modest size: the tree holds every department and user, in the
// host's order, under the right parents (the expected tree is written out from the organisation
// itself).
void Expected(const Department& dept, int depth, std::wstring& into) {
    // Sub-departments come before users, as in the window. Two spaces per level: a department
    // directly under the root has depth 1 and gets two, its own users get four.
    for (const Department& sub : *dept.departments) {
        into += std::wstring(static_cast<size_t>(depth) * 2, L' ') + sub.name + L" 1/0\n";
        Expected(sub, depth + 1, into);
    }
    for (const refhost::User& user : *dept.users)
        into += std::wstring(static_cast<size_t>(depth) * 2, L' ') + user.account + L"(" + user.name + L") 3/3\n";
}

TEST_F(OrgTree, AGeneratedOrganisationAppearsWholeAndInOrder) {
    const std::vector<Department> top = refhost::GenerateOrganization(40, 400, 11);
    const HWND w = OpenOn(nullptr, top);
    // The root line is written by hand, with the plus, because the generated company has children
    // and the root is therefore open.
    std::wstring expected = L"部门架构 1/1 +\n";
    // Starts at the company's children; the company itself has no line in the tree.
    Expected(top[3], 1, expected);
    EXPECT_EQ(tree::Dump(tree::Of(w)), expected);
}

TEST(OrgGenerator, MakesTheSizesAskedForInThreeLevelsTheSameForTheSameSeed) {
    const std::vector<Department> top = refhost::GenerateOrganization(2000, 50000, 7);
    ASSERT_EQ(top.size(), 4u);
    // Takes the list below the company, so the company is not among the 2000 departments counted.
    const refhost::OrganizationSize size = refhost::SizeOf(*top[3].departments);
    EXPECT_EQ(size.departments, 2000);
    EXPECT_EQ(size.users, 50000);
    EXPECT_TRUE(top[3].users->empty());
    int deepest = 0;
    // A lambda cannot call itself by name while its type is being deduced, so it receives itself
    // as the first argument.
    auto depth = [&](auto& self, const Department& d, int level) -> void {
        deepest = std::max(deepest, level);
        for (const Department& sub : *d.departments) self(self, sub, level + 1);
    };
    // The company counts as level 0, so a deepest level of 3 means three levels of departments
    // below it.
    depth(depth, top[3], 0);
    EXPECT_EQ(deepest, 3);
    const std::vector<Department> again = refhost::GenerateOrganization(2000, 50000, 7);
    // Spot check inside the second level: the fourth sub-department of the third division, taken
    // from both runs. The indices rely on the generator filling the upper levels at this size.
    const auto& a = (*(*top[3].departments)[2].departments)[3];
    const auto& b = (*(*again[3].departments)[2].departments)[3];
    EXPECT_EQ(a.name, b.name);
    // Must stop on a difference, as the loop below indexes both lists by the length of the first.
    ASSERT_EQ(a.users->size(), b.users->size());
    for (size_t i = 0; i < a.users->size(); ++i) EXPECT_EQ((*a.users)[i].account, (*b.users)[i].account);
    // Joins the accounts in walk order, each closed by a semicolon so that neighbours cannot run
    // together and look equal.
    auto accounts = [](const std::vector<Department>& top) {
        std::wstring all;
        auto collect = [&](auto& self, const Department& d) -> void {
            for (const refhost::User& user : *d.users) all += user.account + L";";
            for (const Department& sub : *d.departments) self(self, sub);
        };
        collect(collect, top[3]);
        return all;
    };
    // The sizes are the same in both, so only the seed can make the accounts differ.
    EXPECT_NE(accounts(refhost::GenerateOrganization(20, 50, 8)), accounts(refhost::GenerateOrganization(20, 50, 7)));
}

}  // namespace
