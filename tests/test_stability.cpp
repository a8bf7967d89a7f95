// Windows and resources that never leak: every window kind opened and closed again round after
// round, the members tree rebuilt and the board filled anew time after time, through Plexaro.dll,
// leave the process holding exactly what it held before (GDI objects, menus, icons, windows and
// kernel handles, counted one by one), every reference-host object released and the DLL free to
// unload. The runs of 1,000 are scripts/soak --windows.
#include <windows.h>
#include <commctrl.h>

#include <vector>

#include <gtest/gtest.h>

#include "refhost/ComObject.h"
#include "res/resource.h"
#include "soak/SoakHost.h"
#include "support/PlexaroDll.h"
#include "support/ResourceCounts.h"
#include "support/WindowFixture.h"
#include "winread/WinRead.h"

namespace {

TEST(WindowStability, RebuildingTheMembersTreeAndRefillingTheBoardGiveBackEveryObjectAndHandle) {
    ASSERT_EQ(refhost::LiveObjects(), 0);
    {
        soak::SoakHost host;
        ASSERT_EQ(host.WindowsUp().count(L"群成员设置"), 1u);
        ASSERT_EQ(host.WindowsUp().count(L"信息共享"), 1u);
        host.RefreshMembersTree(2);
        host.RefillBoard(2, 10);
        const ResourceCounts before = CountResources();
        host.RefreshMembersTree(25);
        host.RefillBoard(25, 10);
        const ResourceCounts after = CountResources();
        EXPECT_EQ(after.Owned(), before.Owned()) << "before: " << before.Describe() << "\nafter:  " << after.Describe();
        EXPECT_EQ(host.tally().escapes + host.tally().failed, 0u);
        // Each refill started a new list: the board shows the last one's ten rows.
        const std::vector<HWND> board = ui::WindowsCaptioned(L"信息共享");
        ASSERT_EQ(board.size(), 1u);
        EXPECT_EQ(winread::RowCount(GetDlgItem(board[0], IDC_INFOSHARE_LIST)), 10);
        // The tree holds the root, 24 departments and 300 users.
        const std::vector<HWND> members = ui::WindowsCaptioned(L"群成员设置");
        ASSERT_EQ(members.size(), 1u);
        EXPECT_EQ(winread::TreeItemCount(GetDlgItem(members[0], IDC_MEMBERS_TREE)), 1 + 24 + 300);
        host.Finish();
    }
    EXPECT_EQ(refhost::LiveObjects(), 0) << refhost::LiveObjectSummary();
    EXPECT_EQ(PlexaroDll::Get().CanUnloadNow(), S_OK);
}

TEST(WindowStability, OpeningAndClosingEveryKindGivesBackEveryObjectAndHandle) {
    ASSERT_EQ(refhost::LiveObjects(), 0);
    {
        soak::SoakHost host(false);
        // The first rounds make what lives as long as the process: fonts, the controls' classes,
        // the activation context, the window system's cached device contexts (a few GDI objects
        // more after the second round, never more after that).
        host.CycleEveryKind(2);
        const ResourceCounts before = CountResources();
        host.CycleEveryKind(25);
        const ResourceCounts after = CountResources();
        EXPECT_EQ(after.Owned(), before.Owned()) << "before: " << before.Describe() << "\nafter:  " << after.Describe();
        host.Finish();
    }
    EXPECT_EQ(refhost::LiveObjects(), 0) << refhost::LiveObjectSummary();
    EXPECT_EQ(PlexaroDll::Get().CanUnloadNow(), S_OK);
}

}  // namespace
