// The framework's owning holders and guards on real controls: the image list of the organisation
// tree, the pop-up menu at the mouse cursor, and the redraw guard for bulk fills of a list.
//
// Wine answers GetGuiResources with 0 (ERROR_CALL_NOT_IMPLEMENTED), so a holder's handles are
// shown gone one by one: the image list's bitmaps no longer are GDI objects, the menu no menu.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/ComError.h"
#include "framework/Dialog.h"
#include "framework/ImageList.h"
#include "framework/ModalSeam.h"
#include "framework/ModuleState.h"
#include "framework/PopupMenu.h"
#include "framework/RedrawGuard.h"
#include "framework/WindowSubclass.h"
#include "res/resource.h"
#include "support/FrameworkFixture.h"
#include "support/ScriptedModal.h"
#include "support/WindowFixture.h"

namespace {

constexpr int IDC_TREE = 19010;

// A window of the group share kind (its template has the list view IDC_FILES_LIST) with a tree view
// added, that writes down the commands it receives.
class CHolderProbe : public fw::CDialog {
public:
    CHolderProbe() : CDialog(IDD_GROUP_SHARE) {}

    fw::CListCtrl m_list;
    fw::CTreeCtrl m_tree;
    std::vector<std::wstring> m_log;

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        m_tree.m_hWnd = ui::MakeChild(m_hWnd, WC_TREEVIEWW, TVS_HASBUTTONS | TVS_HASLINES, IDC_TREE);
        if (!m_tree.m_hWnd) throw fw::ComError(E_FAIL);
        m_list.InsertColumn(0, L"文件名", 120, 0);
        return TRUE;
    }
    void DoDataExchange(fw::DataExchange& dx) override { DDX_Control(dx, IDC_FILES_LIST, m_list); }
    const fw::MessageMap* GetMessageMap() const override {
        // What the items numbered 88810 to 88812 arrive as.
        static constexpr fw::MessageEntry entries[] = {
            ON_COMMAND(23274, &CHolderProbe::OnMenuDelete),
            ON_COMMAND(23275, &CHolderProbe::OnMenuNew),
            ON_COMMAND(23276, &CHolderProbe::OnMenuModify),
        };
        static const fw::MessageMap map{entries, CDialog::GetMessageMap()};
        return &map;
    }

private:
    void OnMenuDelete() { m_log.push_back(L"delete"); }
    void OnMenuNew() { m_log.push_back(L"new"); }
    void OnMenuModify() { m_log.push_back(L"modify"); }
};

using ImageListHolder = FrameworkFixture;
using PopupMenuHolder = FrameworkFixture;
using RedrawGuardTest = FrameworkFixture;

// --- the image list ------------------------------------------------------------------------------

// The organisation tree's list: 16 x 16, 32-bit colour with a mask, room for 4 growing by 4, on
// white, its four icons in the order that fixes their indices.
constexpr UINT kTreeIcons[] = {IDI_FOLDER_OPEN, IDI_FOLDER_CLOSED, IDI_HIERARCHY, IDI_PERSON};  // 0..3

fw::ImageList MakeTreeImages() {
    fw::ImageList images(16, 16, ILC_COLOR32 | ILC_MASK, 4, 4);
    images.SetBkColor(0xFFFFFF);
    for (const UINT icon : kTreeIcons) images.AddIcon(icon);
    return images;
}

// The 16 x 16 pixels of what draw paints on white.
template <class Draw>
std::vector<DWORD> Pixels(Draw draw) {
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 16, -16, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    const HDC dc = CreateCompatibleDC(nullptr);
    const HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = SelectObject(dc, bitmap);
    const RECT all{0, 0, 16, 16};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    draw(dc);
    GdiFlush();
    std::vector<DWORD> pixels(static_cast<const DWORD*>(bits), static_cast<const DWORD*>(bits) + 16 * 16);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return pixels;
}

std::vector<DWORD> IconPixels(UINT id) {
    const HICON icon = static_cast<HICON>(
        LoadImageW(fw::AfxGetResourceHandle(), MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0));
    EXPECT_TRUE(icon) << id;
    auto pixels = Pixels([&](HDC dc) { DrawIconEx(dc, 0, 0, icon, 16, 16, 0, nullptr, DI_NORMAL); });
    DestroyIcon(icon);
    return pixels;
}

