// Every host call of every operation made to succeed with an empty result in turn (a null
// reference, a null text, a zero: the reference host's Empty verdict): load, every answer kind,
// every command and its state, and the windows' confirmations. A missing reference ends the
// operation as a failing call would (the run with that call failed instead leaves the same
// behind); a missing text reads as an empty one (the run with that call giving an empty text
// leaves the same behind); a call without a result that does nothing lets the operation go on.
// The host only ever sees documented results, and every run ends with all reference-host objects
// released (Restart checks it).
#include <windows.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "groupwin/CreateGroupDlg.h"
#include "groupwin/GroupInfoDlg.h"
#include "groupwin/GroupMembersDlg.h"
#include "groupwin/ShareSettingsDlg.h"
#include "module/CommandTable.h"
#include "res/resource.h"
#include "infoshare/InfoShareDlg.h"
#include "support/DestroyAllDialogs.h"
#include "support/MembersFixture.h"
#include "support/ModuleFixture.h"
#include "support/SampleAnswers.h"
#include "support/WindowFixture.h"
#include "support/WindowSnapshot.h"

using Microsoft::WRL::ComPtr;

namespace {

// What a host call gives back, and so what an emptied one means. Some references the module reads
// as "none" (no list, no department, no such user): a null one is an answer there, not a failure.
enum class Gives { Reference, NullIsAnAnswer, Text, Number, Nothing };

Gives WhatItGives(const std::string& op) {
    static const std::map<std::string, Gives> kGives = {
        {"IZEBCModuleSite::GetRoot", Gives::Reference},
        {"IZEBCModuleSite::ParseData", Gives::Reference},
        {"IZEBCModuleSite::SendData", Gives::Nothing},
        {"IZEBCRoot::CreateData", Gives::Reference},
        {"IZEBCRoot::GetAccount", Gives::Text},
        {"IZEBCRoot::GetObject", Gives::Reference},
        {"IZEBCRoot::GetOrganization", Gives::Reference},
        {"IZEBCRoot::GetUserDirectory", Gives::Reference},
        {"IZEBCObjects::GetObject", Gives::Reference},
        {"IZEBCMenu::AddItem", Gives::Nothing},
        {"IZEBCData::SetString", Gives::Nothing},
        {"IZEBCData::GetString", Gives::Text},
        {"IZEBCData::GetLong", Gives::Number},
        // An answer's row record and user list: without one the answer is dropped.
        {"IZEBCData::GetData", Gives::NullIsAnAnswer},
        {"IZEBCData::GetList", Gives::NullIsAnAnswer},
        {"IZEBCDataList::Count", Gives::Number},
        {"IZEBCDataList::Item", Gives::Reference},
        {"IZEBCGroupContext::GetGroupName", Gives::Text},
        {"IZEBCOrganization::GetDepartments", Gives::NullIsAnAnswer},
        {"IZEBCDeptList::Count", Gives::Number},
        {"IZEBCDeptList::Item", Gives::NullIsAnAnswer},
        {"IZEBCDept::GetName", Gives::Text},
        {"IZEBCDept::GetSubDepartments", Gives::NullIsAnAnswer},
        {"IZEBCDept::GetUsers", Gives::NullIsAnAnswer},
        {"IZEBCUserList::Count", Gives::Number},
        {"IZEBCUserList::Item", Gives::Reference},
        {"IZEBCUser::GetAccount", Gives::Text},
        {"IZEBCUser::GetName", Gives::Text},
        {"IZEBCUserDirectory::FindUser", Gives::NullIsAnAnswer},
        {"IConnectionPointContainer::FindConnectionPoint", Gives::Reference},
        {"IConnectionPoint::Advise", Gives::Number},
        {"IConnectionPoint::Unadvise", Gives::Nothing},
    };
    const auto found = kGives.find(op);
    if (found != kGives.end()) return found->second;
    ADD_FAILURE() << "a host call the sweep does not know: " << op;
    return Gives::Nothing;
}

class EmptySweep;

struct SweepCase {
    const char* name;
    void (*prepare)(EmptySweep&);  // before the swept part: loaded, role record, windows up
    HRESULT (*act)(EmptySweep&);   // the swept operation; its result as the host sees it
    std::set<HRESULT> documented;  // the results the host may see
};
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

enum class Inject { None, Fail, Empty, Blank };

class EmptySweep : public ModuleFixture, public ::testing::WithParamInterface<SweepCase> {
public:
    using ModuleFixture::Answer;
    using ModuleFixture::AnswerRole;
    using ModuleFixture::CommandHandler;
    using ModuleFixture::Load;
    using ModuleFixture::LoadOrFail;
    using ModuleFixture::Module;

