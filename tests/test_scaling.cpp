// The windows of Plexaro.dll at 100 %, 150 % and 200 % scaling: list columns and the tree's item
// images at the sizes made for the window's DPI, at opening and after a move to a monitor of
// another scale (WM_DPICHANGED). The program runs in the tests' prefix (96 DPI) and, through
// tests/scaling/at-dpi.sh, in a prefix of its own at 144 and 192 DPI (Wine reads the scale,
// LogPixels, at each start); each run checks the scale it is at.
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wrl/client.h>

#include "module/CommandTable.h"
#include "refhost/Data.h"
#include "refhost/Organization.h"
#include "res/resource.h"
#include "support/DllModuleFixture.h"
#include "support/WindowFixture.h"

using Microsoft::WRL::ComPtr;

namespace {

struct Scale {
    UINT dpi;
    std::vector<int> members;  // "帐号", "姓名"
    std::vector<int> share;    // "文件名", "大小", "上传者", "上传时间"
    std::vector<int> board;    // "标  题", "发布人", "时 间" and the four hidden ones
    int image;                 // the tree's images, square
};

const Scale kScales[] = {
    {96, {70, 105}, {179, 80, 80, 100}, {202, 80, 50, 0, 0, 0, 0}, 16},
    {144, {105, 158}, {269, 120, 120, 150}, {303, 120, 75, 0, 0, 0, 0}, 24},
    {192, {140, 210}, {358, 160, 160, 200}, {404, 160, 100, 0, 0, 0, 0}, 32},
};

UINT SystemDpi() {
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return static_cast<UINT>(dpi);
}

const Scale* ScaleAt(UINT dpi) {
    for (const Scale& s : kScales)
        if (s.dpi == dpi) return &s;
    return nullptr;
}

std::vector<int> ColumnWidths(HWND list) {
    const HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    std::vector<int> widths;
    const int count = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) widths.push_back(static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, i, 0)));
    return widths;
}

int ImageSize(HWND tree) {
    const auto images = reinterpret_cast<HIMAGELIST>(SendMessageW(tree, TVM_GETIMAGELIST, TVSIL_NORMAL, 0));
    int cx = 0, cy = 0;
    if (!images || !ImageList_GetIconSize(images, &cx, &cy)) return 0;
    return cx == cy ? cx : -1;
}

class Scaling : public DllModuleFixture {
protected:
    struct Windows {
        HWND members, share, board;
    };
    Windows OpenWindows() {
        using refhost::Department;
        host->Root().SetOrganization(refhost::MakeOrganization(std::vector<Department>{
            {L"外部联系人"}, {L"合作单位"}, {L"临时人员"},
            {L"星河科技", std::vector<Department>{}, std::vector<refhost::User>{{L"zhangsan", L"张三"}}}}));
        EXPECT_EQ(host->Menu().Command(commands::kGroupShare, nullptr), S_OK);
        const ComPtr<IZEBCDataList> group = refhost::MakeListContext({zebc::kGroupObjectBase + 41});
        EXPECT_EQ(host->Menu().Command(commands::kGroupMembers, group.Get()), S_OK);
        const ComPtr<IZEBCGroupContext> board = refhost::MakeGroupContext(L"研发部");
        EXPECT_EQ(host->Menu().Command(commands::kInfoShare, board.Get()), S_OK);
        ui::Pump();
        return {Only(L"群成员设置"), Only(L"群共享"), Only(L"信息共享")};
    }
    static HWND Only(const wchar_t* caption) {
        const std::vector<HWND> found = ui::WindowsCaptioned(caption);
        EXPECT_EQ(found.size(), 1u) << testing::PrintToString(std::wstring(caption));
        return found.empty() ? nullptr : found[0];
    }
    void Expect(const Windows& w, const Scale& s) {
        EXPECT_EQ(ColumnWidths(GetDlgItem(w.members, IDC_MEMBERS_LIST)), s.members);
        EXPECT_EQ(ColumnWidths(GetDlgItem(w.share, IDC_FILES_LIST)), s.share);
        EXPECT_EQ(ColumnWidths(GetDlgItem(w.board, IDC_INFOSHARE_LIST)), s.board);
        EXPECT_EQ(ImageSize(GetDlgItem(w.members, IDC_MEMBERS_TREE)), s.image);
    }
    void TearDown() override {
        for (const wchar_t* caption : {L"群成员设置", L"群共享", L"信息共享"})
            for (const HWND w : ui::WindowsCaptioned(caption)) SendMessageW(w, WM_CLOSE, 0, 0);
        ui::Pump();
        DllModuleFixture::TearDown();
    }
};

TEST_F(Scaling, ColumnsAndImagesHaveTheSizesMadeForTheSystemsScale) {
    const Scale* s = ScaleAt(SystemDpi());
    ASSERT_TRUE(s) << "no sizes for " << SystemDpi() << " DPI";
    Expect(OpenWindows(), *s);
}

// A per-monitor aware host's window moved to a monitor of another scale, and back: the columns and
// images take that scale's sizes, and the windows the rectangle the system suggests.
TEST_F(Scaling, AMoveToAMonitorOfAnotherScaleTakesThatScalesSizesAndTheSuggestedRectangle) {
    const Scale* start = ScaleAt(SystemDpi());
    ASSERT_TRUE(start);
    const Windows w = OpenWindows();
    for (const Scale& to : kScales) {
        if (to.dpi == start->dpi) continue;
        SCOPED_TRACE(testing::Message() << "to " << to.dpi << " DPI");
        for (const Scale* s : {&to, start}) {
            for (const HWND window : {w.members, w.share, w.board}) {
                RECT suggested{};
                GetWindowRect(window, &suggested);
                OffsetRect(&suggested, 10, 20);
                suggested.right += 30;
                suggested.bottom += 40;
                SendMessageW(window, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(s->dpi, s->dpi),
                             reinterpret_cast<LPARAM>(&suggested));
                RECT now{};
                GetWindowRect(window, &now);
                EXPECT_TRUE(EqualRect(&now, &suggested));
            }
            Expect(w, *s);
        }
    }
}

}  // namespace
