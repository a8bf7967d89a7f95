// screenshots: opens every window of the module with sample data and writes one 32-bit BMP per
// window into the folder given on the command line (scripts/screenshots turns them into PNGs).
//
// Under Wine's null graphics driver PrintWindow paints only the dialog background and
// non-client painting never reaches a memory DC. So each window's client area is printed
// (WM_PRINT) into a bitmap of its own, its children are blitted in place, and frames, borders,
// scroll bars and the caption are drawn here from the windows' styles.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "channel/CreateGroupDlg.h"
#include "channel/GroupShareDlg.h"
#include "framework/ComError.h"
#include "framework/Dialog.h"
#include "framework/LiveDialogs.h"
#include "groupwin/GroupInfoDlg.h"
#include "groupwin/GroupNoticeDlg.h"
#include "groupwin/ShareSettingsDlg.h"
#include "refhost/Data.h"
#include "refhost/Host.h"
#include "refhost/Organization.h"
#include "res/resource.h"
#include "shareboard/InfoShareDlg.h"

namespace {

// ---- The windows, made and filled through their own public functions. Adding one is a row. ----

fw::CDialog* CreateGroup() {
    auto* dlg = fw::MakeDialog<CCreateGroupDlg>();
    SetDlgItemTextW(dlg->m_hWnd, IDC_CREATE_NAME, L"产品研发部");
    SetDlgItemTextW(dlg->m_hWnd, IDC_CREATE_DESCRIPTION,
                    L"产品研发部全体同事的工作群，用于日常沟通、需求评审和版本发布通知。");
    return dlg;
}

fw::CDialog* GroupShare() { return fw::MakeDialog<CGroupShareDlg>(); }

fw::CDialog* GroupInfo() {
    auto* dlg = fw::MakeDialog<CGroupInfoDlg>();
    dlg->FillInfo(nullptr, L"10086", L"市场推广组",
                  L"本周五下午三点在三楼会议室召开季度总结会，请各位准时参加。",
                  L"市场推广组日常工作交流群，发布活动方案、推广数据和客户反馈。", true);
    return dlg;
}

fw::CDialog* GroupNotice() {
    auto* dlg = fw::MakeDialog<CGroupNoticeDlg>();
    dlg->FillNotice(nullptr,
                    L"各位同事：\r\n本周六上午九点至十二点进行服务器例行维护，期间群共享暂停使用，"
                    L"请提前下载所需文件。\r\n行政部");
    return dlg;
}

fw::CDialog* ShareSettings() {
    auto* dlg = fw::MakeDialog<CShareSettingsDlg>();
    dlg->FillSettings(nullptr, L"10086", L"2048", L"512", L"1536", L"20", L"doc;xls;ppt;txt;zip");
    return dlg;
}

// The board fills its rows from the server's answers and looks the publishers up in the host's
// directory: a reference host stands in for both, for as long as the program runs.
fw::CDialog* InfoShare() {
    static refhost::Host host;
    host.Root().SetAccount(L"zhangsan");
    host.Root().SetUserDirectory(refhost::MakeUserDirectory(
        {{L"zhangsan", L"张三"}, {L"lisi", L"李四"}, {L"wangwu", L"王五"}, {L"zhaoliu", L"赵六"}}));
    struct Row {
        LONG id;
        const wchar_t *title, *content, *memo, *user, *time;
    };
    const Row rows[] = {
        {1024, L"年终总结会议通知", L"12月30日下午两点在三楼大会议室召开年终总结会，请各组准备十分钟的汇报。",
         L"请提前十分钟入场", L"zhangsan", L"2026-12-24 09:30:00"},
        {1023, L"元旦放假安排", L"1月1日至1月3日放假，共三天；1月4日（周日）正常上班。", L"", L"lisi",
         L"2026-12-22 17:05:12"},
        {1019, L"服务器例行维护", L"本周六上午九点至十二点进行例行维护，期间群共享暂停使用。", L"运维组",
         L"wangwu", L"2026-12-18 14:00:00"},
        {1012, L"新员工入职培训", L"下周一上午在二楼培训室进行新员工入职培训。", L"人事部", L"zhaoliu",
         L"2026-12-15 10:00:00"},
    };
    auto* dlg = fw::MakeDialog<CInfoShareDlg>();
    dlg->InitBoard(static_cast<IZEBCModuleSite*>(&host.Site()), L"研发中心技术交流群", true);
    bool first = true;
    for (const Row& r : rows) {
        const auto data = refhost::MakeData();
        refhost::Put(data.Get(), L"ID", r.id);
        refhost::Put(data.Get(), L"Msg_Title", r.title);
        refhost::Put(data.Get(), L"Msg_Content", r.content);
        refhost::Put(data.Get(), L"Msg_Memo", r.memo);
        refhost::Put(data.Get(), L"SubUser", r.user);
        refhost::Put(data.Get(), L"SubTime", r.time);
        dlg->OnShareMsgData(first ? L"1" : L"2", L"研发中心技术交流群", data);
        first = false;
    }
    // The first message selected, as a click leaves it: the pane shows it.
    const HWND list = dlg->GetDlgItem(IDC_BOARD_LIST);
    ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    dlg->GotoDlgCtrl(list);
    return dlg;
}

struct Shot {
    const wchar_t* file;  // without extension
    fw::CDialog* (*make)();
};

constexpr Shot kShots[] = {
    {L"create_group", &CreateGroup},      // 19000
    {L"group_info", &GroupInfo},          // 19003
    {L"share_settings", &ShareSettings},  // 19006
    {L"group_notice", &GroupNotice},      // 19007
    {L"group_share", &GroupShare},        // 19008
    {L"info_share", &InfoShare},          // 19014
};

// ---- GDI resources ----

// Owns a DC or a GDI object and releases it.
template <class Handle, BOOL(WINAPI* Release)(Handle)>
class Owned {
public:
    explicit Owned(Handle handle) noexcept : m_handle(handle) {}
    ~Owned() {
        if (m_handle) Release(m_handle);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Handle get() const noexcept { return m_handle; }

private:
    Handle m_handle;
};
using MemoryDC = Owned<HDC, &DeleteDC>;
using GdiObject = Owned<HGDIOBJ, &DeleteObject>;

// Selects an object into a DC for the scope's lifetime.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) noexcept
        : m_dc(dc), m_previous(object ? SelectObject(dc, object) : nullptr) {}
    ~Selection() {
        if (m_previous) SelectObject(m_dc, m_previous);
    }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    HDC m_dc;
    HGDIOBJ m_previous;
};

// A top-down 32-bit DIB section selected into a memory DC of its own.
class Canvas {
public:
    Canvas(int width, int height)
        : m_width(width),
          m_height(height),
          m_dc(CreateCompatibleDC(nullptr)),
          m_bitmap(MakeBitmap(width, height, &m_bits)),
          m_select(m_dc.get(), m_bitmap.get()) {}
    HDC dc() const noexcept { return m_dc.get(); }
    int width() const noexcept { return m_width; }
    int height() const noexcept { return m_height; }
    bool valid() const noexcept { return m_dc.get() && m_bitmap.get() && m_bits; }
    const void* bits() const noexcept { return m_bits; }

