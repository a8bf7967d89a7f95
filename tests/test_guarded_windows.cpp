// The module's calls into its windows from outside their window procedures, through Plexaro.dll
// as a host has it: under a host that runs window messages inside its calls (a call into another
// apartment runs a message loop), a message run there that closes, supersedes or destroys the
// window being set up or filled leaves the object in place until the call is done; and answers
// reach the window that asked for them, or the open window is brought forward and asked again.
#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "module/CommandTable.h"
#include "refhost/Answers.h"
#include "refhost/Data.h"
#include "refhost/Faults.h"
#include "refhost/Organization.h"
#include "res/resource.h"
#include "support/DllModuleFixture.h"
#include "support/MembersFixture.h"
#include "support/ModuleFixture.h"
#include "support/SampleOrganization.h"
#include "support/WindowFixture.h"
#include "winread/WinRead.h"

using Microsoft::WRL::ComPtr;
using members::Row;
using refhost::Faults;

namespace {

constexpr wchar_t kBoardCaption[] = L"信息共享";
constexpr wchar_t kMembersCaption[] = L"群成员设置";

class GuardedWindows : public DllModuleFixture {
protected:
    void SetUp() override {
        DllModuleFixture::SetUp();
        // The members window builds its tree from the host's organisation.
        host->Root().SetOrganization(refhost::MakeOrganization(org::Company(org::Sample())));
    }
    void TearDown() override {
        Faults().SetObserver(nullptr);
        for (const HWND w : winread::ThreadWindows()) {
            const std::wstring caption = winread::Text(w);
            if (caption == kBoardCaption || caption == kMembersCaption) DestroyWindow(w);
        }
        ui::Pump();
        DllModuleFixture::TearDown();
    }

