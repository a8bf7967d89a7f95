// The windows two menu commands open at once: create group (kCreateGroup) and group share (kGroupShare).
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "groupwin/CreateGroupDlg.h"
#include "groupwin/GroupShareDlg.h"
#include "module/CommandTable.h"
#include "refhost/Faults.h"
#include "res/resource.h"
#include "support/WindowFixture.h"
#include "winread/WinRead.h"

using refhost::TextEntry;
using Entries = std::vector<TextEntry>;

namespace {

class CreateGroupWindow : public WindowFixture {
protected:
    // GoogleTest's ASSERT macros return without a value and so cannot be used in a function that
    // returns one; a null handle is left for the test to notice.
    HWND Open() {
        EXPECT_EQ(Command(commands::kCreateGroup), S_OK);
        return Module().CreateGroupDlg() ? Module().CreateGroupDlg()->m_hWnd : nullptr;
    }
};

TEST_F(CreateGroupWindow, OpensEmptyAndSendsNothingUntilConfirmed) {
    const size_t before = RequestCount();
    const HWND w = Open();
    ASSERT_TRUE(ui::Visible(w));
    EXPECT_EQ(ui::Text(w), L"创建群");
    EXPECT_EQ(ui::Text(w, IDC_CREATE_NAME), L"");
    EXPECT_EQ(ui::Text(w, IDC_CREATE_DESCRIPTION), L"");
    EXPECT_TRUE(ui::Enabled(w, IDOK));
    EXPECT_EQ(RequestCount(), before);
    const HWND second = Open();
    // The command makes a new dialog while the first is still open, and the module's pointer then
    // names the newer one, so w has to be kept to reach the first.
    EXPECT_NE(second, w);
    EXPECT_TRUE(ui::Visible(w));  // the older window stays open on its own
}

TEST_F(CreateGroupWindow, AnEmptyNameIsRefusedWithAWarningAndTheWindowStays) {
    const size_t before = RequestCount();
    const HWND w = Open();
    ui::SetText(w, IDC_CREATE_DESCRIPTION, L"有描述");
    // The answer is queued before the click, since the box comes up while the click is handled.
    AnswerBoxes({IDOK});
    ui::Click(w, IDOK);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, L"群名称不能为空!");
    EXPECT_EQ(Boxes()[0].caption, L"提示");
    EXPECT_EQ(Boxes()[0].flags, static_cast<UINT>(MB_OK | MB_ICONWARNING));
    EXPECT_EQ(Boxes()[0].owner, nullptr);
    EXPECT_EQ(RequestCount(), before);
    EXPECT_TRUE(ui::Visible(w));
}

TEST_F(CreateGroupWindow, NamesAndDescriptionsGoOutExactlyAsTyped) {
    struct Case {
        const wchar_t* name;
        const wchar_t* description;
    };
    // One blank is a name: it is neither trimmed nor refused, unlike an empty one. Line ends
    // inside and at the end of a description go out unchanged, as CR LF.
    for (const Case& c : {Case{L" ", L"一个空格的名字"}, Case{L"新群", L""}, Case{L"多行", L"第一行\r\n第二行\r\n"}}) {
        SCOPED_TRACE(testing::Message() << "name of " << wcslen(c.name) << " characters");
        const HWND w = Open();
        ui::SetText(w, IDC_CREATE_NAME, c.name);
        ui::SetText(w, IDC_CREATE_DESCRIPTION, c.description);
        ui::Click(w, IDOK);
        EXPECT_TRUE(Boxes().empty());
        // The vectors are compared in order, so this also fixes the order of the entries; the
        // keyboard test below relies on it with entries[2].
        EXPECT_EQ(LastRequest().entries, (Entries{{L"Sender", L"alice"},
                                                  {L"Content", L"CreateGroup"},
                                                  {L"GroupName", c.name},
                                                  {L"GroupInfo", c.description}}));
        EXPECT_EQ(LastRequest().appId, L"{604F9C92-2132-49AE-AF05-F7DB6A3503B2}");
        EXPECT_FALSE(ui::Visible(w));
    }
}

TEST_F(CreateGroupWindow, CancelSendsNothing) {
    const size_t before = RequestCount();
    const HWND w = Open();
    ui::SetText(w, IDC_CREATE_NAME, L"新群");
    ui::Click(w, IDCANCEL);
    EXPECT_EQ(RequestCount(), before);
    EXPECT_FALSE(ui::Visible(w));
}

TEST_F(CreateGroupWindow, WithoutSiteOkClosesAndSendsNothing) {
    // Made directly and not by the command, so the dialog has no site to send through and has to
    // be shown by hand. OK must then destroy the window, not just hide it, which is why IsWindow
    // is asked.
    const HWND w = fw::MakeDialog<CCreateGroupDlg>()->m_hWnd;
    ShowWindow(w, SW_SHOWNORMAL);
    ui::SetText(w, IDC_CREATE_NAME, L"新群");
    const size_t before = RequestCount();
    ui::Click(w, IDOK);
    EXPECT_EQ(RequestCount(), before);
    EXPECT_FALSE(IsWindow(w));
}

