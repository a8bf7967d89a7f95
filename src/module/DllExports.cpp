// The DLL's three exports. Each switches to the library's static context first.
#include <windows.h>
#include <ole2.h>

#include "framework/ModuleState.h"

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID, REFIID, void** ppv) {
    AFX_MANAGE_STATE(fw::StaticModuleState());
    if (ppv) *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    AFX_MANAGE_STATE(fw::StaticModuleState());
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    AFX_MANAGE_STATE(fw::StaticModuleState());
    return S_OK;
}
