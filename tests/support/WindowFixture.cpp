#include "support/WindowFixture.h"

#include "framework/Dialog.h"

using Microsoft::WRL::ComPtr;

void WindowFixture::SetUp() {
    HostFixture::SetUp();
    // As the class factory makes it, keeping a pointer to the object for the suites.
    m_module = new CPlexaroModule;
    ASSERT_EQ(m_module->ExternalQueryInterface(IID_IZEBCModule, reinterpret_cast<void**>(module.GetAddressOf())),
              S_OK);
    m_module->InternalRelease();
    ASSERT_EQ(module->OnLoad(static_cast<IZEBCModuleSite*>(&host->Site())), S_OK);
}

void WindowFixture::TearDown() {
    fw::DestroyAllDialogs();
    ui::Pump();
    if (module) module->OnUnload(0);
    host->Menu().ClearHandlers();  // the menu holds the module's command handler
    module.Reset();
    m_module = nullptr;
    HostFixture::TearDown();
}

HRESULT WindowFixture::Answer(std::wstring_view json) { return host->Site().FireDataReceived(json); }

void WindowFixture::Role(bool super, std::vector<std::wstring> managedGroups) {
    std::wstring json = L"{\"Sender\":\"server\",\"Content\":\"GetUserRole\",\"Super\":\"";
    json += super ? L"1\"" : L"0\"";
    for (const std::wstring& group : managedGroups) json += L",\"" + group + L"\":\"1\"";
    json += L"}";
    ASSERT_EQ(Answer(json), S_OK);
}

HRESULT WindowFixture::Command(LONG id, IUnknown* context) { return host->Menu().Command(id, context); }

const refhost::Request& WindowFixture::LastRequest() const { return host->Requests().back(); }

namespace ui {

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

std::wstring Text(HWND window, int id) {
    HWND target = id ? GetDlgItem(window, id) : window;
    const int n = GetWindowTextLengthW(target);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(target, text.data(), n + 1)));
    return text;
}

void SetText(HWND window, int id, std::wstring_view text) {
    SetDlgItemTextW(window, id, std::wstring(text).c_str());
}

void Click(HWND window, int id) { SendMessageW(GetDlgItem(window, id), BM_CLICK, 0, 0); }

bool Enabled(HWND window, int id) { return IsWindowEnabled(GetDlgItem(window, id)) != FALSE; }

bool ReadOnly(HWND window, int id) { return (GetWindowLongW(GetDlgItem(window, id), GWL_STYLE) & ES_READONLY) != 0; }

bool Visible(HWND window) { return IsWindow(window) && IsWindowVisible(window); }

namespace {
struct CaptionSearch {
    std::wstring_view caption;
    std::vector<HWND> found;
};
BOOL CALLBACK CollectCaptioned(HWND hwnd, LPARAM p) {
    auto* search = reinterpret_cast<CaptionSearch*>(p);
    if (IsWindowVisible(hwnd) && Text(hwnd) == search->caption) search->found.push_back(hwnd);
    return TRUE;
}
}  // namespace

std::vector<HWND> WindowsCaptioned(std::wstring_view caption) {
    CaptionSearch search{caption, {}};
    EnumThreadWindows(GetCurrentThreadId(), &CollectCaptioned, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace ui
