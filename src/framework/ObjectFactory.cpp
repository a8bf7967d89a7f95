/*
 * Chains the static class factories into one list, which class-object requests search by class id
 * and registration walks from end to end. A found factory then creates objects for the host, while
 * the unload answer rests on the application lock count that LockServer also changes.
 */
#include "framework/ObjectFactory.h"

#include "framework/AppLock.h"
#include "framework/CmdTarget.h"
#include "framework/ComError.h"
#include "framework/ModuleState.h"

namespace fw {
namespace {

// Constant initialisation guarantees the null is in place before a factory in any other source
// file constructs itself; a run-time initialiser could wipe out factories already linked.
constinit ObjectFactory* g_firstFactory = nullptr;

}  // namespace

ObjectFactory::ObjectFactory(const CLSID& clsid, CreateFn create, const wchar_t* progId)
    : m_clsid(clsid), m_create(create), m_progId(progId), m_pNext(g_firstFactory) {
    g_firstFactory = this;
}

HRESULT STDMETHODCALLTYPE ObjectFactory::QueryInterface(REFIID iid, void** ppv) {
    AFX_MANAGE_STATE(StaticModuleState());
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Constant non-zero results, because nothing is counted and no Release may ever delete a static
// object.
ULONG STDMETHODCALLTYPE ObjectFactory::AddRef() { return 2; }
ULONG STDMETHODCALLTYPE ObjectFactory::Release() { return 1; }

HRESULT STDMETHODCALLTYPE ObjectFactory::CreateInstance(IUnknown* outer, REFIID iid, void** ppv) {
    AFX_MANAGE_STATE(StaticModuleState());
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return Boundary([&]() -> HRESULT {
        CCmdTarget* object = m_create();
        const HRESULT hr = object->ExternalQueryInterface(iid, ppv);
        object->InternalRelease();  // the creator's reference; a refused IID deletes the object
        return hr;
    });
}

HRESULT STDMETHODCALLTYPE ObjectFactory::LockServer(BOOL lock) {
    AFX_MANAGE_STATE(StaticModuleState());
    if (lock) {
        AfxOleLockApp();
    } else {
        AfxOleUnlockApp();
    }
    return S_OK;
}

HRESULT ObjectFactory::GetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (ObjectFactory* f = g_firstFactory; f; f = f->m_pNext) {
        // QueryInterface makes the module state current itself, so this lookup needs no guard of
        // its own.
        if (f->m_clsid == clsid) return f->QueryInterface(iid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ObjectFactory::CanUnloadNow() { return AfxOleLockCount() == 0 ? S_OK : S_FALSE; }

bool ObjectFactory::UpdateRegistryAll(bool registering, RegistryScope scope) {
    bool ok = true;
    // The call stands left of && so that it runs for every factory even after one has failed.
    for (ObjectFactory* f = g_firstFactory; f; f = f->m_pNext)
        ok = f->UpdateRegistry(registering, scope) && ok;
    return ok;
}

bool ObjectFactory::UpdateRegistry(bool registering, RegistryScope scope) const {
    if (!registering) return RemoveClassEntries(scope, m_clsid, m_progId);
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(StaticModuleState()->instance, path, MAX_PATH);
    // A result equal to the buffer size means the path was cut off, and a truncated path must not
    // be registered as the server.
    if (n == 0 || n == MAX_PATH) return false;
    return WriteClassEntries(scope, m_clsid, m_progId, path);
}

}  // namespace fw