    // The windows of this thread with caption, shown or not, topmost first.
    static std::vector<HWND> Windows(const wchar_t* caption) {
        std::vector<HWND> found;
        for (const HWND w : winread::ThreadWindows())
            if (winread::Text(w) == caption) found.push_back(w);
        return found;
    }
    HRESULT Board(const wchar_t* group) {
        const ComPtr<IZEBCGroupContext> context = refhost::MakeGroupContext(group);
        return host->Menu().Command(commands::kInfoShare, context.Get());
    }
    HRESULT Members(LONG group) {
        const ComPtr<IZEBCDataList> context = refhost::MakeListContext({zebc::kGroupObjectBase + group});
        return host->Menu().Command(commands::kGroupMembers, context.Get());
    }
    // The requests sent since mark that carry entry key with value.
    size_t SentSince(size_t mark, std::wstring_view key, std::wstring_view value) const {
        size_t n = 0;
        for (size_t i = mark; i < host->Requests().size(); ++i) {
            for (const auto& [k, v] : host->Requests()[i].entries)
                if (k == key && v == value) ++n;
        }
        return n;
    }
    static void Close(HWND w) {
        SendMessageW(w, WM_CLOSE, 0, 0);
        ui::Pump();
    }
};

// --- re-entrant set-ups and fills ----------------------------------------------------------------

enum class Inside {
    BoardSetUpGetAccount,     // 88889: the new board's own account, read in its set-up
    BoardSetUpFindUser,       // 88889: the user directory's look-up in the set-up
    RowOfTheClosedBoard,      // a 2003 row for the closed newest board, at its publisher's look-up
    ListOfTheClosedMembers,   // a 1002 list for the closed newest members window, at its first record
};
enum class Then {
    SameCommand,      // the same command again for the same group
    CloseThenReopen,  // the window the module is in closed, then the command again
};

struct ReentryCase {
    const char* name;
    Inside inside;
    Then then;
};

class Reentry : public GuardedWindows, public ::testing::WithParamInterface<ReentryCase> {};

TEST_P(Reentry, TheWindowStaysUntilTheCallIsDoneThenGoesAndOnlyTheReopenedOneIsLeft) {
    const ReentryCase& c = GetParam();
    const bool board = c.inside != Inside::ListOfTheClosedMembers;
    const wchar_t* const caption = board ? kBoardCaption : kMembersCaption;
    const bool fill = c.inside == Inside::RowOfTheClosedBoard || c.inside == Inside::ListOfTheClosedMembers;
    if (fill) {
        ASSERT_EQ(board ? Board(L"研发一组") : Members(42), S_OK);
        ASSERT_EQ(Windows(caption).size(), 1u);
        Close(Windows(caption)[0]);  // closed: hidden, still the module's newest
        ASSERT_EQ(Windows(caption).size(), 1u);
    }
    const char* op = c.inside == Inside::BoardSetUpGetAccount ? "IZEBCRoot::GetAccount"
                     : c.inside == Inside::ListOfTheClosedMembers ? "IZEBCDataList::Item"
                                                                  : "IZEBCUserDirectory::FindUser";
    HWND inside = nullptr;
    bool stayedInside = false;
    Faults().SetObserver([&](const std::string& called) {
        if (inside || called != op) return;
        const std::vector<HWND> now = Windows(caption);
        ASSERT_EQ(now.size(), 1u);
        inside = now[0];  // the window the module is in now
        if (c.then == Then::CloseThenReopen) Close(inside);
        EXPECT_EQ(board ? Board(L"研发一组") : Members(42), S_OK);
        stayedInside = IsWindow(inside);
    });
    const size_t mark = host->Requests().size();
    HRESULT outer = S_OK;
    switch (c.inside) {
        case Inside::BoardSetUpGetAccount:
        case Inside::BoardSetUpFindUser:
            outer = Board(L"研发一组");
            break;
        case Inside::RowOfTheClosedBoard:
            outer = host->Site().FireDataReceived(refhost::BoardRowAnswer(
                L"1", L"研发一组", {7, L"年终总结", L"请各部门周五前提交。", L"", L"zhangsan", L"2026-12-24 09:30:00"}));
            break;
        case Inside::ListOfTheClosedMembers:
            outer = host->Site().FireDataReceived(refhost::MemberListAnswer(L"42", {{L"zhangsan", L"张三"}}));
            break;
    }
    Faults().SetObserver(nullptr);
    ui::Pump();
    EXPECT_EQ(outer, S_OK);
    ASSERT_TRUE(inside);
    EXPECT_TRUE(stayedInside);  // not destroyed while the module was in it
    EXPECT_FALSE(IsWindow(inside));  // ... and gone once it was done
    const std::vector<HWND> left = Windows(caption);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(ui::Visible(left[0]));
    EXPECT_EQ(SentSince(mark, L"Aciton", board ? L"2003" : L"1002"), 1u);  // the reopened window's request
    EXPECT_TRUE(board ? winread::Rows(GetDlgItem(left[0], IDC_INFOSHARE_LIST), 7).empty()
                      : members::Rows(members::Of(left[0])).empty());
}

const ReentryCase kReentryCases[] = {
    {"BoardAgainInsideTheSetUpsGetAccount", Inside::BoardSetUpGetAccount, Then::SameCommand},
    {"BoardClosedAndReopenedInsideTheSetUpsGetAccount", Inside::BoardSetUpGetAccount, Then::CloseThenReopen},
    {"BoardAgainInsideTheSetUpsFindUser", Inside::BoardSetUpFindUser, Then::SameCommand},
    {"BoardClosedAndReopenedInsideTheSetUpsFindUser", Inside::BoardSetUpFindUser, Then::CloseThenReopen},
    {"BoardAgainInsideARowForTheClosedBoard", Inside::RowOfTheClosedBoard, Then::SameCommand},
    {"BoardClosedAndReopenedInsideARowForTheClosedBoard", Inside::RowOfTheClosedBoard, Then::CloseThenReopen},
    {"MembersAgainInsideAListForTheClosedWindow", Inside::ListOfTheClosedMembers, Then::SameCommand},
    {"MembersClosedAndReopenedInsideAListForTheClosedWindow", Inside::ListOfTheClosedMembers,
     Then::CloseThenReopen},
};

INSTANTIATE_TEST_SUITE_P(HostRunsMessagesInside, Reentry, ::testing::ValuesIn(kReentryCases), CaseName());

// 群成员 chosen again for the group while its window adds a department's users (inside the
// first "Add" the host sends): the window comes forward and asks nothing, since emptying its list
// would pull the rows from under the add; the add ends as it would alone.
TEST_F(GuardedWindows, MembersChosenAgainWhileAnAddRunsAskNothingAndTheAddEndsAsAlone) {
    ASSERT_EQ(host->Site().FireDataReceived(L"{\"Sender\":\"s\",\"Content\":\"GetUserRole\",\"Super\":\"1\"}"), S_OK);
    ASSERT_EQ(Members(42), S_OK);
    const std::vector<HWND> windows = Windows(kMembersCaption);
    ASSERT_EQ(windows.size(), 1u);
    const HWND w = windows[0];
    ASSERT_EQ(host->Site().FireDataReceived(refhost::MemberListAnswer(L"42", {{L"x", L"某人"}})), S_OK);
    const HWND t = tree::Of(w);
    tree::Select(t, tree::Find(t, L"部门架构"));
    bool fired = false;
    host->Site().SetServer([&](const refhost::Request&) {
        if (std::exchange(fired, true)) return;
        EXPECT_EQ(Members(42), S_OK);
    });
    const size_t mark = host->Requests().size();
    ui::Click(w, IDC_MEMBERS_ADD);
    host->Site().SetServer(nullptr);
    ui::Pump();
    EXPECT_TRUE(fired);
    EXPECT_EQ(Windows(kMembersCaption), std::vector<HWND>{w});
    EXPECT_EQ(SentSince(mark, L"Aciton", L"1002"), 0u);
    EXPECT_EQ(SentSince(mark, L"Action", L"Add"), 5u);
    EXPECT_EQ(members::Rows(members::Of(w)), (std::vector<Row>{{L"x", L"某人"},
                                                               {L"zhangsan", L"张三"},
                                                               {L"lisi", L"李四"},
                                                               {L"wangwu", L"王五"},
                                                               {L"zhaoliu", L"赵六"},
                                                               {L"ceo", L"钱总"}}));
}

// --- answers paired with the window that asked ---------------------------------------------------

// What happens, in order: the commands for the first and the second group, the answers for each
// (all of a group's rows or its member list), and the first window's own "查  询".
enum Step { Open1, Open2, Answer1, Answer2, Query1 };

struct PairingCase {
    const char* name;
    bool board;
    bool sameGroup;  // the second command for the first one's group, or for another
    std::vector<Step> steps;
    size_t windows;  // left open at the end
    size_t asked;    // requests that bring rows
};

class Pairing : public GuardedWindows, public ::testing::WithParamInterface<PairingCase> {
protected:
    // The rows of each group as its answers bring them, and as the window then shows them.
    static std::wstring BoardOf(int group) { return group == 1 ? L"研发一组" : L"市场部"; }
    HRESULT BoardRows(int group) {
        const std::wstring name = BoardOf(group);
        const std::wstring tag = group == 1 ? L"甲" : L"乙";
        for (const wchar_t* id : {L"1", L"2"}) {
            const HRESULT hr = host->Site().FireDataReceived(refhost::BoardRowAnswer(
                id, name, {group * 10 + (id[0] - L'0'), tag + id, L"", L"", L"zhangsan", L"2026-12-24 09:30:00"}));
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }
    static std::vector<std::wstring> BoardTitles(HWND w) {
        std::vector<std::wstring> titles;
        for (const auto& row : winread::Rows(GetDlgItem(w, IDC_INFOSHARE_LIST), 7)) titles.push_back(row[0]);
        return titles;
    }
    static LONG MembersOf(int group) { return group == 1 ? 42 : 43; }
    static std::vector<refhost::User> UsersOf(int group) {
        if (group == 1) return {{L"zhangsan", L"张三"}, {L"lisi", L"李四"}};
        return {{L"wangwu", L"王五"}};
    }
    // The host's own window, in front before each command.
    HWND HostWindow() {
        if (!m_hostWindow)
            m_hostWindow = CreateWindowW(L"STATIC", L"宿主", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                                         nullptr, nullptr);
        return m_hostWindow;
    }
    void TearDown() override {
        if (m_hostWindow) DestroyWindow(m_hostWindow);
        GuardedWindows::TearDown();
    }

private:
    HWND m_hostWindow = nullptr;
};

TEST_P(Pairing, EachWindowShowsItsGroupsRowsOnceOrTheOpenOneComesForward) {
    const PairingCase& c = GetParam();
    const wchar_t* const caption = c.board ? kBoardCaption : kMembersCaption;
    auto groupOf = [&](int n) { return n == 2 && !c.sameGroup ? 2 : 1; };
    std::vector<HWND> windowOf(3, nullptr);  // by command
    const size_t mark = host->Requests().size();
    for (const Step step : c.steps) {
        switch (step) {
            case Open1:
            case Open2: {
                const int n = step == Open1 ? 1 : 2;
                const std::vector<HWND> before = Windows(caption);
                SetForegroundWindow(HostWindow());
                ASSERT_EQ(c.board ? Board(BoardOf(groupOf(n)).c_str()) : Members(MembersOf(groupOf(n))), S_OK);
                windowOf[n] = windowOf[1];  // unless a new one opened
                for (const HWND w : Windows(caption))
                    if (std::ranges::find(before, w) == before.end()) windowOf[n] = w;
                EXPECT_EQ(GetForegroundWindow(), windowOf[n]) << "command " << n;
                break;
            }
            case Answer1:
            case Answer2: {
                const int group = groupOf(step == Answer1 ? 1 : 2);
                ASSERT_EQ(c.board ? BoardRows(group)
                                  : host->Site().FireDataReceived(refhost::MemberListAnswer(
                                        std::to_wstring(MembersOf(group)), UsersOf(group))),
                          S_OK);
                break;
            }
            case Query1:
                ui::Click(windowOf[1], IDC_INFOSHARE_QUERY);
                break;
        }
    }
    ui::Pump();
    EXPECT_EQ(Windows(caption).size(), c.windows);
    EXPECT_EQ(SentSince(mark, L"Aciton", c.board ? L"2003" : L"1002") + SentSince(mark, L"Content", L"SelectShareMsg"),
              c.asked);
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(IsWindow(windowOf[n]));
        EXPECT_TRUE(ui::Visible(windowOf[n]));
        if (c.board) {
            const std::vector<std::wstring> titles = groupOf(n) == 1 ? std::vector<std::wstring>{L"甲1", L"甲2"}
                                                                     : std::vector<std::wstring>{L"乙1", L"乙2"};
            EXPECT_EQ(BoardTitles(windowOf[n]), titles);
        } else {
            const std::vector<Row> rows = groupOf(n) == 1 ? std::vector<Row>{{L"zhangsan", L"张三"}, {L"lisi", L"李四"}}
                                                          : std::vector<Row>{{L"wangwu", L"王五"}};
            EXPECT_EQ(members::Rows(members::Of(windowOf[n])), rows);
        }
    }
}

const PairingCase kPairingCases[] = {
    {"BoardsOfOneGroupAnsweredAfterBoth", true, true, {Open1, Open2, Answer1, Answer2}, 1, 2},
    {"BoardsOfOneGroupTheFirstAnsweredBeforeTheSecond", true, true, {Open1, Answer1, Open2, Answer2}, 1, 2},
    {"BoardsOfTwoGroupsInTheirOrder", true, false, {Open1, Open2, Answer1, Answer2}, 2, 2},
    {"BoardsOfTwoGroupsTheSecondAnsweredFirst", true, false, {Open1, Open2, Answer2, Answer1}, 2, 2},
    {"BoardsOfTwoGroupsTheOlderAsksAgainByItsOwnQuery", true, false,
     {Open1, Open2, Answer1, Answer2, Query1, Answer1}, 2, 3},
    {"MembersOfOneGroupAnsweredAfterBoth", false, true, {Open1, Open2, Answer1, Answer2}, 1, 2},
    {"MembersOfOneGroupTheFirstAnsweredBeforeTheSecond", false, true, {Open1, Answer1, Open2, Answer2}, 1, 2},
    {"MembersOfTwoGroupsInTheirOrder", false, false, {Open1, Open2, Answer1, Answer2}, 2, 2},
    {"MembersOfTwoGroupsTheSecondAnsweredFirst", false, false, {Open1, Open2, Answer2, Answer1}, 2, 2},
};

INSTANTIATE_TEST_SUITE_P(AnswersWithoutRequestIds, Pairing, ::testing::ValuesIn(kPairingCases), CaseName());

}  // namespace
