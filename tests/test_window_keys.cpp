// Enter in the module's windows as the keyboard gives it, through the host's message loop (which
// knows nothing of our dialogs): in the multi-line edits whose text goes out as typed it starts a
// new line, in the single-line edits it confirms; on the board it starts a new message, except
// while one is being written.
#include <windows.h>

#include <vector>

#include <gtest/gtest.h>

#include "channel/CreateGroupDlg.h"
#include "groupwin/GroupInfoDlg.h"
#include "refhost/Data.h"
#include "shareboard/InfoShareDlg.h"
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

// --- the information sharing board --------------------------------------------------------

class BoardKeys : public WindowFixture {
protected:
    HWND Open(bool super) {
        Role(super);
        const Microsoft::WRL::ComPtr<IZEBCGroupContext> context = refhost::MakeGroupContext(L"研发一组");
        EXPECT_EQ(Command(88889, context.Get()), S_OK);
        const HWND w = Module().m_pInfoShareDlg ? Module().m_pInfoShareDlg->m_hWnd : nullptr;
        const std::wstring row =
            L"{\"Sender\":\"s\",\"Content\":\"GetInfoResult\",\"Action\":\"2003\",\"GroupID\":\"0\","
            L"\"DataID\":\"1\",\"GroupName\":\"研发一组\",\"Data\":{\"ID\":7,\"Msg_Title\":\"年终总结\","
            L"\"Msg_Content\":\"请各部门周五前提交。\",\"Msg_Memo\":\"行政部\",\"SubUser\":\"alice\","
            L"\"SubTime\":\"2026-12-24 09:30:00\"}}";
        EXPECT_EQ(Answer(row), S_OK);
        ListView_SetItemState(GetDlgItem(w, 19005), 0, LVIS_SELECTED, LVIS_SELECTED);  // the pane shows it
        ui::Pump();
        return w;
    }
    static std::vector<std::wstring> Pane(HWND w) {
        return {ui::Text(w, 19000), ui::Text(w, 19002), ui::Text(w, 19003), ui::Text(w, 19013),
                ui::Text(w, 19014), ui::ReadOnly(w, 19000) ? L"Viewing" : L"Editing"};
    }
};

// A message half written survives Enter in every edit of the window: nothing is emptied or sent.
TEST_F(BoardKeys, EnterWhileAMessageIsBeingWrittenKeepsItsText) {
    const HWND w = Open(true);
    ui::Click(w, IDOK);  // 新 增
    ui::SetText(w, 19000, L"周会");
    ui::SetText(w, 19002, L"周五下午");
    ui::SetText(w, 19003, L"三楼");
    const size_t before = RequestCount();
    for (const int id : {19000, 19002, 19003, 19004, 19006, 19018}) {
        SCOPED_TRACE(id);
        ui::PressKey(w, id, VK_RETURN);
        EXPECT_EQ(Pane(w), (std::vector<std::wstring>{L"周会", L"周五下午", L"三楼", L"alice()", L"", L"Editing"}));
    }
    EXPECT_EQ(RequestCount(), before);
    // The button itself still starts a new message.
    ui::Click(w, IDOK);
    EXPECT_EQ(Pane(w), (std::vector<std::wstring>{L"", L"", L"", L"alice()", L"", L"Editing"}));
}

TEST_F(BoardKeys, EnterWhileViewingStartsANewMessageForAnEditorAndDoesNothingForOthers) {
    const std::vector<std::wstring> shown{L"年终总结", L"请各部门周五前提交。", L"行政部", L"",
                                          L"2026-12-24 09:30:00", L"Viewing"};
    for (const int id : {19002, 19004}) {
        SCOPED_TRACE(id);
        const HWND editor = Open(true);
        ASSERT_EQ(Pane(editor), shown);
        ui::PressKey(editor, id, VK_RETURN);
        EXPECT_EQ(Pane(editor), (std::vector<std::wstring>{L"", L"", L"", L"alice()", L"", L"Editing"}));

        const HWND reader = Open(false);
        ASSERT_EQ(Pane(reader), shown);
        ui::PressKey(reader, id, VK_RETURN);
        EXPECT_EQ(Pane(reader), shown);
        EXPECT_FALSE(ui::Enabled(reader, IDOK));
    }
}

}  // namespace