    void Fill(int systemColour) {
        const RECT all{0, 0, m_width, m_height};
        FillRect(dc(), &all, GetSysColorBrush(systemColour));
    }

private:
    static HBITMAP MakeBitmap(int width, int height, void** bits) {
        *bits = nullptr;
        if (width <= 0 || height <= 0) return nullptr;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
    }

    int m_width;
    int m_height;
    void* m_bits = nullptr;
    MemoryDC m_dc;
    GdiObject m_bitmap;
    Selection m_select;
};

// ---- Painting ----

std::wstring ClassName(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

bool IsGroupBox(HWND hwnd) {
    return ClassName(hwnd) == L"Button" && (GetWindowLongW(hwnd, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
}

// A window's background before it paints: the window colour for controls that take user
// data, the face colour for the rest (read-only and disabled edits included).
int BackgroundOf(HWND hwnd) {
    const std::wstring name = ClassName(hwnd);
    if (name == L"Edit") {
        const bool writable = IsWindowEnabled(hwnd) && !(GetWindowLongW(hwnd, GWL_STYLE) & ES_READONLY);
        return writable ? COLOR_WINDOW : COLOR_3DFACE;
    }
    const bool data = name == L"SysListView32" || name == L"SysTreeView32" || name == L"ListBox" ||
                      name == L"SysDateTimePick32";
    return data ? COLOR_WINDOW : COLOR_3DFACE;
}

void FillSolid(HDC dc, const RECT& r, int systemColour) { FillRect(dc, &r, GetSysColorBrush(systemColour)); }

void DrawButtonFace(HDC dc, RECT r) {
    FillSolid(dc, r, COLOR_3DFACE);
    DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
}

// The glyph font of the frame controls is missing under the null driver: arrows are polygons.
enum class Arrow { up, down, left, right };

void DrawArrow(HDC dc, const RECT& box, Arrow direction, bool enabled) {
    const int cx = (box.left + box.right) / 2;
    const int cy = (box.top + box.bottom) / 2;
    const int h = std::max(2L, std::min(box.right - box.left, box.bottom - box.top) / 4);
    POINT p[3];
    switch (direction) {
        case Arrow::up:
            p[0] = {cx - h, cy + h / 2}, p[1] = {cx + h, cy + h / 2}, p[2] = {cx, cy - h / 2 - 1};
            break;
        case Arrow::down:
            p[0] = {cx - h, cy - h / 2}, p[1] = {cx + h, cy - h / 2}, p[2] = {cx, cy + h / 2 + 1};
            break;
        case Arrow::left:
            p[0] = {cx + h / 2, cy - h}, p[1] = {cx + h / 2, cy + h}, p[2] = {cx - h / 2 - 1, cy};
            break;
        case Arrow::right:
            p[0] = {cx - h / 2, cy - h}, p[1] = {cx - h / 2, cy + h}, p[2] = {cx + h / 2 + 1, cy};
            break;
    }
    const int colour = enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT;
    const GdiObject pen(CreatePen(PS_SOLID, 1, GetSysColor(colour)));
    const Selection usePen(dc, pen.get());
    const Selection useBrush(dc, GetSysColorBrush(colour));
    Polygon(dc, p, 3);
}

// The track of a scroll bar: the face and highlight colours dithered, as the system draws it.
void FillTrack(HDC dc, const RECT& r) {
    static const WORD pattern[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
    const GdiObject bits(CreateBitmap(8, 8, 1, 1, pattern));
    const GdiObject brush(CreatePatternBrush(static_cast<HBITMAP>(bits.get())));
    if (!brush.get()) return FillSolid(dc, r, COLOR_SCROLLBAR);
    const COLORREF text = SetTextColor(dc, GetSysColor(COLOR_3DFACE));
    const COLORREF back = SetBkColor(dc, GetSysColor(COLOR_3DHILIGHT));
    FillRect(dc, &r, static_cast<HBRUSH>(brush.get()));
    SetTextColor(dc, text);
    SetBkColor(dc, back);
}

// One scroll bar as GetScrollBarInfo reports it; origin turns screen into canvas coordinates.
void DrawScrollBar(HWND hwnd, HDC dc, LONG object, POINT origin) {
    SCROLLBARINFO info{};
    info.cbSize = sizeof info;
    if (!GetScrollBarInfo(hwnd, object, &info) || (info.rgstate[0] & STATE_SYSTEM_INVISIBLE)) return;
    RECT bar = info.rcScrollBar;
    OffsetRect(&bar, origin.x, origin.y);
    if (IsRectEmpty(&bar)) return;
    const bool vertical = object == OBJID_VSCROLL;
    const bool enabled = !(info.rgstate[0] & STATE_SYSTEM_UNAVAILABLE);
    FillTrack(dc, bar);
    // A disabled bar reports no button size: its buttons are square, or share a short bar.
    const LONG length = vertical ? bar.bottom - bar.top : bar.right - bar.left;
    const LONG thickness = vertical ? bar.right - bar.left : bar.bottom - bar.top;
    const LONG button = info.dxyLineButton > 0 ? info.dxyLineButton : std::min(thickness, length / 2);
    RECT first = bar, second = bar;
    if (vertical) {
        first.bottom = first.top + button;
        second.top = second.bottom - button;
    } else {
        first.right = first.left + button;
        second.left = second.right - button;
    }
    DrawButtonFace(dc, first);
    DrawButtonFace(dc, second);
    DrawArrow(dc, first, vertical ? Arrow::up : Arrow::left, enabled);
    DrawArrow(dc, second, vertical ? Arrow::down : Arrow::right, enabled);
    if (enabled && info.xyThumbBottom > info.xyThumbTop) {
        RECT thumb = bar;
        (vertical ? thumb.top : thumb.left) = (vertical ? bar.top : bar.left) + info.xyThumbTop;
        (vertical ? thumb.bottom : thumb.right) = (vertical ? bar.top : bar.left) + info.xyThumbBottom;
        DrawButtonFace(dc, thumb);
    }
}

// Title bar and close box, above the client area within the frame.
void DrawCaptionBar(HWND hwnd, HDC dc, const RECT& inside, int clientTop) {
    const int height = GetSystemMetrics(SM_CYCAPTION);
    RECT caption{inside.left, clientTop - height, inside.right, clientTop - 1};
    DrawCaption(hwnd, dc, &caption, DC_ACTIVE | DC_TEXT | DC_GRADIENT);
    if (!(GetWindowLongW(hwnd, GWL_STYLE) & WS_SYSMENU)) return;
    const int size = height - 5;
    const RECT box{caption.right - size - 2, caption.top + 2, caption.right - 2, caption.top + 2 + size};
    DrawButtonFace(dc, box);
    const GdiObject pen(CreatePen(PS_SOLID, 2, GetSysColor(COLOR_BTNTEXT)));
    const Selection usePen(dc, pen.get());
    const int m = size / 4 + 1;
    MoveToEx(dc, box.left + m, box.top + m, nullptr);
    LineTo(dc, box.right - m - 1, box.bottom - m - 1);
    MoveToEx(dc, box.right - m - 1, box.top + m, nullptr);
    LineTo(dc, box.left + m, box.bottom - m - 1);
}

// What the window's own non-client painting would draw: frame or border, caption, scroll bars.
void DrawNonClient(HWND hwnd, HDC dc, const RECT& window, POINT clientTopLeft) {
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    const LONG exStyle = GetWindowLongW(hwnd, GWL_EXSTYLE);
    RECT r{0, 0, window.right - window.left, window.bottom - window.top};
    if ((style & (WS_DLGFRAME | WS_THICKFRAME)) || (exStyle & WS_EX_DLGMODALFRAME)) {
        DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
        const int extra = GetSystemMetrics(SM_CXDLGFRAME) - GetSystemMetrics(SM_CXEDGE);
        if (extra > 0) InflateRect(&r, -extra, -extra);
    } else if (exStyle & WS_EX_CLIENTEDGE) {
        DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    } else if (exStyle & WS_EX_STATICEDGE) {
        DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    } else if (style & WS_BORDER) {
        FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
        InflateRect(&r, -1, -1);
    }
    if ((style & WS_CAPTION) == WS_CAPTION) DrawCaptionBar(hwnd, dc, r, clientTopLeft.y);
    const POINT origin{-window.left, -window.top};
    if (style & WS_VSCROLL) DrawScrollBar(hwnd, dc, OBJID_VSCROLL, origin);
    if (style & WS_HSCROLL) DrawScrollBar(hwnd, dc, OBJID_HSCROLL, origin);
}

void PaintTree(HWND hwnd, HDC target, POINT at);

// Visible children, bottom of the z-order first. Group boxes go before everything: they
// enclose their siblings and would otherwise cover them. clientOrigin is the parent's client
// area in screen coordinates.
void PaintChildren(HWND parent, HDC target, POINT clientOrigin) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (IsWindowVisible(child)) children.push_back(child);
    }
    std::vector<HWND> order;
    std::copy_if(children.begin(), children.end(), std::back_inserter(order), IsGroupBox);
    std::copy_if(children.rbegin(), children.rend(), std::back_inserter(order),
                 [](HWND child) { return !IsGroupBox(child); });
    for (HWND child : order) {
        RECT r{};
        GetWindowRect(child, &r);
        PaintTree(child, target, {r.left - clientOrigin.x, r.top - clientOrigin.y});
    }
}

// Paints a window and its children into target at `at`: the client area printed into a
// bitmap of its own (so the control paints from its client origin), the non-client parts
// drawn around it.
void PaintTree(HWND hwnd, HDC target, POINT at) {
    RECT window{};
    GetWindowRect(hwnd, &window);
    RECT client{};
    GetClientRect(hwnd, &client);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    const POINT clientTopLeft{origin.x - window.left, origin.y - window.top};

    Canvas canvas(window.right - window.left, window.bottom - window.top);
    if (!canvas.valid()) return;
    const int background = BackgroundOf(hwnd);
    canvas.Fill(background);
    DrawNonClient(hwnd, canvas.dc(), window, clientTopLeft);
    Canvas body(client.right, client.bottom);
    if (body.valid()) {
        body.Fill(background);
        SendMessageW(hwnd, WM_PRINT, reinterpret_cast<WPARAM>(body.dc()), PRF_CLIENT | PRF_ERASEBKGND);
        PaintChildren(hwnd, body.dc(), origin);
        BitBlt(canvas.dc(), clientTopLeft.x, clientTopLeft.y, body.width(), body.height(), body.dc(), 0, 0,
               SRCCOPY);
    }
    BitBlt(target, at.x, at.y, canvas.width(), canvas.height(), canvas.dc(), 0, 0, SRCCOPY);
}

// ---- Output ----

bool WriteBmp(const std::wstring& path, const Canvas& canvas) {
    const DWORD pixels = static_cast<DWORD>(canvas.width()) * canvas.height() * 4;
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = canvas.width();
    header.biHeight = -canvas.height();  // top-down, as the canvas
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    header.biSizeImage = pixels;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + pixels;

    FILE* out = _wfopen(path.c_str(), L"wb");
    if (!out) return false;
    const bool ok = fwrite(&file, sizeof file, 1, out) == 1 && fwrite(&header, sizeof header, 1, out) == 1 &&
                    fwrite(canvas.bits(), pixels, 1, out) == 1;
    return fclose(out) == 0 && ok;
}

void PumpUntilIdle() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool TakeShot(const Shot& shot, const std::wstring& folder) {
    const HWND dialog = shot.make()->m_hWnd;
    if (!IsWindow(dialog)) {
        fwprintf(stderr, L"%ls: the dialog has no window\n", shot.file);
        return false;
    }
    ShowWindow(dialog, SW_SHOW);
    PumpUntilIdle();
    RECT window{};
    GetWindowRect(dialog, &window);
    Canvas canvas(window.right - window.left, window.bottom - window.top);
    if (!canvas.valid()) {
        fwprintf(stderr, L"%ls: no bitmap of %ld x %ld\n", shot.file, window.right - window.left,
                 window.bottom - window.top);
        return false;
    }
    PaintTree(dialog, canvas.dc(), {0, 0});
    GdiFlush();
    return WriteBmp(folder + L"\\" + shot.file + L".bmp", canvas);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        fwprintf(stderr, L"usage: screenshots <output folder>\n");
        return 2;
    }
    const std::wstring folder = argv[1];
    int failures = 0;
    for (const Shot& shot : kShots) {
        bool ok = false;
        try {
            ok = TakeShot(shot, folder);
        } catch (const fw::ComError& e) {
            fwprintf(stderr, L"%ls: error 0x%08lX\n", shot.file, static_cast<unsigned long>(e.hr()));
        } catch (const std::exception& e) {
            fprintf(stderr, "%s\n", e.what());
        }
        // Whatever the shot made goes before the next one opens, a window left by a failed fill too.
        for (const HWND window : fw::LiveWindows()) DestroyWindow(window);
        PumpUntilIdle();
        fwprintf(ok ? stdout : stderr, L"%ls %ls.bmp\n", ok ? L"wrote" : L"failed:", shot.file);
        if (!ok) ++failures;
    }
    return failures ? 1 : 0;
}