// How far two pictures are apart: summed over the colour channels of all pixels, and at most.
int Distance(const std::vector<DWORD>& a, const std::vector<DWORD>& b) {
    int sum = 0;
    for (size_t p = 0; p < a.size(); ++p)
        for (int shift : {0, 8, 16})
            sum += std::abs(int((a[p] >> shift) & 0xFF) - int((b[p] >> shift) & 0xFF));
    return sum;
}

int MaxChannelDifference(const std::vector<DWORD>& a, const std::vector<DWORD>& b) {
    int most = 0;
    for (size_t p = 0; p < a.size(); ++p)
        for (int shift : {0, 8, 16})
            most = std::max(most, std::abs(int((a[p] >> shift) & 0xFF) - int((b[p] >> shift) & 0xFF)));
    return most;
}

// The GDI bitmaps that hold a list's images and masks.
std::vector<HGDIOBJ> BitmapsOf(HIMAGELIST list) {
    IMAGEINFO info{};
    if (!ImageList_GetImageInfo(list, 0, &info)) return {};
    return {info.hbmImage, info.hbmMask};
}

TEST_F(ImageListHolder, MakesTheTreesListWithItsIconsAtTheirFixedIndices) {
    const fw::ImageList images = MakeTreeImages();
    const HIMAGELIST list = images.get();
    ASSERT_TRUE(list);
    EXPECT_EQ(ImageList_GetImageCount(list), 4);
    int cx = 0, cy = 0;
    EXPECT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
    EXPECT_EQ(cx, 16);
    EXPECT_EQ(cy, 16);
    EXPECT_EQ(ImageList_GetBkColor(list), 0xFFFFFFu);
    const std::vector<HGDIOBJ> bitmaps = BitmapsOf(list);
    ASSERT_EQ(bitmaps.size(), 2u);
    BITMAP colour{};
    ASSERT_TRUE(GetObjectW(bitmaps[0], sizeof colour, &colour));
    EXPECT_EQ(colour.bmBitsPixel, 32);
    EXPECT_EQ(GetObjectType(bitmaps[1]), static_cast<DWORD>(OBJ_BITMAP));  // the mask

    // Index i shows icon kTreeIcons[i]: of the four icons it is nearest that one, and near enough
    // to be the same picture (the list and DrawIconEx round the blend a little differently).
    std::vector<std::vector<DWORD>> icons;
    for (const UINT icon : kTreeIcons) icons.push_back(IconPixels(icon));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto drawn = Pixels([&](HDC dc) { ImageList_Draw(list, i, dc, 0, 0, ILD_TRANSPARENT); });
        int nearest = -1;
        int best = 0;
        for (int j = 0; j < 4; ++j) {
            const int d = Distance(drawn, icons[j]);
            if (nearest < 0 || d < best) nearest = j, best = d;
        }
        EXPECT_EQ(nearest, i);
        EXPECT_LE(MaxChannelDifference(drawn, icons[i]), 4);
    }
}

TEST_F(ImageListHolder, DestroysItsListAndATreeRebuiltTwiceKeepsOnlyTheNewest) {
    CHolderProbe* dlg = fw::MakeDialog<CHolderProbe>();
    fw::ImageList kept;  // as a window keeps it

    // Each build makes its own list, hands it to the tree, then keeps it in place of the last one.
    std::vector<std::vector<HGDIOBJ>> built;
    for (int build = 0; build < 2; ++build) {
        fw::ImageList images = MakeTreeImages();
        built.push_back(BitmapsOf(images.get()));
        dlg->m_tree.SetImageList(images.get());
        kept = std::move(images);
        EXPECT_FALSE(images);
    }
    ASSERT_EQ(built[1].size(), 2u);
    for (const HGDIOBJ bitmap : built[0]) EXPECT_EQ(GetObjectType(bitmap), 0u) << "first build's list lives";
    for (const HGDIOBJ bitmap : built[1]) EXPECT_EQ(GetObjectType(bitmap), static_cast<DWORD>(OBJ_BITMAP));
    EXPECT_EQ(TreeView_GetImageList(dlg->m_tree.m_hWnd, TVSIL_NORMAL), kept.get());

    dlg->m_tree.SetImageList(nullptr);
    kept.Reset();
    EXPECT_FALSE(kept);
    for (const HGDIOBJ bitmap : built[1]) EXPECT_EQ(GetObjectType(bitmap), 0u);
}

