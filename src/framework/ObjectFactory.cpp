#include "framework/ObjectFactory.h"

#include <new>
#include <string>

#include "framework/AppLock.h"
#include "framework/CmdTarget.h"
#include "framework/ComError.h"
#include "framework/ModuleState.h"

namespace fw {
namespace {

constinit ObjectFactory* g_firstFactory = nullptr;

std::wstring GuidText(const GUID& guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

bool SetValue(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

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
        if (f->m_clsid == clsid) return f->QueryInterface(iid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ObjectFactory::CanUnloadNow() { return AfxOleLockCount() == 0 ? S_OK : S_FALSE; }

bool ObjectFactory::UpdateRegistryAll(bool registering) {
    bool ok = true;
    for (ObjectFactory* f = g_firstFactory; f; f = f->m_pNext) ok = f->UpdateRegistry(registering) && ok;
    return ok;
}

bool ObjectFactory::UpdateRegistry(bool registering) const {
    const std::wstring clsid = GuidText(m_clsid);
    const std::wstring clsidKey = L"CLSID\\" + clsid;
    if (!registering) {
        const bool a = RegDeleteTreeW(HKEY_CLASSES_ROOT, m_progId) == ERROR_SUCCESS;
        const bool b = RegDeleteTreeW(HKEY_CLASSES_ROOT, clsidKey.c_str()) == ERROR_SUCCESS;
        return a && b;
    }
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(StaticModuleState()->instance, path, MAX_PATH);
    if (n == 0 || n == MAX_PATH) return false;
    bool ok = SetValue(HKEY_CLASSES_ROOT, m_progId, nullptr, m_progId);
    ok = SetValue(HKEY_CLASSES_ROOT, std::wstring(m_progId) + L"\\CLSID", nullptr, clsid) && ok;
    ok = SetValue(HKEY_CLASSES_ROOT, clsidKey, nullptr, m_progId) && ok;
    ok = SetValue(HKEY_CLASSES_ROOT, clsidKey + L"\\ProgID", nullptr, m_progId) && ok;
    ok = SetValue(HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", nullptr, path) && ok;
    ok = SetValue(HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment") && ok;
    return ok;
}

}  // namespace fw
