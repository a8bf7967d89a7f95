// Windows and resources that never leak: every window kind opened and closed again round after
// round, through Plexaro.dll, leaves the process holding exactly what it held before (GDI
// objects, menus, icons, windows and kernel handles, counted one by one), every reference-host
// object released and the DLL free to unload. The 1,000-round runs are scripts/soak --windows.
#include <windows.h>

#include <gtest/gtest.h>

#include "refhost/ComObject.h"
#include "soak/SoakHost.h"
#include "support/PlexaroDll.h"
#include "support/ResourceCounts.h"

namespace {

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
        EXPECT_EQ(after.Describe(), before.Describe());
        host.Finish();
    }
    EXPECT_EQ(refhost::LiveObjects(), 0) << refhost::LiveObjectSummary();
    EXPECT_EQ(PlexaroDll::Get().CanUnloadNow(), S_OK);
}

}  // namespace