    // An organisation (the fourth top-level department is the company) and a user directory that
    // knows the board's publisher.
    void WithOrganization() {
        host->Root().SetOrganization(refhost::MakeOrganization(org::Company(org::Dept(
            L"研发中心", {org::Dept(L"客户端组", {}, {{L"zhangsan", L"张三"}, {L"lisi", L"李四"}})},
            {{L"wangwu", L"王五"}}))));
        host->Root().SetUserDirectory(refhost::MakeUserDirectory({{L"zhangsan", L"张三"}}));
    }

    // A menu command with its confirmation answered OK.
    HRESULT Command(LONG id, IUnknown* context) {
        AnswerBoxes({IDOK});
        return ModuleFixture::Command(id, context);
    }
    // A command's state, written down with the outcome.
    HRESULT State(LONG id, IUnknown* context) {
        fw::Variant v;
        if (context) {
            V_VT(v.get()) = VT_UNKNOWN;
            V_UNKNOWN(v.get()) = ComPtr<IUnknown>(context).Detach();
        }
        LONG state = 5;
        const HRESULT hr = CommandHandler()->QueryState(0, id, *v.get(), 0, &state);
        note += "state " + std::to_string(state) + "\n";
        return hr;
    }

    std::string note;  // what an act adds to its outcome

protected:
    // One run of the case on a fresh host and module, with the at-th host call of the act
    // injected; what it left behind, as text. lastCalls: the act's host calls.
    std::string Run(Inject inject, int at) {
        const SweepCase& c = GetParam();
        Restart();
        c.prepare(*this);
        refhost::Faults().Reset();
        const size_t before = Requests().size();
        if (inject == Inject::Fail) refhost::Faults().FailNth(at, E_UNEXPECTED);
        if (inject == Inject::Empty) refhost::Faults().EmptyNth(at);
        if (inject == Inject::Blank) refhost::Faults().BlankNth(at);
        note.clear();
        const HRESULT hr = c.act(*this);
        lastCalls = Calls();
        EXPECT_TRUE(c.documented.count(hr)) << "the host saw 0x" << std::hex << hr;
        const std::string outcome = Describe(hr, before);
        DestroyAllDialogs();
        ui::Pump();
        return outcome;
    }

