/*
 * Loads Plexaro.dll by full path and resolves its exports once, in the constructor, so that the
 * header's wrappers need only call through function pointers. Free nulls those pointers along with
 * the handle, so no wrapper, nor CreateModule, may be called after it. CreateModule holds the
 * class factory only until it returns.
 */
#include "support/PlexaroDll.h"

#include <stdexcept>

using Microsoft::WRL::ComPtr;

PlexaroDll& PlexaroDll::Get() {
    static PlexaroDll dll;
    return dll;
}

PlexaroDll::PlexaroDll() {
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    m_path = exe;
    // The + 1 keeps the separator: C:\t\a.exe gives C:\t\Plexaro.dll. With no separator, npos + 1
    // wraps to 0 and the bare DLL name is left.
    m_path = m_path.substr(0, m_path.find_last_of(L"\\/") + 1) + L"Plexaro.dll";
    m_module = LoadLibraryW(m_path.c_str());
    if (!m_module) throw std::runtime_error("Plexaro.dll not found beside the test program");
    m_getClassObject = reinterpret_cast<decltype(m_getClassObject)>(
        reinterpret_cast<void*>(GetProcAddress(m_module, "DllGetClassObject")));
    m_canUnloadNow = reinterpret_cast<decltype(m_canUnloadNow)>(
        reinterpret_cast<void*>(GetProcAddress(m_module, "DllCanUnloadNow")));
    m_registerServer = reinterpret_cast<decltype(m_registerServer)>(
        reinterpret_cast<void*>(GetProcAddress(m_module, "DllRegisterServer")));
    if (!m_getClassObject || !m_canUnloadNow || !m_registerServer)
        throw std::runtime_error("Plexaro.dll lacks an export");
}

void PlexaroDll::Free() {
    if (m_module) FreeLibrary(m_module);
    m_module = nullptr;
    m_getClassObject = nullptr;
    m_canUnloadNow = nullptr;
    m_registerServer = nullptr;
}

ComPtr<IZEBCModule> PlexaroDll::CreateModule() const {
    ComPtr<IClassFactory> factory;
    ComPtr<IZEBCModule> module;
    if (SUCCEEDED(GetClassObject(CLSID_PlexaroModule, IID_IClassFactory,
                                 reinterpret_cast<void**>(factory.GetAddressOf())))) {
        factory->CreateInstance(nullptr, IID_IZEBCModule, reinterpret_cast<void**>(module.GetAddressOf()));
    }
    return module;
}
