// The group settings windows the server's answers open: group information
// (kAnswerGroupInfo), shared-file settings (kAnswerShareSettings) and the group notice
// (kAnswerNotice), driven through their controls.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "groupwin/GroupInfoDlg.h"
#include "groupwin/GroupNoticeDlg.h"
#include "groupwin/ShareSettingsDlg.h"
#include "refhost/Faults.h"
#include "res/resource.h"
#include "support/SampleAnswers.h"
#include "support/WindowFixture.h"

using refhost::TextEntry;
using Entries = std::vector<TextEntry>;

namespace {

// Feeds the module the server's answers and works the settings windows they open through their
// controls. Each fixture's way in is an answer; the window is then read from the module's
// reference to its newest dialog, its texts are changed, and OK or cancel is clicked. What counts
// afterwards is the number of requests, the entries of the last one and whether the window is
// still showing. Request counts are taken before the step under test, since load and earlier
// rounds have sent requests too.
constexpr int kOK = IDOK, kCancel = IDCANCEL;

class GroupInfoWindow : public WindowFixture {
protected:
    // Gives null when the answer opened no window. With several windows open it gives the newest,
    // as the module refers to no other.
    HWND Open() {
        EXPECT_EQ(Answer(kInfoAnswer), S_OK);
        return Module().GroupInfoDlg() ? Module().GroupInfoDlg()->m_hWnd : nullptr;
    }
};

// The role is in place before the window opens, since each round changes it first and then reads
// the controls. A manager may edit only a group he manages: the answer is for 42, so "42" enables
// the edits and "7" does not.
TEST_F(GroupInfoWindow, ShowsTheAnswerAndEditableFollowsTheRoleRecord) {
    struct Case {
        const char* who;
        bool super;
        std::vector<std::wstring> managed;
        bool editable;
    };
    const Case cases[] = {
        {"no role record", false, {}, false},
        {"superuser", true, {}, true},
        {"manager of the group", false, {L"42"}, true},
        {"manager of another group", false, {L"7"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        // The first case runs without any call to Role and has to stay first, because the end of
        // each round calls it.
        if (c.super || !c.managed.empty()) Role(c.super, c.managed);
        const HWND w = Open();
        ASSERT_TRUE(ui::Visible(w));
        EXPECT_EQ(ui::Text(w), L"群信息设置");
        EXPECT_EQ(ui::Text(w, IDC_INFO_ID), L"42");
        EXPECT_EQ(ui::Text(w, IDC_INFO_NAME), L"研发部");
        EXPECT_EQ(ui::Text(w, IDC_INFO_NOTICE), L"周五下午开会");
        EXPECT_EQ(ui::Text(w, IDC_INFO_DESCRIPTION), L"负责客户端");
        for (int id : {IDC_INFO_NAME, IDC_INFO_NOTICE, IDC_INFO_DESCRIPTION, kOK})
            EXPECT_EQ(ui::Enabled(w, id), c.editable) << id;
        // The ID is read-only but enabled in each case, so its text can still be selected and
        // copied; the other edits are disabled when the user has no rights.
        EXPECT_TRUE(ui::Enabled(w, IDC_INFO_ID));
        EXPECT_TRUE(ui::ReadOnly(w, IDC_INFO_ID));
        EXPECT_TRUE(ui::Enabled(w, kCancel));
        ui::Click(w, kCancel);
        EXPECT_FALSE(ui::Visible(w));
        Role(false);  // back to no rights for the next case
    }
}

TEST_F(GroupInfoWindow, OkSendsTheEditsEntryByEntryAndCloses) {
    Role(false, {L"42"});
    // Counted before the window opens, so the one request added also shows that opening sends
    // none.
    const size_t before = RequestCount();
    const HWND w = Open();
    ui::SetText(w, IDC_INFO_NAME, L"");  // an emptied name still goes out
    ui::SetText(w, IDC_INFO_NOTICE, L"第一行\r\n第二行");
    ui::Click(w, kOK);
    ASSERT_EQ(RequestCount(), before + 1);
    // The description was not touched and goes out as the answer brought it. The comparison takes
    // in the order of the entries as well as their texts.
    EXPECT_EQ(LastRequest().entries, (Entries{{L"Sender", L"alice"},
                                              {L"Content", L"SetGroupInfo"},
                                              {L"GroupID", L"42"},
                                              {L"GroupName", L""},
                                              {L"GroupMsg", L"第一行\r\n第二行"},
                                              {L"GroupInfo", L"负责客户端"}}));
    EXPECT_EQ(LastRequest().flags, 0);
    EXPECT_FALSE(ui::Visible(w));
}

TEST_F(GroupInfoWindow, CancelSendsNothing) {
    Role(true);
    const size_t before = RequestCount();
    const HWND w = Open();
    ui::SetText(w, IDC_INFO_NAME, L"改过的名字");
    ui::Click(w, kCancel);
    EXPECT_EQ(RequestCount(), before);
    EXPECT_FALSE(ui::Visible(w));
}

// The four calls lie along the way of one request, from getting the root to handing the data over.
// Whichever fails, the window must not close, or the user's typing would be lost.
TEST_F(GroupInfoWindow, AFailingHostCallKeepsTheWindowOpenWithTheUsersTexts) {
    Role(true);
    for (const char* op : {"IZEBCModuleSite::GetRoot", "IZEBCRoot::CreateData", "IZEBCData::SetString",
                           "IZEBCModuleSite::SendData"}) {
        SCOPED_TRACE(op);
        const size_t before = RequestCount();
        const HWND w = Open();
        ui::SetText(w, IDC_INFO_NAME, L"新名字");
        // Set after the window is open, so that the opening's own host calls cannot use the
        // failure up. It holds for one call, which is why the second click gets through.
        refhost::Faults().Fail(op, 1, E_FAIL);
        ui::Click(w, kOK);
        EXPECT_EQ(RequestCount(), before);
        EXPECT_TRUE(ui::Visible(w));
        EXPECT_EQ(ui::Text(w, IDC_INFO_NAME), L"新名字");
        ui::Click(w, kOK);  // confirmed again, it goes out
        EXPECT_EQ(RequestCount(), before + 1);
    }
}

// An answer does not reuse or close an earlier window; it only moves the module's reference. The
// older window stays open with no reference from the module.
TEST_F(GroupInfoWindow, EveryAnswerOpensAWindowAndTheModuleRefersToTheNewest) {
    const HWND first = Open();
    const HWND second = Open();
    ASSERT_NE(first, second);
    EXPECT_TRUE(ui::Visible(first));
    EXPECT_TRUE(ui::Visible(second));
    EXPECT_EQ(Module().GroupInfoDlg()->m_hWnd, second);
    EXPECT_EQ(ui::WindowsCaptioned(L"群信息设置").size(), 2u);
}

// A fill replaces the group and the texts, but a null site does not replace the site kept from the
// first fill. The request therefore still goes out, now with 43 where the answer had 42. The last
// argument makes the window editable, so OK can be clicked without a role.
TEST_F(GroupInfoWindow, ASecondFillWithoutSiteKeepsTheFirstSite) {
    const HWND w = Open();
    Module().GroupInfoDlg()->FillInfo(nullptr, L"43", L"名", L"告", L"述", true);
    const size_t before = RequestCount();
    ui::Click(w, kOK);
    ASSERT_EQ(RequestCount(), before + 1);
    EXPECT_EQ(LastRequest().entries[2], (TextEntry{L"GroupID", L"43"}));
}

TEST_F(GroupInfoWindow, AnAnswerThatCannotBeReadOpensNothing) {
    EXPECT_NE(Answer(L"{\"Sender\":\"s\",\"Content\":\"GetInfoResult\",\"Action\":\"1001\",\"GroupID\":\"42\","
                     L"\"GroupName\":\"n\",\"GroupMsg\":\"m\"}"),
              S_OK);  // no "GroupInfo": the host's read fails, the event reports it
    EXPECT_FALSE(Module().GroupInfoDlg());
    EXPECT_TRUE(ui::WindowsCaptioned(L"群信息设置").empty());
}

// --- shared-file settings ------------------------------------------------------------------

class ShareSettingsWindow : public WindowFixture {
protected:
    // Works like the group information window's opening, with the settings answer and the module's
    // other dialog reference.
    HWND Open() {
        EXPECT_EQ(Answer(kSettingsAnswer), S_OK);
        return Module().ShareSettingsDlg() ? Module().ShareSettingsDlg()->m_hWnd : nullptr;
    }
};

// No role is set here and the edits are still open to typing: this window does not depend on the
// user's rights.
TEST_F(ShareSettingsWindow, ShowsTheLimitsAsTheyCame) {
    const HWND w = Open();
    ASSERT_TRUE(ui::Visible(w));
    EXPECT_EQ(ui::Text(w), L"共享文件设置");
    const std::pair<int, const wchar_t*> shown[] = {{IDC_SHARE_SPACE_LIMIT, L"2048"},
                                                    {IDC_SHARE_SPACE_USED, L"512"},
                                                    {IDC_SHARE_SPACE_FREE, L"1536"},
                                                    {IDC_SHARE_FILE_SIZE_LIMIT, L"20"},
                                                    {IDC_SHARE_FILE_TYPES, L"doc;xls"}};
    for (const auto& [id, text] : shown) {
        EXPECT_EQ(ui::Text(w, id), text) << id;
        EXPECT_TRUE(ui::Enabled(w, id));
        EXPECT_FALSE(ui::ReadOnly(w, id));
    }
}

// Each round opens a new window from the same answer and changes one edit, so the other values
// must go out as they came. Nothing is checked, trimmed or worked out again: with the limit
// changed from 2048, the used 512 and the free 1536 stay as they are.
TEST_F(ShareSettingsWindow, OkSendsAllSevenEntriesExactlyAsTyped) {
    struct Case {
        const char* what;
        int id;
        const wchar_t* typed;
    };
    for (const Case& c :
         {Case{"only the file size limit", IDC_SHARE_FILE_SIZE_LIMIT, L"50"},
          Case{"not a number", IDC_SHARE_SPACE_LIMIT, L"很大"}, Case{"empty", IDC_SHARE_SPACE_USED, L""},
          Case{"blanks kept", IDC_SHARE_FILE_TYPES, L" zip "}}) {
        SCOPED_TRACE(c.what);
        const HWND w = Open();
        ui::SetText(w, c.id, c.typed);
        ui::Click(w, kOK);
        Entries expected{{L"Sender", L"alice"}, {L"Content", L"SetShareInfo"}, {L"GroupID", L"42"},
                         {L"GroupName", L""},   {L"ShareSize", L"2048"},       {L"UsedSize", L"512"},
                         {L"SpaceLeft", L"1536"}, {L"FileSize", L"20"},        {L"LimitType", L"doc;xls"}};
        // Where each edit's text stands in the request, after the sender, content, group ID and
        // group name at 0 to 3. Typing 50 as the file size limit changes entry 7 from 20 to 50 and
        // no other.
        const std::pair<int, size_t> position[] = {{IDC_SHARE_SPACE_LIMIT, 4},
                                                   {IDC_SHARE_SPACE_USED, 5},
                                                   {IDC_SHARE_SPACE_FREE, 6},
                                                   {IDC_SHARE_FILE_SIZE_LIMIT, 7},
                                                   {IDC_SHARE_FILE_TYPES, 8}};
        for (const auto& [id, index] : position)
            if (id == c.id) expected[index].second = c.typed;
        EXPECT_EQ(LastRequest().entries, expected);
        EXPECT_FALSE(ui::Visible(w));
    }
}

// No control holds the group's ID, so the dialog has to keep it from the fill. The null site again
// leaves the one from the answer in use.
TEST_F(ShareSettingsWindow, TheGroupIdSentIsTheOneGivenToTheFillNotAWindowText) {
    const HWND w = Open();
    Module().ShareSettingsDlg()->FillSettings(nullptr, L"77", L"1", L"2", L"3", L"4", L"txt");
    ui::Click(w, kOK);
    EXPECT_EQ(LastRequest().entries[2], (TextEntry{L"GroupID", L"77"}));
    EXPECT_EQ(LastRequest().entries[8], (TextEntry{L"LimitType", L"txt"}));
}

TEST_F(ShareSettingsWindow, WithoutSiteOkClosesAndSendsNothing) {
    // Made directly and not by an answer, so the module holds no reference that would keep the
    // window after it closes.
    CShareSettingsDlg* dialog = fw::MakeDialog<CShareSettingsDlg>();
    dialog->FillSettings(nullptr, L"42", L"1", L"2", L"3", L"4", L"5");
    const HWND w = dialog->m_hWnd;
    dialog->ShowWindow(SW_SHOWNORMAL);
    const size_t before = RequestCount();
    ui::Click(w, kOK);
    EXPECT_EQ(RequestCount(), before);
    EXPECT_FALSE(IsWindow(w));  // closed, and no module refers to it: gone
}

// The sender's name is read when OK is clicked, so a failure there also comes after the user has
// typed and must leave the typed 4096 in place.
TEST_F(ShareSettingsWindow, AFailingHostCallKeepsTheUsersValues) {
    const HWND w = Open();
    ui::SetText(w, IDC_SHARE_SPACE_LIMIT, L"4096");
    const size_t before = RequestCount();
    refhost::Faults().Fail("IZEBCRoot::GetAccount", 1, E_FAIL);
    ui::Click(w, kOK);
    EXPECT_EQ(RequestCount(), before);
    EXPECT_TRUE(ui::Visible(w));
    EXPECT_EQ(ui::Text(w, IDC_SHARE_SPACE_LIMIT), L"4096");
}

// --- group notice ------------------------------------------------------------------------

class NoticeWindow : public WindowFixture {};

TEST_F(NoticeWindow, ShowsTheNoticeReadOnlyAndAnEmptyNoticeStillOpens) {
    for (const wchar_t* notice : {L"明天九点\r\n全员到会", L""}) {
        const size_t before = RequestCount();
        // The notice travels as JSON, where the line break is the escapes \r\n; the window must
        // show a real carriage return and line feed. The text sent and the text expected are
        // therefore written differently.
        ASSERT_EQ(Answer(std::wstring(L"{\"Sender\":\"s\",\"Content\":\"GetInfoResult\",\"Action\":\"2001\","
                                      L"\"GroupID\":\"0\",\"GroupMsg\":\"") +
                         (*notice ? L"明天九点\\r\\n全员到会" : L"") + L"\"}"),
                  S_OK);
        // Asserted in each round, because the next line reads the window through this reference.
        ASSERT_TRUE(Module().NoticeDlg());
        const HWND w = Module().NoticeDlg()->m_hWnd;
        EXPECT_TRUE(ui::Visible(w));
        EXPECT_EQ(ui::Text(w), L"群公告");
        EXPECT_EQ(ui::Text(w, IDC_NOTICE_TEXT), notice);
        EXPECT_TRUE(ui::ReadOnly(w, IDC_NOTICE_TEXT));
        EXPECT_EQ(ui::Text(w, IDCANCEL), L"关  闭");
        ui::Click(w, IDCANCEL);
        EXPECT_FALSE(ui::Visible(w));
        EXPECT_EQ(RequestCount(), before);  // the notice window sends nothing
    }
}

}  // namespace
