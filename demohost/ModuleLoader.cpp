/*
 * Creates the module through COM first and turns to the user's registry entries only when COM
 * reports the class as unknown. That second path loads the DLL itself and keeps it in m_library,
 * which the destructor gives back; after a creation through COM alone m_library stays null and
 * there is nothing to free.
 */
#include "demohost/ModuleLoader.h"

#include <ole2.h>

namespace demohost {
namespace {

// The default value of HKCU\Software\Classes\<key>, or empty.
std::wstring UserClassesValue(const std::wstring& key) {
    wchar_t value[MAX_PATH * 2] = {};
    // The size is in bytes: 520 characters, 1040 bytes. A longer value makes the read fail and so
    // comes back as empty, like a missing one.
    DWORD size = sizeof value;
    const std::wstring path = L"Software\\Classes\\" + key;
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return {};
    return value;
}

}  // namespace

ModuleLoader::~ModuleLoader() {
    if (!m_library) return;
    using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();
    const auto canUnload =
        reinterpret_cast<CanUnloadFn>(reinterpret_cast<void*>(GetProcAddress(m_library, "DllCanUnloadNow")));
    // A DLL that still has objects or windows alive stays loaded until the process ends.
    if (canUnload && canUnload() == S_OK) FreeLibrary(m_library);
}

HRESULT ModuleLoader::Create(const wchar_t* progId, Microsoft::WRL::ComPtr<IZEBCModule>& module,
                             std::wstring* how) {
    // Clears the caller's pointer first, so a failed call does not leave an earlier object in it.
    module.Reset();
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZEBCModule,
                              reinterpret_cast<void**>(module.GetAddressOf()));
    }
    if (SUCCEEDED(hr)) {
        if (how) *how = L"COM";
        return hr;
    }
    // Any other error means the class was found but could not be created, and is returned as it
    // is. When the second path fails too, the caller gets COM's error, not the later one.
    if (hr != CO_E_CLASSSTRING && hr != REGDB_E_CLASSNOTREG) return hr;
    const HRESULT user = CreateFromUserClasses(progId, module);
    if (SUCCEEDED(user) && how) *how = L"the user's classes";
    return SUCCEEDED(user) ? user : hr;
}

HRESULT ModuleLoader::CreateFromUserClasses(const wchar_t* progId,
                                            Microsoft::WRL::ComPtr<IZEBCModule>& module) {
    // For a ProgID "A.B" this reads A.B\CLSID, then CLSID\{...}\InprocServer32 with the class id's
    // text exactly as stored.
    const std::wstring clsidText = UserClassesValue(std::wstring(progId) + L"\\CLSID");
    CLSID clsid{};
    if (clsidText.empty() || FAILED(CLSIDFromString(clsidText.c_str(), &clsid))) return REGDB_E_CLASSNOTREG;
    const std::wstring path = UserClassesValue(L"CLSID\\" + clsidText + L"\\InprocServer32");
    if (path.empty()) return REGDB_E_CLASSNOTREG;
    // A later call reuses the DLL already held, so the destructor's one FreeLibrary matches one
    // load. The flag makes Windows look for the DLL's own dependencies in its folder instead of
    // the host's.
    if (!m_library) m_library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!m_library) return HRESULT_FROM_WIN32(GetLastError());
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto getClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(m_library, "DllGetClassObject")));
    if (!getClassObject) return CO_E_ERRORINDLL;
    Microsoft::WRL::ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, IID_IZEBCModule, reinterpret_cast<void**>(module.GetAddressOf()));
}

}  // namespace demohost
