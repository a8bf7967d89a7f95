// The reference host's COM object base: a reference count, QueryInterface over a list of
// interfaces, an IDispatch face that knows no members, and a count of live objects so that a test
// can see that everything it and the module touched has been released.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <atomic>
#include <string>
#include <type_traits>
#include <utility>

#include <wrl/client.h>

namespace refhost {

// Number of reference-host objects constructed and not yet destroyed.
int LiveObjects();
// The live objects by class, for a leak message ("refhost::DataObject x2, ..."); empty when none.
std::string LiveObjectSummary();

// Common base of every reference-host object: counts it among the live objects.
class ObjectBase {
public:
    ObjectBase();
    virtual ~ObjectBase();
    ObjectBase(const ObjectBase&) = delete;
    ObjectBase& operator=(const ObjectBase&) = delete;
};

namespace detail {
// Answered only by reference-host objects, with their ObjectBase; lets the C++ side reach the
// object behind an interface pointer without trusting the pointer's type.
inline constexpr IID IID_RefhostObject = {
    0x7f3c2a10, 0x5d4e, 0x4b1a, {0x9c, 0x2e, 0x61, 0x0a, 0x3b, 0x8d, 0x47, 0x15}};
}  // namespace detail

// IUnknown for an object offering the interfaces Itfs (the first one gives the IUnknown
// identity). IDispatch is offered when the first interface derives from it. Starts with a
// count of 0: the factory's ComPtr takes the first reference.
template <class First, class... Rest>
class ComObject : public ObjectBase, public First, public Rest... {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (iid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
        } else if (iid == detail::IID_RefhostObject) {
            *ppv = static_cast<ObjectBase*>(this);
        } else if (!Find<First, Rest...>(iid, ppv)) {
            if constexpr (std::is_base_of_v<IDispatch, First>) {
                if (iid == IID_IDispatch) *ppv = static_cast<IDispatch*>(static_cast<First*>(this));
            }
            if (!*ppv) *ppv = OtherInterface(iid);
        }
        if (!*ppv) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

protected:
    ComObject() = default;
    // A further interface the object answers, e.g. an event interface served by its IDispatch
    // face; null for none. The query adds the reference.
    virtual IUnknown* OtherInterface(REFIID) { return nullptr; }

private:
    template <class I, class... More>
    bool Find(REFIID iid, void** ppv) {
        if (iid == __uuidof(I)) {
            *ppv = static_cast<I*>(this);
            return true;
        }
        if constexpr (sizeof...(More) > 0) {
            return Find<More...>(iid, ppv);
        } else {
            return false;
        }
    }

    std::atomic<ULONG> m_refs{0};
};

// ComObject for dual interfaces: the IDispatch face has no type information and no members,
// as the host's objects are only called through their vtables.
template <class First, class... Rest>
class DispatchObject : public ComObject<First, Rest...> {
public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
        for (UINT i = 0; ids && i < count; ++i) ids[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }
};

// A new object of class T (a ComObject) with the caller's one reference.
template <class T, class... Args>
Microsoft::WRL::ComPtr<T> MakeObject(Args&&... args) {
    return Microsoft::WRL::ComPtr<T>(new T(std::forward<Args>(args)...));
}

// The reference-host object of class T behind p, or null when p is no such object. Borrowed: the
// caller keeps its own reference to p.
template <class T>
T* ObjectOf(IUnknown* p) {
    if (!p) return nullptr;
    void* found = nullptr;
    if (FAILED(p->QueryInterface(detail::IID_RefhostObject, &found)) || !found) return nullptr;
    ObjectBase* base = static_cast<ObjectBase*>(found);
    T* object = dynamic_cast<T*>(base);
    // Give back the reference the query took; the caller's own keeps the object alive.
    p->Release();
    return object;
}

}  // namespace refhost
