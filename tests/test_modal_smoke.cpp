// The real message boxes, through Plexaro.dll: no scripted answerer can reach into the DLL, so
// a CBT hook of the test thread reads each box as it appears and presses a button, as a user would.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/CommandTable.h"
#include "refhost/Data.h"
#include "support/BoxPresser.h"
#include "support/DllModuleFixture.h"
#include "support/WindowFixture.h"

using Microsoft::WRL::ComPtr;

namespace {

// Sends menu commands to the module in the DLL and lets a BoxPresser answer the message boxes that
// come up inside those calls. The presser takes its answers up front and records what each box
// showed in `seen`, which the tests read afterwards. TearDown cancels a create-group window that
// is still open before the base fixture takes the host down.
class RealBoxes : public DllModuleFixture {
protected:
    void TearDown() override {
        for (HWND w : ui::WindowsCaptioned(L"创建群")) SendMessageW(w, WM_COMMAND, IDCANCEL, 0);
        ui::Pump();
        DllModuleFixture::TearDown();
    }
};

TEST_F(RealBoxes, TheDissolveConfirmationAsksWithoutOwnerAndOnlyOkSends) {
    ComPtr<IZEBCDataList> group = refhost::MakeListContext({zebc::kGroupObjectBase + 42});
    const size_t before = host->Requests().size();
    {
        // Answers are used in order: Cancel for the first command, OK for the second.
        BoxPresser presser({IDCANCEL, IDOK});
        EXPECT_EQ(host->Menu().Command(commands::kDissolveGroup, group.Get()), S_OK);
        // Checked between the two commands, because the final count alone could not tell which
        // answer sent the request.
        EXPECT_EQ(host->Requests().size(), before);
        EXPECT_EQ(host->Menu().Command(commands::kDissolveGroup, group.Get()), S_OK);
        ASSERT_EQ(presser.seen.size(), 2u);
        for (const SeenBox& box : presser.seen) {
            EXPECT_EQ(box.caption, L"提示");
            EXPECT_EQ(box.text, L"确定解散该群?");
            EXPECT_FALSE(box.owned);
        }
    }
    ASSERT_EQ(host->Requests().size(), before + 1);
    EXPECT_EQ(host->Requests().back().entries[1], (refhost::TextEntry{L"Content", L"DelGroup"}));
    EXPECT_EQ(host->Requests().back().entries[2], (refhost::TextEntry{L"GroupID", L"42"}));
}

TEST_F(RealBoxes, TheCreateGroupWarningIsARealBox) {
    ASSERT_EQ(host->Menu().Command(commands::kCreateGroup, nullptr), S_OK);
    const std::vector<HWND> windows = ui::WindowsCaptioned(L"创建群");
    ASSERT_EQ(windows.size(), 1u);
    // The click returns only once the box is answered, so the presser must exist first.
    BoxPresser presser({IDOK});
    ui::Click(windows[0], IDOK);
    ASSERT_EQ(presser.seen.size(), 1u);
    EXPECT_EQ(presser.seen[0].caption, L"提示");
    EXPECT_EQ(presser.seen[0].text, L"群名称不能为空!");
    EXPECT_TRUE(ui::Visible(windows[0]));
}

}  // namespace
