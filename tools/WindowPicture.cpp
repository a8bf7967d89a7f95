/*
 * Renders a window and its visible descendants into an off-screen bitmap and writes that bitmap to
 * disk. Save makes a canvas of the window's outer size and starts PaintTree, which calls itself
 * through PaintChildren: a window gets one canvas for its whole rectangle and a second for its
 * client area, and finished pictures are blitted upwards into the parent's client bitmap. Within
 * one window the order is background, frame parts, client area, children, so that later steps
 * cover earlier ones. The two writers read the pixel memory directly and rely on its layout:
 * top-down rows of four bytes per pixel without padding.
 */
#include "WindowPicture.h"

#include <wincodec.h>
#include <wrl/client.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "winread/WinRead.h"

namespace picture {
namespace {

// ---- GDI resources ----

// Owns a DC or a GDI object and releases it.
template <class Handle, BOOL(WINAPI* Release)(Handle)>
class Owned {
public:
    // A null handle, as a failed Create call returns it, is accepted: the object then owns nothing
    // and get() tells so.
    explicit Owned(Handle handle) noexcept : m_handle(handle) {}
    ~Owned() {
        if (m_handle) Release(m_handle);
    }
    // A copy would release the same handle twice.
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
    // With a null object nothing is selected and m_previous stays null, so the destructor leaves
    // the DC alone.
    Selection(HDC dc, HGDIOBJ object) noexcept
        : m_dc(dc), m_previous(object ? SelectObject(dc, object) : nullptr) {}
    ~Selection() {
        // GDI does not delete an object properly while a DC holds it. A Selection must therefore
        // be declared after the object it selects: destruction runs in reverse order and puts the
        // old one back first.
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
    // False for an empty size as well as for a failed allocation; check it before drawing or
    // reading bits().
    bool valid() const noexcept { return m_dc.get() && m_bitmap.get() && m_bits; }
    const void* bits() const noexcept { return m_bits; }

    void Fill(int systemColour) {
        const RECT all{0, 0, m_width, m_height};
        FillRect(dc(), &all, GetSysColorBrush(systemColour));
    }

private:
    static HBITMAP MakeBitmap(int width, int height, void** bits) {
        *bits = nullptr;
        // A client area can be empty, for instance when the frame takes up the whole window. The
        // canvas is then merely not valid.
        if (width <= 0 || height <= 0) return nullptr;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        // A negative height makes the DIB top-down: the first row in memory is the top row of the
        // picture.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        // The pixel memory behind bits belongs to the bitmap and goes with it, so it is never
        // freed on its own.
        return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
    }

    int m_width;
    int m_height;
    // Must stay declared before m_bitmap: members are initialised in declaration order, and a
    // later m_bits would reset to null the pointer that MakeBitmap has just stored.
    void* m_bits = nullptr;
    MemoryDC m_dc;
    GdiObject m_bitmap;
    // Declared last and so destroyed first: the DC gets its old bitmap back before m_bitmap and
    // m_dc are deleted.
    Selection m_select;
};

// ---- Painting ----

bool IsGroupBox(HWND hwnd) {
    // Button types are numbers in the masked bits, not separate flags: a bare test against
    // BS_GROUPBOX (7) would also be nonzero for a default push button (1).
    return winread::ClassName(hwnd) == L"Button" && (GetWindowLongW(hwnd, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
}

// A window's background before it paints: the window colour for controls that take user
// data, the face colour for the rest (read-only and disabled edits included).
int BackgroundOf(HWND hwnd) {
    const std::wstring name = winread::ClassName(hwnd);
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
    // A quarter of the shorter side, but at least 2. A 17 by 17 box at the origin gives h = 4 and
    // the centre (8, 8), so the down arrow has the corners (4, 6), (12, 6) and (8, 11).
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
    // Polygon outlines with the current pen and fills with the current brush; giving both one
    // colour makes the arrow solid.
    const GdiObject pen(CreatePen(PS_SOLID, 1, GetSysColor(colour)));
    const Selection usePen(dc, pen.get());
    // System colour brushes belong to the system and must not be deleted, hence no GdiObject
    // around this one.
    const Selection useBrush(dc, GetSysColorBrush(colour));
    Polygon(dc, p, 3);
}

// The track of a scroll bar: the face and highlight colours dithered, as the system draws it.
void FillTrack(HDC dc, const RECT& r) {
    // CreateBitmap expects scan lines aligned to a WORD, so each row of eight pixels takes a whole
    // WORD.
    static const WORD pattern[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
    const GdiObject bits(CreateBitmap(8, 8, 1, 1, pattern));
    const GdiObject brush(CreatePatternBrush(static_cast<HBITMAP>(bits.get())));
    if (!brush.get()) return FillSolid(dc, r, COLOR_SCROLLBAR);
    // A monochrome pattern brush has no colours of its own: its 0 bits take the DC's text colour
    // and its 1 bits the background colour. Both are put back after the fill.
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
    // Element 0 of rgstate describes the bar as a whole. The window style alone does not prove
    // that the bar is showing.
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
    // A disabled vertical bar 17 wide gets buttons of 17 when it is 100 high, but of 12 when it is
    // only 24 high, so that the two never overlap.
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
    // The thumb positions count from the start of the bar, not from the screen: with bar.top at
    // 20, a thumb from 30 to 50 is drawn from 50 to 70. Equal values mean there is no thumb to
    // draw.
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
    // The caption is height - 1 high and the box leaves 2 pixels above and below. With a height of
    // 19 the caption has 18 rows and the box 14.
    const int size = height - 5;
    const RECT box{caption.right - size - 2, caption.top + 2, caption.right - 2, caption.top + 2 + size};
    DrawButtonFace(dc, box);
    const GdiObject pen(CreatePen(PS_SOLID, 2, GetSysColor(COLOR_BTNTEXT)));
    const Selection usePen(dc, pen.get());
    // For a box of 14, m is 4 and both strokes of the cross run between the offsets 4 and 9.
    const int m = size / 4 + 1;
    MoveToEx(dc, box.left + m, box.top + m, nullptr);
    LineTo(dc, box.right - m - 1, box.bottom - m - 1);
    MoveToEx(dc, box.right - m - 1, box.top + m, nullptr);
    LineTo(dc, box.left + m, box.bottom - m - 1);
}

// A top-level window's menu bar, between the caption and the client area; its top in window
// coordinates, or clientTop when the window has none.
int DrawMenuBar(HWND hwnd, HDC dc, const RECT& window, int clientTop) {
    HMENU menu = GetMenu(hwnd);
    MENUBARINFO bar{};
    bar.cbSize = sizeof bar;
    if (!menu || !GetMenuBarInfo(hwnd, OBJID_MENU, 0, &bar)) return clientTop;
    RECT area = bar.rcBar;
    // The bar comes in screen coordinates; the canvas starts at the window's top left corner.
    OffsetRect(&area, -window.left, -window.top);
    FillSolid(dc, area, COLOR_MENU);
    const Selection font(dc, GetStockObject(DEFAULT_GUI_FONT));
    // Otherwise the text would be drawn on a box of the DC's background colour, over the menu
    // fill.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_MENUTEXT));
    for (const winread::MenuItem& entry : winread::MenuItems(menu)) {
        RECT item{};
        // Goes by the stored position, not by a loop count: MenuItems leaves out entries it cannot
        // read, so the two may differ.
        if (!GetMenuItemRect(hwnd, menu, static_cast<UINT>(entry.position), &item)) continue;
        OffsetRect(&item, -window.left, -window.top);
        // Without DT_NOPREFIX an ampersand in the text underlines the next letter, so the raw menu
        // text is passed.
        DrawTextW(dc, entry.text.c_str(), -1, &item, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    return area.top;
}

// What the window's own non-client painting would draw: frame or border, caption, menu bar,
// scroll bars.
void DrawNonClient(HWND hwnd, HDC dc, const RECT& window, POINT clientTopLeft) {
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    const LONG exStyle = GetWindowLongW(hwnd, GWL_EXSTYLE);
    RECT r{0, 0, window.right - window.left, window.bottom - window.top};
    // WS_CAPTION contains WS_DLGFRAME, so a window with a caption takes this branch whatever its
    // other border styles are.
    if ((style & (WS_DLGFRAME | WS_THICKFRAME)) || (exStyle & WS_EX_DLGMODALFRAME)) {
        DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
        // BF_ADJUST has already moved r inside the edge; only the rest of the frame is left to
        // skip. A frame of 3 with an edge of 2 leaves 1.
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
    // GetMenu is not defined for child windows, so they skip the menu bar. For the others the
    // returned top is where the caption must end: above the menu bar if there is one.
    const int barTop = (style & WS_CHILD) ? clientTopLeft.y : DrawMenuBar(hwnd, dc, window, clientTopLeft.y);
    // WS_CAPTION is two bits, one of them WS_BORDER: without comparing the whole mask, a window
    // with a plain border would get a caption.
    if ((style & WS_CAPTION) == WS_CAPTION) DrawCaptionBar(hwnd, dc, r, barTop);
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
    // GetWindow walks from the top of the z-order downwards, which is why the second copy below
    // runs in reverse.
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (IsWindowVisible(child)) children.push_back(child);
    }
    // Children A, G1, B, G2 from the top down, with G1 and G2 group boxes, are painted as G1, G2,
    // B, A.
    std::vector<HWND> order;
    std::copy_if(children.begin(), children.end(), std::back_inserter(order), IsGroupBox);
    std::copy_if(children.rbegin(), children.rend(), std::back_inserter(order),
                 [](HWND child) { return !IsGroupBox(child); });
    for (HWND child : order) {
        RECT r{};
        GetWindowRect(child, &r);
        // The target bitmap starts at the parent's client origin: a child at (130, 90) on the
        // screen, with that origin at (108, 81), goes to (22, 9).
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
    // Where the client area starts within the window: a window at (100, 50) whose client origin is
    // at (103, 72) gives (3, 22).
    const POINT clientTopLeft{origin.x - window.left, origin.y - window.top};

    Canvas canvas(window.right - window.left, window.bottom - window.top);
    // A window without a usable canvas is left out together with its children.
    if (!canvas.valid()) return;
    const int background = BackgroundOf(hwnd);
    canvas.Fill(background);
    DrawNonClient(hwnd, canvas.dc(), window, clientTopLeft);
    Canvas body(client.right, client.bottom);
    if (body.valid()) {
        // Covers what the control leaves unpainted, since a new canvas has no background of its
        // own.
        body.Fill(background);
        // Children and non-client parts are not asked for, as they are painted separately.
        // SendMessageW returns only after the window has handled the message, so body is ready for
        // the children.
        SendMessageW(hwnd, WM_PRINT, reinterpret_cast<WPARAM>(body.dc()), PRF_CLIENT | PRF_ERASEBKGND);
        // Children go into body, not canvas, so its edges clip them to the client area.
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
    // The headers take 14 and 40 bytes, so the pixels start at offset 54.
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + pixels;

    FILE* out = _wfopen(path.c_str(), L"wb");
    if (!out) return false;
    const bool ok = fwrite(&file, sizeof file, 1, out) == 1 && fwrite(&header, sizeof header, 1, out) == 1 &&
                    fwrite(canvas.bits(), pixels, 1, out) == 1;
    // Closes the file even after a failed write. The result of fclose counts too, since buffered
    // bytes may reach the disk only here.
    return fclose(out) == 0 && ok;
}

bool WritePng(const std::wstring& path, const Canvas& canvas) {
    using Microsoft::WRL::ComPtr;
    ComPtr<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(factory.GetAddressOf()))))
        return false;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    // The order is fixed: each object must be initialised before the next step uses it, and the
    // chain stops at the first failure. The ComPtrs release whatever was made by then.
    if (FAILED(factory->CreateStream(stream.GetAddressOf())) ||
        FAILED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) ||
        FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.GetAddressOf())) ||
        FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(frame.GetAddressOf(), options.GetAddressOf())) ||
        FAILED(frame->Initialize(options.Get())) ||
        FAILED(frame->SetSize(static_cast<UINT>(canvas.width()), static_cast<UINT>(canvas.height()))))
        return false;
    // GDI leaves the fourth byte of each pixel 0: the picture has no alpha channel.
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGR;
    // SetPixelFormat may replace the format with one the encoder prefers. The bytes are passed on
    // unconverted, so any other format is a failure.
    if (FAILED(frame->SetPixelFormat(&format)) || format != GUID_WICPixelFormat32bppBGR) return false;
    const UINT stride = static_cast<UINT>(canvas.width()) * 4;
    const UINT bytes = stride * static_cast<UINT>(canvas.height());
    // WritePixels only reads the buffer, although its parameter is not const. The frame must be
    // committed before the encoder, and the PNG is complete only after both.
    return SUCCEEDED(frame->WritePixels(static_cast<UINT>(canvas.height()), stride, bytes,
                                        static_cast<BYTE*>(const_cast<void*>(canvas.bits())))) &&
           SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

// Paints the visible window into a canvas of its size and hands it to write.
template <class Write>
bool Save(HWND window, const std::wstring& path, Write write) {
    if (!IsWindow(window) || !IsWindowVisible(window)) return false;
    RECT r{};
    GetWindowRect(window, &r);
    Canvas canvas(r.right - r.left, r.bottom - r.top);
    if (!canvas.valid()) return false;
    PaintTree(window, canvas.dc(), {0, 0});
    // GDI may hold drawing calls back in a batch; reading the bits before it is carried out could
    // miss the last of them.
    GdiFlush();
    return write(path, canvas);
}

}  // namespace

bool SaveBmp(HWND window, const std::wstring& path) { return Save(window, path, WriteBmp); }

bool SavePng(HWND window, const std::wstring& path) { return Save(window, path, WritePng); }

}  // namespace picture