    std::vector<std::string> lastCalls;

private:
    std::string Describe(HRESULT hr, size_t requestsBefore) {
        std::ostringstream o;
        o << "result 0x" << std::hex << hr << std::dec << "\ncalls:";
        for (const std::string& call : lastCalls) o << " " << call;
        o << "\n";
        for (size_t i = requestsBefore; i < Requests().size(); ++i) {
            o << "request:";
            for (const auto& [key, value] : Requests()[i].entries) o << " " << ui::Utf8(key) << "=" << ui::Utf8(value);
            o << "\n";
        }
        o << ui::DescribeWindows() << "role:";
        if (Module().RoleData()) {
            for (const auto& [key, value] : refhost::EntriesOf(Module().RoleData().Get()))
                o << " " << ui::Utf8(key) << "=" << ui::Utf8(value);
        }
        o << "\nmenu items " << host->MenuItems().size() << ", connections "
          << host->Root().Connections() + host->Site().Connections() << "\n"
          << note;
        return o.str();
    }
};

TEST_P(EmptySweep, AnEmptiedCallEndsTheOperationAsAFailureWouldOrItGoesOnWithAnEmptyValue) {
    Run(Inject::None, 0);
    const std::vector<std::string> clean = lastCalls;
    if (clean.empty()) GTEST_SKIP() << "the operation makes no host call";
    for (size_t i = 1; i <= clean.size(); ++i) {
        const std::string& op = clean[i - 1];
        SCOPED_TRACE("emptied call " + std::to_string(i) + ": " + op);
        const std::string emptied = Run(Inject::Empty, static_cast<int>(i));
        switch (WhatItGives(op)) {
            case Gives::Reference:
                EXPECT_EQ(emptied, Run(Inject::Fail, static_cast<int>(i)));
                break;
            case Gives::Text:
                EXPECT_EQ(emptied, Run(Inject::Blank, static_cast<int>(i)));
                break;
            case Gives::Nothing:
                EXPECT_EQ(lastCalls, clean);  // the operation went on as before
                break;
            case Gives::NullIsAnAnswer:
            case Gives::Number:
                break;  // none, or a zero: any documented outcome
        }
    }
}

// The two readings, shown on one answer and one request.
class EmptyReadings : public WindowFixture {};

TEST_F(EmptyReadings, ANullTextIsShownAndSentAsAnEmptyOneAndANullReferenceEndsTheAnswer) {
    // The answer's fifth text read is "GroupName".
    refhost::Faults().Empty("IZEBCData::GetString", 5);
    ASSERT_EQ(Answer(kInfoAnswer), S_OK);
    ASSERT_TRUE(Module().GroupInfoDlg());
    const HWND w = Module().GroupInfoDlg()->m_hWnd;
    EXPECT_TRUE(ui::Visible(w));
    EXPECT_EQ(ui::Text(w, IDC_INFO_ID), L"42");
    EXPECT_EQ(ui::Text(w, IDC_INFO_NAME), L"");
    EXPECT_EQ(ui::Text(w, IDC_INFO_NOTICE), L"周五下午开会");

    refhost::Faults().Empty("IZEBCRoot::GetAccount", 1);
    ui::Click(w, IDOK);
    ASSERT_FALSE(Requests().empty());
    EXPECT_EQ(Requests().back().entries[0], (refhost::TextEntry{L"Sender", L""}));
    EXPECT_EQ(Requests().back().entries[1], (refhost::TextEntry{L"Content", L"SetGroupInfo"}));

    refhost::Faults().Empty("IZEBCModuleSite::ParseData", 1);
    EXPECT_EQ(Answer(kNoticeAnswer), DISP_E_EXCEPTION);
    EXPECT_FALSE(Module().NoticeDlg());
}

// --- the operations -------------------------------------------------------------------------

const std::set<HRESULT> kLoadResults{S_OK, E_FAIL};
// What the host's event call gets: S_OK, or the sink's report of a failure it stopped.
const std::set<HRESULT> kEventResults{S_OK, DISP_E_EXCEPTION};
const std::set<HRESULT> kOk{S_OK};

void Nothing(EmptySweep&) {}
void Loaded(EmptySweep& s) { s.LoadOrFail(); }
// Loaded on a host with an organisation, with a role record in which the user manages group 42
// and is no superuser.
void Manager(EmptySweep& s) {
    s.WithOrganization();
    s.LoadOrFail();
    ASSERT_EQ(s.AnswerRole({{L"Super", L"0"}, {L"42", L"1"}}), S_OK);
}
// The same user as a superuser, who may also edit the board.
void SuperUser(EmptySweep& s) {
    s.WithOrganization();
    s.LoadOrFail();
    ASSERT_EQ(s.AnswerRole({{L"Super", L"1"}}), S_OK);
}
// Every window kind that takes answers up: the members window and the board.
void OpenMembersAndBoard(EmptySweep& s) {
    const ComPtr<IZEBCDataList> group = refhost::MakeListContext({zebc::kGroupObjectBase + 42});
    const ComPtr<IZEBCGroupContext> named = refhost::MakeGroupContext(L"研发部");
    ASSERT_EQ(s.Command(commands::kGroupMembers, group.Get()), S_OK);
    ASSERT_EQ(s.Command(commands::kInfoShare, named.Get()), S_OK);
}
void ManagerWithWindows(EmptySweep& s) {
    Manager(s);
    OpenMembersAndBoard(s);
}
// A superuser's board with one row, the row selected.
void BoardWithRow(EmptySweep& s) {
    SuperUser(s);
    OpenMembersAndBoard(s);
    ASSERT_EQ(s.Answer(kBoardRowAnswer), S_OK);
    members::Select(GetDlgItem(s.Module().InfoShareDlg()->m_hWnd, IDC_INFOSHARE_LIST), 0);
}
// The members window with its tree item or its list row chosen.
void MembersWithTreeItem(EmptySweep& s, const wchar_t* label) {
    ManagerWithWindows(s);
    const HWND tree = tree::Of(s.Module().MembersDlg()->m_hWnd);
    tree::Select(tree, tree::Find(tree, label));
}

HWND MembersWindow(EmptySweep& s) { return s.Module().MembersDlg() ? s.Module().MembersDlg()->m_hWnd : nullptr; }
HWND Board(EmptySweep& s) { return s.Module().InfoShareDlg() ? s.Module().InfoShareDlg()->m_hWnd : nullptr; }
// A button of a window, clicked as the user does; the window procedure gives the host nothing back.
HRESULT Click(HWND window, int id) {
    if (!window) return E_UNEXPECTED;
    ui::Click(window, id);
    return S_OK;
}
// A pop-up menu item's command as the window system delivers it (its low 16 bits).
HRESULT MenuCommand(HWND window, UINT item) {
    if (!window) return E_UNEXPECTED;
    SendMessageW(window, WM_COMMAND, LOWORD(item), 0);
    return S_OK;
}

HRESULT ListCommand(EmptySweep& s, LONG id) {
    const ComPtr<IZEBCDataList> group = refhost::MakeListContext({zebc::kGroupObjectBase + 42});
    return s.Command(id, group.Get());
}
HRESULT GroupCommand(EmptySweep& s, LONG id) {
    const ComPtr<IZEBCGroupContext> named = refhost::MakeGroupContext(L"研发部");
    return s.Command(id, named.Get());
}

// A window's OK, clicked as the user does; the window procedure gives the host nothing back.
template <class Dlg>
HRESULT ClickOk(fw::WindowRef<Dlg>& window) {
    if (!window) return E_UNEXPECTED;
    ui::Click(window->m_hWnd, IDOK);
    return S_OK;
}

const SweepCase kCases[] = {
    {"Load", Nothing, [](EmptySweep& s) { return s.Load(); }, kLoadResults},
    // Answers.
    {"RoleAnswer", Loaded,
     [](EmptySweep& s) {
         return s.AnswerRole({{L"Super", L"1"}, {L"42", L"1"}});
     },
     kEventResults},
    {"GroupInformationAnswer", Manager, [](EmptySweep& s) { return s.Answer(kInfoAnswer); }, kEventResults},
    {"MemberListAnswer", ManagerWithWindows, [](EmptySweep& s) { return s.Answer(kMemberListAnswer); },
     kEventResults},
    {"SharedFileSettingsAnswer", Manager, [](EmptySweep& s) { return s.Answer(kSettingsAnswer); },
     kEventResults},
    {"NoticeAnswer", Manager, [](EmptySweep& s) { return s.Answer(kNoticeAnswer); }, kEventResults},
    {"BoardRowAnswer", ManagerWithWindows, [](EmptySweep& s) { return s.Answer(kBoardRowAnswer); },
     kEventResults},
    // Commands.
    {"CreateGroup", Manager, [](EmptySweep& s) { return s.Command(commands::kCreateGroup, nullptr); }, kOk},
    {"Dissolve", Manager, [](EmptySweep& s) { return ListCommand(s, commands::kDissolveGroup); }, kOk},
    {"Leave", Manager, [](EmptySweep& s) { return ListCommand(s, commands::kLeaveGroup); }, kOk},
    {"Notice", Manager, [](EmptySweep& s) { return GroupCommand(s, commands::kGroupNotice); }, kOk},
    {"GroupShare", Manager, [](EmptySweep& s) { return s.Command(commands::kGroupShare, nullptr); }, kOk},
    {"GroupInformation", Manager, [](EmptySweep& s) { return ListCommand(s, commands::kGroupInfo); }, kOk},
    {"GroupMembers", Manager, [](EmptySweep& s) { return ListCommand(s, commands::kGroupMembers); }, kOk},
    {"SharedFileSettings", Manager, [](EmptySweep& s) { return ListCommand(s, commands::kGroupListShare); },
     kOk},
    {"InformationSharing", Manager, [](EmptySweep& s) { return GroupCommand(s, commands::kInfoShare); }, kOk},
    // Command states.
    {"StateOfCreateGroup", Manager, [](EmptySweep& s) { return s.State(commands::kCreateGroup, nullptr); },
     kOk},
    {"StateOfLeave", Manager, [](EmptySweep& s) { return s.State(commands::kLeaveGroup, nullptr); }, kOk},
    {"StateOfNotice", Manager,
     [](EmptySweep& s) {
         return s.State(commands::kGroupNotice, refhost::MakeGroupContext(L"研发部").Get());
     },
     kOk},
    {"StateOfInformationSharing", Manager,
     [](EmptySweep& s) { return s.State(commands::kInfoShare, refhost::MakeGroupContext(L"研发部").Get()); },
     kOk},
    // The windows' confirmations.
    {"CreateGroupOk",
     [](EmptySweep& s) {
         Manager(s);
         ASSERT_EQ(s.Command(commands::kCreateGroup, nullptr), S_OK);
         ui::SetText(s.Module().CreateGroupDlg()->m_hWnd, IDC_CREATE_NAME, L"新群");
         ui::SetText(s.Module().CreateGroupDlg()->m_hWnd, IDC_CREATE_DESCRIPTION, L"描述");
     },
     [](EmptySweep& s) { return ClickOk(s.Module().CreateGroupDlg()); }, kOk},
    {"GroupInformationOk",
     [](EmptySweep& s) {
         Manager(s);
         ASSERT_EQ(s.Answer(kInfoAnswer), S_OK);
     },
     [](EmptySweep& s) { return ClickOk(s.Module().GroupInfoDlg()); }, kOk},
    {"SharedFileSettingsOk",
     [](EmptySweep& s) {
         Manager(s);
         ASSERT_EQ(s.Answer(kSettingsAnswer), S_OK);
     },
     [](EmptySweep& s) { return ClickOk(s.Module().ShareSettingsDlg()); }, kOk},
    // The members window: its tree built anew, queried, a user and a department added, a member removed.
    {"MembersRefresh", ManagerWithWindows,
     [](EmptySweep& s) { return Click(MembersWindow(s), IDC_MEMBERS_REFRESH); }, kOk},
    {"MembersQuery",
     [](EmptySweep& s) {
         ManagerWithWindows(s);
         ui::SetText(MembersWindow(s), IDC_MEMBERS_TREE_SEARCH, L"张");
     },
     [](EmptySweep& s) { return Click(MembersWindow(s), IDC_MEMBERS_QUERY); }, kOk},
    {"MembersAddUser", [](EmptySweep& s) { MembersWithTreeItem(s, L"lisi(李四)"); },
     [](EmptySweep& s) { return Click(MembersWindow(s), IDC_MEMBERS_ADD); }, kOk},
    {"MembersAddDepartment", [](EmptySweep& s) { MembersWithTreeItem(s, L"部门架构"); },
     [](EmptySweep& s) { return Click(MembersWindow(s), IDC_MEMBERS_ADD); }, kOk},
    {"MembersRemove",
     [](EmptySweep& s) {
         ManagerWithWindows(s);
         ASSERT_EQ(s.Answer(kMemberListAnswer), S_OK);
         members::Select(members::Of(MembersWindow(s)), 1);
     },
     [](EmptySweep& s) { return Click(MembersWindow(s), IDC_MEMBERS_REMOVE); }, kOk},
    // The board: a new message saved, the selected one deleted, a search.
    {"BoardSave",
     [](EmptySweep& s) {
         BoardWithRow(s);
         ui::Click(Board(s), IDOK);  // "新 增"
         ui::SetText(Board(s), IDC_INFOSHARE_TITLE, L"周报");
     },
     [](EmptySweep& s) { return Click(Board(s), IDC_INFOSHARE_SAVE); }, kOk},
    {"BoardDelete", BoardWithRow, [](EmptySweep& s) { return MenuCommand(Board(s), ID_INFOSHARE_DELETE); },
     kOk},
    {"BoardQuery", BoardWithRow, [](EmptySweep& s) { return Click(Board(s), IDC_INFOSHARE_QUERY); }, kOk},
};

INSTANTIATE_TEST_SUITE_P(Operations, EmptySweep, ::testing::ValuesIn(kCases), CaseName());

}  // namespace