TEST_F(ImageListHolder, AnIconTheModuleDoesNotHaveFailsTheAddAndTheListStaysAsItWas) {
    fw::ImageList images(16, 16, ILC_COLOR32 | ILC_MASK, 4, 4);
    EXPECT_EQ(images.AddIcon(IDI_PERSON), 0);
    EXPECT_THROW(images.AddIcon(4242), fw::ComError);
    EXPECT_EQ(ImageList_GetImageCount(images.get()), 1);
    EXPECT_EQ(images.AddIcon(IDI_HIERARCHY), 1);
}

// --- the pop-up menu -----------------------------------------------------------------------------

// Puts the mouse cursor somewhere for a test and back afterwards.
class CursorAt {
public:
    CursorAt(int x, int y) {
        GetCursorPos(&m_before);
        EXPECT_TRUE(SetCursorPos(x, y));
    }
    ~CursorAt() { SetCursorPos(m_before.x, m_before.y); }

private:
    POINT m_before{};
};

TEST_F(PopupMenuHolder, ShowsItsItemsAtTheCursorThroughTheSeamAndIsGoneAfter) {
    CHolderProbe* dlg = fw::MakeDialog<CHolderProbe>();
    ScriptedModal modal;
    modal.AnswerMenus({88812});
    const CursorAt cursor(200, 150);

    HMENU shown = nullptr;
    {
        fw::PopupMenu menu;
        shown = menu.get();
        menu.AppendItem(88811, L"新 增");
        menu.AppendItem(88812, L"修 改");
        menu.AppendItem(88810, L"删 除");
        EXPECT_TRUE(menu.TrackAtCursor(TPM_RIGHTBUTTON, dlg->m_hWnd));
        EXPECT_TRUE(IsMenu(shown));
    }
    EXPECT_FALSE(IsMenu(shown));

    ASSERT_EQ(modal.menus.size(), 1u);
    const ScriptedModal::Menu& seen = modal.menus[0];
    EXPECT_EQ(seen.owner, dlg->m_hWnd);
    EXPECT_EQ(seen.flags, static_cast<UINT>(TPM_RIGHTBUTTON));
    EXPECT_EQ(seen.at.x, 200);
    EXPECT_EQ(seen.at.y, 150);
    ASSERT_EQ(seen.items.size(), 3u);
    const std::vector<std::pair<UINT, std::wstring>> expected{
        {88811, L"新 增"}, {88812, L"修 改"}, {88810, L"删 除"}};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen.items[i].id, expected[i].first);
        EXPECT_EQ(seen.items[i].text, expected[i].second);
        EXPECT_EQ(seen.items[i].state & (MFS_GRAYED | MFS_CHECKED), 0u);
    }

    // The choice reaches the window after the menu is gone, as a command of 16 bits.
    EXPECT_TRUE(dlg->m_log.empty());
    ui::Pump();
    EXPECT_EQ(dlg->m_log, std::vector<std::wstring>{L"modify"});
}

TEST_F(PopupMenuHolder, ChoosingNothingSendsNoCommand) {
    CHolderProbe* dlg = fw::MakeDialog<CHolderProbe>();
    ScriptedModal modal;  // no answer: the menu is dismissed
    const CursorAt cursor(20, 30);
    fw::PopupMenu menu;
    menu.AppendItem(88811, L"新 增");
    menu.TrackAtCursor(TPM_RIGHTBUTTON, dlg->m_hWnd);
    ui::Pump();
    EXPECT_TRUE(dlg->m_log.empty());
    ASSERT_EQ(modal.menus.size(), 1u);
    EXPECT_EQ(modal.menus[0].at.x, 20);
    EXPECT_EQ(modal.menus[0].at.y, 30);
}

// --- the redraw guard ----------------------------------------------------------------------------

bool NeedsPaint(HWND control) { return GetUpdateRect(control, nullptr, FALSE) != FALSE; }

