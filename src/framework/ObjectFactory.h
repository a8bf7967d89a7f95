// Class factories: each ObjectFactory is a static object binding a class identifier, a create
// function and a ProgID. The DLL's exports ask them for class objects, the unload question and
// the registry entries.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "framework/ClassRegistry.h"

class CCmdTarget;

namespace fw {

class ObjectFactory : public IClassFactory {
public:
    using CreateFn = CCmdTarget* (*)();

    // Factories register themselves at static initialisation and live until library exit.
    ObjectFactory(const CLSID& clsid, CreateFn create, const wchar_t* progId);
    ObjectFactory(const ObjectFactory&) = delete;
    ObjectFactory& operator=(const ObjectFactory&) = delete;

    // IClassFactory. The factory is a static object: its count does not govern its life.
    // Aggregation is refused; the new object starts with its creator's reference, which is
    // dropped after the requested interface was taken.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

    // The class object registered under clsid, or CLASS_E_CLASSNOTAVAILABLE.
    static HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv);
    // S_OK only while no object, server lock or window of ours is alive.
    static HRESULT CanUnloadNow();
    // Writes (or removes) the registry entries of every factory in the scope's classes (see
    // framework/ClassRegistry.h), with this DLL's path as the in-process server. Returns false
    // when an entry could not be written or removed.
    static bool UpdateRegistryAll(bool registering, RegistryScope scope = RegistryScope::Machine);

private:
    bool UpdateRegistry(bool registering, RegistryScope scope) const;

    CLSID m_clsid;
    CreateFn m_create;
    const wchar_t* m_progId;
    ObjectFactory* m_pNext;
};

}  // namespace fw