TEST_F(CreateGroupWindow, AFailingHostCallKeepsTheWindowOpenWithTheUsersTexts) {
    // These are host calls that sending the request goes through. Whichever fails, nothing may go
    // out and what the user typed must still be there for another try.
    for (const char* op : {"IZEBCModuleSite::GetRoot", "IZEBCRoot::CreateData", "IZEBCRoot::GetAccount",
                           "IZEBCData::SetString", "IZEBCModuleSite::SendData"}) {
        SCOPED_TRACE(op);
        const HWND w = Open();
        ui::SetText(w, IDC_CREATE_NAME, L"新群");
        ui::SetText(w, IDC_CREATE_DESCRIPTION, L"描述");
        const size_t before = RequestCount();
        // Armed after Open, so that a host call made while opening cannot use up the fault. Each
        // round works on a window of its own, as the one before stays open.
        refhost::Faults().Fail(op, 1, E_FAIL);
        ui::Click(w, IDOK);
        EXPECT_EQ(RequestCount(), before);
        EXPECT_TRUE(ui::Visible(w));
        EXPECT_EQ(ui::Text(w, IDC_CREATE_NAME), L"新群");
        EXPECT_EQ(ui::Text(w, IDC_CREATE_DESCRIPTION), L"描述");
    }
}

// The host's message loop knows nothing of our dialogs; Enter and Escape still work.
TEST_F(CreateGroupWindow, EnterConfirmsAndEscapeCancelsInTheHostsLoop) {
    const HWND w = Open();
    ui::SetText(w, IDC_CREATE_NAME, L"键盘建的群");
    SetFocus(GetDlgItem(w, IDC_CREATE_NAME));
    // Posted, not sent: a sent key would go straight to the edit's window procedure and pass by
    // the message loop that this test is about.
    PostMessageW(GetDlgItem(w, IDC_CREATE_NAME), WM_KEYDOWN, VK_RETURN, 0);
    ui::Pump();
    EXPECT_FALSE(ui::Visible(w));
    EXPECT_EQ(LastRequest().entries[2], (TextEntry{L"GroupName", L"键盘建的群"}));

    const size_t before = RequestCount();
    const HWND other = Open();
    SetFocus(GetDlgItem(other, IDC_CREATE_DESCRIPTION));
    PostMessageW(GetDlgItem(other, IDC_CREATE_DESCRIPTION), WM_KEYDOWN, VK_ESCAPE, 0);
    ui::Pump();
    EXPECT_FALSE(ui::Visible(other));
    EXPECT_EQ(RequestCount(), before);
}

// --- group share ---------------------------------------------------------------------------

class GroupShareWindow : public WindowFixture {
protected:
    HWND Open() {
        EXPECT_EQ(Command(commands::kGroupShare), S_OK);
        return Module().ShareDlg() ? Module().ShareDlg()->m_hWnd : nullptr;
    }
};

TEST_F(GroupShareWindow, AnEmptyListOfFourColumnsAndNoRequest) {
    const size_t before = RequestCount();
    const HWND w = Open();
    ASSERT_TRUE(ui::Visible(w));
    EXPECT_EQ(RequestCount(), before);
    EXPECT_EQ(ui::Text(w), L"群共享");
    const HWND list = GetDlgItem(w, IDC_FILES_LIST);
    struct Column {
        const wchar_t* header;
        int width;
    };
    const Column columns[] = {{L"文件名", 179}, {L"大小", 80}, {L"上传者", 80}, {L"上传时间", 100}};
    for (int i = 0; i < 4; ++i) {
        wchar_t text[64] = {};
        LVCOLUMNW column{};
        // The mask says which members the list fills in; for the text it needs the buffer and its
        // size beforehand.
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
        column.pszText = text;
        column.cchTextMax = 64;
        ASSERT_TRUE(SendMessageW(list, LVM_GETCOLUMNW, i, reinterpret_cast<LPARAM>(&column))) << i;
        EXPECT_STREQ(text, columns[i].header);
        EXPECT_EQ(column.cx, columns[i].width);
        EXPECT_EQ(column.iSubItem, i);
        // fmt can carry other flags, so just the alignment bits are compared.
        EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT);
    }
    LVCOLUMNW fifth{};
    fifth.mask = LVCF_WIDTH;
    // Index 4 must fail, which proves that there are exactly four columns.
    EXPECT_FALSE(SendMessageW(list, LVM_GETCOLUMNW, 4, reinterpret_cast<LPARAM>(&fifth)));
    const DWORD exStyle = static_cast<DWORD>(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    // At least these three bits (0x20, 0x10 and 0x01) must be set; further styles are allowed.
    EXPECT_EQ(exStyle & 0x31u, 0x31u);
    EXPECT_EQ(winread::RowCount(list), 0);
    // The space figures are fixed texts, whatever the group.
    std::vector<std::wstring> labels;
    for (HWND child = GetWindow(w, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        // Window class names ignore case, so the comparison does too. The labels come in the order
        // of the child windows, and the check below also fails on an extra one.
        if (lstrcmpiW(winread::ClassName(child).c_str(), L"Static") == 0) labels.push_back(ui::Text(child));
    }
    EXPECT_EQ(labels, (std::vector<std::wstring>{L"空间大小：2048  M   (剩余：2048  M)", L"文件大小限制：20 M"}));
}

TEST_F(GroupShareWindow, TheFileButtonsChangeNothing) {
    const size_t before = RequestCount();
    const HWND w = Open();
    // Each click is followed by a check that the window stayed; rows, requests and boxes are
    // checked once after the three clicks, since none of the buttons may touch them.
    for (int id : {IDC_FILES_DOWNLOAD, IDC_FILES_DELETE, IDC_FILES_UPLOAD}) {
        ui::Click(w, id);
        EXPECT_TRUE(ui::Visible(w)) << id;
    }
    EXPECT_EQ(winread::RowCount(GetDlgItem(w, IDC_FILES_LIST)), 0);
    EXPECT_EQ(RequestCount(), before);
    EXPECT_TRUE(Boxes().empty());
    ui::Click(w, IDCANCEL);
    EXPECT_FALSE(ui::Visible(w));
}

}  // namespace