TEST_F(RedrawGuardTest, AFillUnderTheGuardPaintsNothingUntilItEndsThenRedrawIsOn) {
    CHolderProbe* dlg = fw::MakeDialog<CHolderProbe>();
    ShowWindow(dlg->m_hWnd, SW_SHOWNA);
    const HWND list = dlg->m_list.m_hWnd;
    UpdateWindow(dlg->m_hWnd);
    ASSERT_FALSE(NeedsPaint(list));

    {
        const fw::RedrawGuard quiet(dlg->m_list);
        for (const wchar_t* name : {L"报告.doc", L"b.txt", L"预算.xls"})
            dlg->m_list.InsertItem(dlg->m_list.GetItemCount(), name);
        EXPECT_FALSE(NeedsPaint(list)) << "the list repainted during the fill";
    }
    EXPECT_TRUE(NeedsPaint(list)) << "no repaint at the end";
    EXPECT_EQ(dlg->m_list.GetItemCount(), 3);

    // Redraw is back on: the next row repaints by itself.
    UpdateWindow(dlg->m_hWnd);
    ASSERT_FALSE(NeedsPaint(list));
    dlg->m_list.InsertItem(3, L"c.txt");
    EXPECT_TRUE(NeedsPaint(list));
}

// --- subclass chains ---------------------------------------------------------------------------

// Each procedure of a chain sees a message before the ones added before it and passes it on;
// one taken out no longer sees anything, and with the last one the control has its own window
// procedure again. A destroyed control takes its chain with it.
LRESULT CALLBACK Logging(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR data) {
    if (message == WM_USER + 7) reinterpret_cast<std::vector<int>*>(data)->push_back(static_cast<int>(id));
    return fw::CallNextSubclass(window, message, wParam, lParam);
}

LRESULT CALLBACK Swallowing(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == WM_SETTEXT) return TRUE;  // the text never reaches the control
    return fw::CallNextSubclass(window, message, wParam, lParam);
}

TEST(SubclassChain, CallsTheNewestFirstPassesOnAndGivesTheControlItsProcedureBack) {
    const HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_POPUP, 0, 0, 50, 20, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(edit);
    const LONG_PTR own = GetWindowLongPtrW(edit, GWLP_WNDPROC);
    std::vector<int> seen;
    ASSERT_TRUE(fw::AddSubclass(edit, &Logging, 1, reinterpret_cast<DWORD_PTR>(&seen)));
    ASSERT_TRUE(fw::AddSubclass(edit, &Logging, 2, reinterpret_cast<DWORD_PTR>(&seen)));
    SendMessageW(edit, WM_USER + 7, 0, 0);
    EXPECT_EQ(seen, (std::vector<int>{2, 1}));
    SetWindowTextW(edit, L"甲");  // passed on to the control
    EXPECT_EQ(ui::Text(edit), L"甲");

    ASSERT_TRUE(fw::AddSubclass(edit, &Swallowing, 3, 0));
    SetWindowTextW(edit, L"乙");
    EXPECT_EQ(ui::Text(edit), L"甲");
    fw::RemoveSubclass(edit, &Swallowing, 3);
    fw::RemoveSubclass(edit, &Logging, 2);
    seen.clear();
    SendMessageW(edit, WM_USER + 7, 0, 0);
    EXPECT_EQ(seen, (std::vector<int>{1}));
    fw::RemoveSubclass(edit, &Logging, 1);
    EXPECT_EQ(GetWindowLongPtrW(edit, GWLP_WNDPROC), own);

    ASSERT_TRUE(fw::AddSubclass(edit, &Logging, 1, reinterpret_cast<DWORD_PTR>(&seen)));
    EXPECT_TRUE(DestroyWindow(edit));
    // A new window may get the same handle: it starts without a chain.
    const HWND next = CreateWindowExW(0, L"EDIT", L"", WS_POPUP, 0, 0, 50, 20, nullptr, nullptr, nullptr, nullptr);
    seen.clear();
    SendMessageW(next, WM_USER + 7, 0, 0);
    EXPECT_TRUE(seen.empty());
    DestroyWindow(next);
}


// A link that takes itself out and passes the message on: the window's own procedure still gets
// it, WM_NCDESTROY included, and the window has its own procedure again afterwards, as with
// comctl32's subclassing, which the test runs beside ours.
enum class Removal { BeforeNext, AfterNext };

struct SubclassProbe {
    static inline std::vector<UINT> ownSaw;  // the window's own procedure
    static constexpr UINT kOrdinary = WM_USER + 9;

