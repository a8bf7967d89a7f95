// The DLL's exports. Each switches to the library's static context first.
#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include <cwctype>
#include <string_view>

#include "framework/ModuleState.h"
#include "framework/ObjectFactory.h"
#include "module/PlexaroModule.h"

namespace {

// What the registration exports report: an installer must learn when the entries could not be
// written (the module could not be created by its ProgID afterwards) or removed.
HRESULT UpdateRegistry(bool registering, fw::RegistryScope scope) {
    return fw::ObjectFactory::UpdateRegistryAll(registering, scope) ? S_OK : SELFREG_E_CLASS;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    }
    return true;
}

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
    AFX_MANAGE_STATE(fw::StaticModuleState());
    PlexaroModuleFactory();  // the module's factory is registered before the first request
    return fw::ObjectFactory::GetClassObject(clsid, iid, ppv);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    AFX_MANAGE_STATE(fw::StaticModuleState());
    return fw::ObjectFactory::CanUnloadNow();
}

// For every user of the machine (regsvr32 Plexaro.dll; needs administrator rights).
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    AFX_MANAGE_STATE(fw::StaticModuleState());
    return UpdateRegistry(true, fw::RegistryScope::Machine);
}

// regsvr32 /u Plexaro.dll: removes what DllRegisterServer wrote.
extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    AFX_MANAGE_STATE(fw::StaticModuleState());
    return UpdateRegistry(false, fw::RegistryScope::Machine);
}

// regsvr32 /n /i:user Plexaro.dll registers for the signed-in user only (no administrator
// rights needed), regsvr32 /u /n /i:user Plexaro.dll removes that again. Without "user" the
// machine's entries are meant, as by the two exports above.
extern "C" HRESULT STDAPICALLTYPE DllInstall(BOOL install, PCWSTR cmdLine) {
    AFX_MANAGE_STATE(fw::StaticModuleState());
    const std::wstring_view scope = cmdLine ? cmdLine : L"";
    if (EqualsNoCase(scope, L"user")) return UpdateRegistry(install != FALSE, fw::RegistryScope::User);
    if (scope.empty() || EqualsNoCase(scope, L"machine"))
        return UpdateRegistry(install != FALSE, fw::RegistryScope::Machine);
    return E_INVALIDARG;
}
