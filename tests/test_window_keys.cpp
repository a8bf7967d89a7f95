// Enter in the module's windows as the keyboard gives it, through the host's message loop (which
// knows nothing of our dialogs): in the multi-line edits whose text goes out as typed it starts a
// new line, in the single-line edits it confirms.
#include <windows.h>

#include <vector>

#include <gtest/gtest.h>

#include "channel/CreateGroupDlg.h"
#include "groupwin/GroupInfoDlg.h"
#include "support/WindowFixture.h"

using Entries = std::vector<refhost::TextEntry>;

namespace {

constexpr wchar_t kInfoAnswer[] =
    L"{\"Sender\":\"server\",\"Content\":\"GetInfoResult\",\"Action\":\"1001\",\"GroupID\":\"42\","
    L"\"GroupName\":\"研发部\",\"GroupMsg\":\"周五下午开会\",\"GroupInfo\":\"负责客户端\"}";

class CreateGroupKeys : public WindowFixture {
protected:
    HWND Open() {
        EXPECT_EQ(Command(88881), S_OK);
        return Module().m_pCreateGroupDlg ? Module().m_pCreateGroupDlg->m_hWnd : nullptr;
    }
};

class GroupInfoKeys : public WindowFixture {
protected:
    HWND Open() {
        EXPECT_EQ(Answer(kInfoAnswer), S_OK);
        return Module().m_pGroupInfoDlg ? Module().m_pGroupInfoDlg->m_hWnd : nullptr;
    }
};

// The description goes out exactly as typed, line breaks included: Enter there starts a new line
// and sends nothing; Enter in the name still confirms.
TEST_F(CreateGroupKeys, EnterInTheDescriptionStartsANewLineAndEnterInTheNameConfirms) {
    const HWND w = Open();
    ui::SetText(w, 19000, L"新群");
    ui::SetText(w, 19002, L"第一行");
    const size_t before = RequestCount();
    ui::PressKey(w, 19002, VK_RETURN);
    EXPECT_EQ(ui::Text(w, 19002), L"第一行\r\n");
    EXPECT_EQ(RequestCount(), before);
    EXPECT_TRUE(ui::Visible(w));

    ui::PressKey(w, 19000, VK_RETURN);
    EXPECT_FALSE(ui::Visible(w));
    ASSERT_EQ(RequestCount(), before + 1);
    EXPECT_EQ(LastRequest().entries, (Entries{{L"Sender", L"alice"},
                                              {L"Content", L"CreateGroup"},
                                              {L"GroupName", L"新群"},
                                              {L"GroupInfo", L"第一行\r\n"}}));
}

// The notice every member reads and the description go out exactly as typed, line breaks
// included: Enter in either starts a new line and sends nothing; Enter in the name confirms.
TEST_F(GroupInfoKeys, EnterInTheNoticeAndDescriptionStartsANewLineAndEnterInTheNameConfirms) {
    Role(false, {L"42"});
    const size_t before = RequestCount();
    const HWND w = Open();
    for (const int id : {19003, 19004}) {
        SCOPED_TRACE(id);
        ui::PressKey(w, id, VK_RETURN);
        EXPECT_EQ(RequestCount(), before);
        EXPECT_TRUE(ui::Visible(w));
    }
    EXPECT_EQ(ui::Text(w, 19003), L"周五下午开会\r\n");
    EXPECT_EQ(ui::Text(w, 19004), L"负责客户端\r\n");

    ui::PressKey(w, 19002, VK_RETURN);
    EXPECT_FALSE(ui::Visible(w));
    ASSERT_EQ(RequestCount(), before + 1);
    EXPECT_EQ(LastRequest().entries, (Entries{{L"Sender", L"alice"},
                                              {L"Content", L"SetGroupInfo"},
                                              {L"GroupID", L"42"},
                                              {L"GroupName", L"研发部"},
                                              {L"GroupMsg", L"周五下午开会\r\n"},
                                              {L"GroupInfo", L"负责客户端\r\n"}}));
}

}  // namespace
