// Every host call of the group members window's opening, of an add, a remove and a member-list
// answer, made to fail in turn: the operation ends where it should, nothing escapes into the host,
// and every reference-host object is released at the end of each run.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "refhost/Faults.h"
#include "res/resource.h"
#include "support/DestroyAllDialogs.h"
#include "support/MembersFixture.h"

using members::Row;
using refhost::Faults;

namespace {

constexpr HRESULT kInjected = E_UNEXPECTED;

class MembersSweep : public MembersFixture {
protected:
    void SetUp() override {
        MembersFixture::SetUp();
        Prepare();
    }
    // A role record that lets the user manage group 42, a small organisation, the call log empty.
    void Prepare() {
        Role(false, {L"42"});
        SetOrganization(org::Company(org::Dept(L"公司", {org::Dept(L"研发部", {}, {{L"a", L"甲"}})}, {{L"b", L"乙"}})));
        Faults().Reset();
    }
    // The next run on a fresh host and module; the windows of the run before go first.
    void Again() {
        DestroyAllDialogs();
        ui::Pump();
        Restart();
        LoadOrFail();
        Prepare();
    }
    std::vector<std::string> Prefix(const std::vector<std::string>& calls, size_t n) {
        return {calls.begin(), calls.begin() + static_cast<long>(n)};
    }
    void Select(const wchar_t* label) { tree::Select(tree::Of(Window()->m_hWnd), tree::Find(tree::Of(Window()->m_hWnd), label)); }
};

size_t IndexOf(const std::vector<std::string>& calls, const std::string& op, size_t from = 0) {
    return static_cast<size_t>(std::find(calls.begin() + static_cast<long>(from), calls.end(), op) - calls.begin());
}

TEST_F(MembersSweep, OpeningEndsAtEachFailingCallUnlessTheTreeOrThePrivilegeCheckContainsIt) {
    ASSERT_TRUE(ui::Visible(Open()));
    const std::vector<std::string> clean = Calls();
    const size_t groupAt = IndexOf(clean, "IZEBCData::GetLong");  // the list context's "Value"
    const size_t sent = IndexOf(clean, "IZEBCModuleSite::SendData");
    ASSERT_EQ(groupAt, 1u);
    const size_t rootAt = IndexOf(clean, "IZEBCModuleSite::GetRoot");
    const size_t topAt = IndexOf(clean, "IZEBCDeptList::Item", rootAt);
    ASSERT_LT(sent, rootAt);
    ASSERT_EQ(clean[rootAt + 1], "IZEBCRoot::GetOrganization");
    ASSERT_EQ(clean[rootAt + 2], "IZEBCOrganization::GetDepartments");
    ASSERT_EQ(topAt, rootAt + 3);
    ASSERT_LT(topAt + 1, clean.size());

    for (size_t i = 0; i < clean.size(); ++i) {
        SCOPED_TRACE("failing call " + std::to_string(i + 1) + ": " + clean[i]);
        Again();
        const size_t requests = RequestCount();
        Faults().FailNth(static_cast<int>(i + 1), kInjected);
        const HWND w = Open();  // the command answers S_OK whatever failed
        if (i <= groupAt) {
            // The group could not be read: no request, no window.
            EXPECT_EQ(RequestCount(), requests);
            EXPECT_FALSE(Window());
            EXPECT_EQ(Calls(), Prefix(clean, i + 1));
        } else if (i <= sent) {
            // The window is made before its request goes out; the request failed: it stays hidden.
            EXPECT_EQ(RequestCount(), requests);
            ASSERT_TRUE(w);
            EXPECT_FALSE(ui::Visible(w));
            EXPECT_EQ(Calls(), Prefix(clean, i + 1));
        } else if (i < rootAt) {
            // The privilege check: a failing read answers "no" for that key.
            ASSERT_TRUE(ui::Visible(w));
            EXPECT_EQ(ui::Enabled(w, IDC_MEMBERS_ADD),
                      i == sent + 1);  // "Super" failed: the group's own entry still says yes
        } else if (i <= topAt) {
            // InitMembers up to the company: the window stays hidden.
            ASSERT_TRUE(w);
            EXPECT_FALSE(ui::Visible(w));
            EXPECT_EQ(Calls(), Prefix(clean, i + 1));
        } else {
            // Inside the company: contained by the tree, the window opens.
            EXPECT_TRUE(ui::Visible(w));
            EXPECT_TRUE(ui::Enabled(w, IDC_MEMBERS_ADD));
            EXPECT_LE(Calls().size(), clean.size());  // what each level skips: the tree suite
        }
    }
}

// A row whose request could not be sent is taken back (an added one goes, a removed one comes
// back), so that the list shows what the server was asked.
TEST_F(MembersSweep, AnAddOrARemoveWhoseRequestFailsTakesItsRowBackAndSendsNothing) {
    struct Case {
        const char* name;
        const wchar_t* label;  // added from the tree; null: the listed row 0 is removed
    };
    for (const Case c : {Case{"add a user", L"a(甲)"}, Case{"remove", nullptr}}) {
        SCOPED_TRACE(c.name);
        auto run = [&](int failAt) {
            const HWND w = Open();
            ASSERT_EQ(AnswerMembers({{L"b", L"乙"}}), S_OK);
            const size_t requests = RequestCount();
            if (c.label) Select(c.label);
            if (!c.label) members::Select(members::Of(w), 0);
            Faults().Reset();
            if (failAt) Faults().FailNth(failAt, kInjected);
            ui::Click(w, c.label ? IDC_MEMBERS_ADD : IDC_MEMBERS_REMOVE);
            const std::vector<Row> done = c.label ? std::vector<Row>{{L"b", L"乙"}, {L"a", L"甲"}} : std::vector<Row>{};
            const std::vector<Row> before = {{L"b", L"乙"}};
            EXPECT_EQ(members::Rows(members::Of(w)), failAt ? before : done);
            EXPECT_EQ(RequestCount(), requests + (failAt ? 0 : 1));
            if (failAt && !c.label) {
                EXPECT_EQ(members::Selected(members::Of(w)), 0);  // back, selected: "<<" tries again
            }
        };
        run(0);
        const std::vector<std::string> clean = Calls();
        ASSERT_EQ(clean.back(), "IZEBCModuleSite::SendData");
        for (size_t i = 0; i < clean.size(); ++i) {
            SCOPED_TRACE("failing call " + std::to_string(i + 1) + ": " + clean[i]);
            Again();
            run(static_cast<int>(i + 1));
            EXPECT_EQ(Calls(), Prefix(clean, i + 1));
            // A retry is not refused: the row that could not go out is no longer listed.
            if (c.label) {
                ui::Click(Window()->m_hWnd, IDC_MEMBERS_ADD);
                const std::vector<Row> added = {{L"b", L"乙"}, {L"a", L"甲"}};
                EXPECT_EQ(members::Rows(members::Of(Window()->m_hWnd)), added);
                EXPECT_TRUE(Boxes().empty());
            }
        }
        Again();
    }
}

TEST_F(MembersSweep, ADepartmentAddStopsAtTheFailingUserAndKeepsOnlyTheRowsSentBeforeIt) {
    // Returns the number of requests the add sent.
    auto run = [&](int failAt) {
        Open();
        Select(L"部门架构");
        Faults().Reset();
        if (failAt) Faults().FailNth(failAt, kInjected);
        const size_t before = RequestCount();
        ui::Click(Window()->m_hWnd, IDC_MEMBERS_ADD);
        return RequestCount() - before;
    };
    ASSERT_EQ(run(0), 2u);
    const std::vector<std::string> clean = Calls();
    const size_t perUser = clean.size() / 2;
    for (size_t i = 0; i < clean.size(); ++i) {
        SCOPED_TRACE("failing call " + std::to_string(i + 1) + ": " + clean[i]);
        Again();
        const size_t sent = run(static_cast<int>(i + 1));
        const bool firstSent = i >= perUser;
        EXPECT_EQ(members::Rows(members::Of(Window()->m_hWnd)),
                  (firstSent ? std::vector<Row>{{L"a", L"甲"}} : std::vector<Row>{}));
        EXPECT_EQ(sent, firstSent ? 1u : 0u);
        EXPECT_EQ(Calls(), Prefix(clean, i + 1));
    }
}

TEST_F(MembersSweep, AMemberListAnswerEndsAtEachFailingCallKeepingTheRowsAlreadyAdded) {
    Open();
    Faults().Reset();
    ASSERT_EQ(AnswerMembers({{L"a", L"甲"}, {L"b", L"乙"}}), S_OK);
    const std::vector<std::string> clean = Calls();
    const size_t secondUser = clean.size() - 3;  // its Item, "UserID" and "UserName"
    for (size_t i = 0; i < clean.size(); ++i) {
        SCOPED_TRACE("failing call " + std::to_string(i + 1) + ": " + clean[i]);
        Again();
        Open();
        Faults().Reset();
        Faults().FailNth(static_cast<int>(i + 1), kInjected);
        EXPECT_TRUE(FAILED(AnswerMembers({{L"a", L"甲"}, {L"b", L"乙"}})));
        EXPECT_EQ(Calls(), Prefix(clean, i + 1));
        EXPECT_EQ(members::Rows(members::Of(Window()->m_hWnd)),
                  (i >= secondUser ? std::vector<Row>{{L"a", L"甲"}} : std::vector<Row>{}));
        ASSERT_EQ(AnswerMembers({{L"c", L"丙"}}), S_OK);  // the next answer is handled as usual
        EXPECT_EQ(members::Rows(members::Of(Window()->m_hWnd)).back(), (Row{L"c", L"丙"}));
    }
}

}  // namespace
