// Plexaro.dll as the host sees it: loaded from beside the test program, reached only through
// its three exports. Suites share the one instance Get() loads and keeps; a program that watches
// the DLL unload loads its own and frees it as a host does.
#pragma once

#include <windows.h>

#include <string>

#include <wrl/client.h>

#include "host/ZEBCHost.h"

class PlexaroDll {
public:
    // The DLL, loaded once per test program and kept loaded.
    static PlexaroDll& Get();
    // Loads the DLL (one more load of it); throws std::runtime_error when it cannot.
    PlexaroDll();
    PlexaroDll(const PlexaroDll&) = delete;
    PlexaroDll& operator=(const PlexaroDll&) = delete;
    // FreeLibrary, as a host does once DllCanUnloadNow has answered S_OK; the exports are gone.
    void Free();

    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv) const { return m_getClassObject(clsid, iid, ppv); }
    HRESULT CanUnloadNow() const { return m_canUnloadNow(); }
    HRESULT RegisterServer() const { return m_registerServer(); }
    HMODULE Handle() const { return m_module; }
    const std::wstring& Path() const { return m_path; }

    // A new module object through the DLL's class factory.
    Microsoft::WRL::ComPtr<IZEBCModule> CreateModule() const;

private:
    HMODULE m_module = nullptr;
    std::wstring m_path;
    HRESULT(STDAPICALLTYPE* m_getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(STDAPICALLTYPE* m_canUnloadNow)() = nullptr;
    HRESULT(STDAPICALLTYPE* m_registerServer)() = nullptr;
};