    static LRESULT CALLBACK Own(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == kOrdinary || message == WM_NCDESTROY) ownSaw.push_back(message);
        if (message == kOrdinary) return 42;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    static HWND Make() {
        static const ATOM atom = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = &Own;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"PlexaroSubclassProbe";
            return RegisterClassW(&wc);
        }();
        return atom ? CreateWindowExW(0, L"PlexaroSubclassProbe", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr)
                    : nullptr;
    }
    // The link: data is the message it leaves at and how.
    static LRESULT CALLBACK Ours(HWND w, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR data) {
        const auto [leaveAt, removal] = *reinterpret_cast<const std::pair<UINT, Removal>*>(data);
        if (message != leaveAt) return fw::CallNextSubclass(w, message, wParam, lParam);
        if (removal == Removal::BeforeNext) fw::RemoveSubclass(w, &Ours, id);
        const LRESULT result = fw::CallNextSubclass(w, message, wParam, lParam);
        if (removal == Removal::AfterNext) fw::RemoveSubclass(w, &Ours, id);
        return result;
    }
    static LRESULT CALLBACK Theirs(HWND w, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR data) {
        const auto [leaveAt, removal] = *reinterpret_cast<const std::pair<UINT, Removal>*>(data);
        if (message != leaveAt) return DefSubclassProc(w, message, wParam, lParam);
        if (removal == Removal::BeforeNext) RemoveWindowSubclass(w, &Theirs, id);
        const LRESULT result = DefSubclassProc(w, message, wParam, lParam);
        if (removal == Removal::AfterNext) RemoveWindowSubclass(w, &Theirs, id);
        return result;
    }
};

struct LeavingCase {
    const char* name;
    UINT message;
    Removal removal;
};
void PrintTo(const LeavingCase& c, std::ostream* os) { *os << c.name; }

class SubclassLeaving : public testing::TestWithParam<LeavingCase> {};

TEST_P(SubclassLeaving, TheWindowsOwnProcedureStillGetsTheMessageAsWithComctl32) {
    const LeavingCase& c = GetParam();
    const std::pair<UINT, Removal> leave{c.message, c.removal};
    for (const bool comctl32 : {true, false}) {
        SCOPED_TRACE(comctl32 ? "comctl32" : "ours");
        SubclassProbe::ownSaw.clear();
        const HWND w = SubclassProbe::Make();
        ASSERT_TRUE(w);
        const LONG_PTR own = GetWindowLongPtrW(w, GWLP_WNDPROC);
        const auto data = reinterpret_cast<DWORD_PTR>(&leave);
        ASSERT_TRUE(comctl32 ? SetWindowSubclass(w, &SubclassProbe::Theirs, 1, data)
                             : fw::AddSubclass(w, &SubclassProbe::Ours, 1, data));
        if (c.message == WM_NCDESTROY) {
            EXPECT_TRUE(DestroyWindow(w));
            EXPECT_EQ(SubclassProbe::ownSaw, (std::vector<UINT>{WM_NCDESTROY}));
            continue;
        }
        EXPECT_EQ(SendMessageW(w, c.message, 0, 0), 42);
        EXPECT_EQ(GetWindowLongPtrW(w, GWLP_WNDPROC), own);
        EXPECT_EQ(SendMessageW(w, c.message, 0, 0), 42);
        EXPECT_EQ(SubclassProbe::ownSaw, (std::vector<UINT>{SubclassProbe::kOrdinary, SubclassProbe::kOrdinary}));
        EXPECT_TRUE(DestroyWindow(w));
        EXPECT_EQ(SubclassProbe::ownSaw.back(), static_cast<UINT>(WM_NCDESTROY));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Removals, SubclassLeaving,
    testing::Values(LeavingCase{"OrdinaryRemovedBeforeNext", SubclassProbe::kOrdinary, Removal::BeforeNext},
                    LeavingCase{"OrdinaryRemovedAfterNext", SubclassProbe::kOrdinary, Removal::AfterNext},
                    LeavingCase{"NcDestroyRemovedBeforeNext", WM_NCDESTROY, Removal::BeforeNext},
                    LeavingCase{"NcDestroyRemovedAfterNext", WM_NCDESTROY, Removal::AfterNext}),
    [](const testing::TestParamInfo<LeavingCase>& info) { return std::string(info.param.name); });

}  // namespace
