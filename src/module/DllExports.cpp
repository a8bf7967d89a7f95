// The DLL's three exports. Each switches to the library's static context first.
#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include "framework/ModuleState.h"
#include "framework/ObjectFactory.h"
#include "module/PlexaroModule.h"

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
    AFX_MANAGE_STATE(fw::StaticModuleState());
    PlexaroModuleFactory();  // the module's factory is registered before the first request
    return fw::ObjectFactory::GetClassObject(clsid, iid, ppv);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    AFX_MANAGE_STATE(fw::StaticModuleState());
    return fw::ObjectFactory::CanUnloadNow();
}

// An installer must learn when the entries could not be written: the module could not be
// created by its ProgID afterwards.
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    AFX_MANAGE_STATE(fw::StaticModuleState());
    return fw::ObjectFactory::UpdateRegistryAll(true) ? S_OK : SELFREG_E_CLASS;
}
