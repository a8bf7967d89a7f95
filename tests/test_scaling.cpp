// The windows of Plexaro.dll at 100 %, 150 % and 200 % scaling: list columns and the tree's item
// images at the sizes made for the window's DPI, at opening and after a move to a monitor of
// another scale (WM_DPICHANGED). The program runs in the tests' prefix (96 DPI) and, through
// tests/scaling/at-dpi.sh, in a prefix of its own at 144 and 192 DPI (Wine reads the scale,
// LogPixels, at each start); each run checks the scale it is at.
#include <windows.h>
#include <commctrl.h>

#include <cmath>
#include <cstdlib>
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
#include "winread/WinRead.h"

using Microsoft::WRL::ComPtr;

namespace {

struct Scale {
    UINT dpi;
    std::vector<int> members;  // "帐号", "姓名"
    std::vector<int> share;    // "文件名", "大小", "上传者", "上传时间"
    std::vector<int> board;    // "标  题", "发布人", "时 间" and the four hidden ones
    int image;                 // the tree's images, square
    LONG fontHeight;           // the templates' font, "MS Sans Serif" 8 points, as a character height
};

const Scale kScales[] = {
    {96, {70, 105}, {179, 80, 80, 100}, {202, 80, 50, 0, 0, 0, 0}, 16, -11},
    {144, {105, 158}, {269, 120, 120, 150}, {303, 120, 75, 0, 0, 0, 0}, 24, -16},
    {192, {140, 210}, {358, 160, 160, 200}, {404, 160, 100, 0, 0, 0, 0}, 32, -21},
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

std::vector<int> ColumnWidths(HWND list) { return winread::ColumnWidths(list); }

int ImageSize(HWND tree) {
    const SIZE size = winread::TreeImageSize(tree);
    return size.cx == size.cy ? size.cx : -1;
}

// Each control of a window (its direct children, in order) in the window's client coordinates.
std::vector<RECT> ControlRects(HWND window) {
    std::vector<RECT> rects;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT r{};
        GetWindowRect(child, &r);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
        rects.push_back(r);
    }
    return rects;
}

// The character heights of the controls' fonts (0 for a control without a font of its own), in order.
std::vector<LONG> FontHeights(HWND window) {
    std::vector<LONG> heights;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        LOGFONTW font{};
        const auto handle = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
        heights.push_back(handle && GetObjectW(handle, sizeof font, &font) ? font.lfHeight : 0);
    }
    return heights;
}

// Where a rectangle taken at one scale stands at another, to the nearest pixel.
RECT Scaled(const RECT& r, UINT from, UINT to) {
    auto at = [&](LONG v) { return static_cast<LONG>(std::lround(static_cast<double>(v) * to / from)); };
    return {at(r.left), at(r.top), at(r.right), at(r.bottom)};
}

bool WithinAPixel(const RECT& a, const RECT& b) {
    return std::labs(a.left - b.left) <= 1 && std::labs(a.top - b.top) <= 1 && std::labs(a.right - b.right) <= 1 &&
           std::labs(a.bottom - b.bottom) <= 1;
}

std::string Print(const RECT& r) {
    return "{" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + "}";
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
// images take that scale's sizes, every control its place and size at that scale (within a pixel
// of where it stood, scaled), the controls' font the template's size at that scale, and the
// windows the rectangle the system suggests.
TEST_F(Scaling, AMoveToAMonitorOfAnotherScaleTakesThatScalesSizesAndTheSuggestedRectangle) {
    const Scale* start = ScaleAt(SystemDpi());
    ASSERT_TRUE(start);
    const Windows w = OpenWindows();
    const std::vector<RECT> opened[] = {ControlRects(w.members), ControlRects(w.share), ControlRects(w.board)};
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
            int index = 0;
            for (const HWND window : {w.members, w.share, w.board}) {
                SCOPED_TRACE(testing::Message() << "window " << index << ", at " << s->dpi << " DPI");
                const std::vector<RECT> now = ControlRects(window);
                const std::vector<RECT>& before = opened[index++];
                ASSERT_EQ(now.size(), before.size());
                for (size_t i = 0; i < now.size(); ++i) {
                    const RECT expected = Scaled(before[i], start->dpi, s->dpi);
                    EXPECT_TRUE(WithinAPixel(now[i], expected))
                        << "control " << i << ": " << Print(now[i]) << ", expected " << Print(expected);
                }
                for (const LONG height : FontHeights(window)) EXPECT_EQ(height, s->fontHeight);
            }
        }
    }
}

}  // namespace
