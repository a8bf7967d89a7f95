// The COM object base: one reference count shared by all interface parts of an object, an
// interface table for QueryInterface, and an IDispatch face served from a dispatch table.
//
// A derived class lists its interface parts (nested objects implementing one interface each,
// see InterfacePart) in GetInterfaceMap and its automation members in GetDispatchMap. Every
// method of every face switches to the object's module context first (the host calls them).
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <span>

#include "framework/ModuleState.h"

class CCmdTarget;

namespace fw {

// One interface table row: an IID and how to reach the part that implements it.
struct InterfaceEntry {
    const IID* iid;
    IUnknown* (*part)(CCmdTarget* self);
};

// One dispatch table row: a DISPID, its name, and the thunk that checks the arguments and calls
// the member (see framework/DispatchMember.h).
struct DispatchEntry {
    DISPID id;
    const wchar_t* name;
    HRESULT (*invoke)(CCmdTarget* self, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                      UINT* argErr);
};

}  // namespace fw

class CCmdTarget {
public:
    CCmdTarget();
    virtual ~CCmdTarget();
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    // The shared count; an object starts with one reference held by its creator. Reaching zero
    // calls OnFinalRelease.
    ULONG ExternalAddRef();
    ULONG ExternalRelease();
    // COM identity: IUnknown always gives the same pointer (the IDispatch face when automation
    // is enabled, else the first table row); IDispatch gives the face; other IIDs come from the
    // interface table.
    HRESULT ExternalQueryInterface(const IID& iid, void** ppv);
    ULONG InternalRelease() { return ExternalRelease(); }
    LONG RefCount() const { return m_dwRef; }

    void EnableAutomation() { m_bAutomation = true; }
    // The IDispatch face, with a reference added when asked.
    IDispatch* GetIDispatch(bool addRef);

    // The module context recorded at construction; every face switches to it.
    fw::ModuleState* m_pModuleState;

protected:
    virtual std::span<const fw::InterfaceEntry> GetInterfaceMap() const { return {}; }
    virtual std::span<const fw::DispatchEntry> GetDispatchMap() const { return {}; }
    // Default: the object deletes itself. Embedded objects override this to do nothing.
    virtual void OnFinalRelease() { delete this; }
    // After a release that leaves references: how an embedded object tells its owner that the
    // host has let go of it. The object may be gone when it returns.
    virtual void OnReleased(LONG /*remaining*/) {}

private:
    // The IDispatch face: members come from the dispatch table; no type information.
    class XDispatch : public IDispatch {
    public:
        explicit XDispatch(CCmdTarget* outer) : m_pOuter(outer) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
        HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
        HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                                DISPID* ids) override;
        HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                         VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;

    private:
        CCmdTarget* m_pOuter;
    };
    friend class XDispatch;

    HRESULT DispatchInvoke(DISPID id, REFIID iid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* excepInfo, UINT* argErr);
    HRESULT DispatchGetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, DISPID* ids);

    XDispatch m_xDispatch;
    volatile LONG m_dwRef = 1;
    bool m_bAutomation = false;
};

namespace fw {

// Holds one reference to an object while its own code runs: a host may let go of the object from
// inside a call to it (unload and release it in one of its events, or while a message box of the
// call is up), and the object must outlive the call. The last release may delete the object when
// the guard goes, so nothing of the object is touched after that.
class KeepAlive {
public:
    explicit KeepAlive(CCmdTarget& object) noexcept : m_object(object) { m_object.ExternalAddRef(); }
    ~KeepAlive() { m_object.ExternalRelease(); }
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

private:
    CCmdTarget& m_object;
};

// Base of a nested interface part: IUnknown and IDispatch go to the outer object's shared count,
// table and automation face, under the outer object's module context. The derived part
// implements the interface's own methods (each starting with AFX_MANAGE_STATE as well).
template <class Itf>
class InterfacePart : public Itf {
public:
    explicit InterfacePart(CCmdTarget* outer) : m_pOuter(outer) {}
    InterfacePart(const InterfacePart&) = delete;
    InterfacePart& operator=(const InterfacePart&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
        return m_pOuter->ExternalQueryInterface(iid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
        return m_pOuter->ExternalAddRef();
    }
    ULONG STDMETHODCALLTYPE Release() override {
        AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
        return m_pOuter->ExternalRelease();
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
        return m_pOuter->GetIDispatch(false)->GetTypeInfoCount(count);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
        AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
        return m_pOuter->GetIDispatch(false)->GetTypeInfo(index, lcid, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override {
        AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
        return m_pOuter->GetIDispatch(false)->GetIDsOfNames(iid, names, count, lcid, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
        AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
        return m_pOuter->GetIDispatch(false)->Invoke(id, iid, lcid, flags, params, result, excepInfo, argErr);
    }

protected:
    CCmdTarget* m_pOuter;
};

}  // namespace fw
