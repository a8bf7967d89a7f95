// A minimal host-side check: creates the module registered under "ZEBC.PlexaroModule" the way
// a host does (CLSIDFromProgID, CoCreateInstance) and prints what it says about itself.
#include <windows.h>
#include <ole2.h>

#include <cstdio>
#include <string>

#include <wrl/client.h>

#include "host/ZEBCHost.h"

namespace {
std::string Utf8(BSTR text) {
    // A getter that left its BSTR null prints as empty text.
    if (!text) return {};
    // The explicit length keeps zeros inside the text and leaves the terminator out of n. This
    // call only measures; the second one fills exactly n bytes.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(SysStringLen(text)), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(SysStringLen(text)), out.data(), n, nullptr, nullptr);
    return out;
}
}  // namespace

int main() {
    if (FAILED(CoInitialize(nullptr))) return 1;
    int rc = 0;
    {
        // The enclosing block ends before CoUninitialize, so the ComPtr releases the module while
        // COM is still running.
        CLSID clsid{};
        Microsoft::WRL::ComPtr<IZEBCModule> module;
        HRESULT hr = CLSIDFromProgID(L"ZEBC.PlexaroModule", &clsid);
        if (SUCCEEDED(hr)) {
            // Runs only with a valid class id; hr then holds the failure of whichever step went
            // wrong.
            hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZEBCModule,
                                  reinterpret_cast<void**>(module.GetAddressOf()));
        }
        if (FAILED(hr)) {
            std::printf("checkhost: cannot create ZEBC.PlexaroModule (0x%08lX)\n", static_cast<unsigned long>(hr));
            rc = 1;
        } else {
            BSTR id = nullptr, name = nullptr;
            module->GetIdentifier(&id);
            module->GetName(&name);
            std::printf("identifier: %s\nname: %s\n", Utf8(id).c_str(), Utf8(name).c_str());
            // The caller owns the returned strings. SysFreeString accepts null.
            SysFreeString(id);
            SysFreeString(name);
        }
    }
    CoUninitialize();
    return rc;
}
