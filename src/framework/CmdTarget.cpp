/*
 * Implements COM identity, lifetime and late-bound calls for objects derived from CCmdTarget. The
 * IDispatch face holds no state beyond a pointer to its outer object: it switches to that object's
 * module context and forwards to the shared count, the interface table or the dispatch table. A
 * late-bound call first turns a name into a DISPID, then invokes the table row with that DISPID.
 */
#include "framework/CmdTarget.h"

#include <cwchar>

#include "framework/ComError.h"

CCmdTarget::CCmdTarget() : m_pModuleState(fw::StaticModuleState()), m_xDispatch(this) {}

CCmdTarget::~CCmdTarget() = default;

ULONG CCmdTarget::ExternalAddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_dwRef)); }

ULONG CCmdTarget::ExternalRelease() {
    // The count is kept in a local because either hook below may destroy the object; no member may
    // be read after they return.
    const LONG count = InterlockedDecrement(&m_dwRef);
    if (count == 0) {
        OnFinalRelease();
    } else {
        OnReleased(count);
    }
    return static_cast<ULONG>(count);
}

HRESULT CCmdTarget::ExternalQueryInterface(const IID& iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IUnknown* found = nullptr;
    const auto map = GetInterfaceMap();
    if (iid == IID_IUnknown) {
        // IUnknown must give the same pointer on every query, so automation should be enabled
        // before the object is first handed out: enabling it later changes the answer from the
        // first table row to the dispatch face.
        if (m_bAutomation) {
            found = &m_xDispatch;
        } else if (!map.empty()) {
            found = map.front().part(this);
        }
    } else if (iid == IID_IDispatch) {
        if (m_bAutomation) found = &m_xDispatch;
    } else {
        for (const fw::InterfaceEntry& e : map) {
            if (*e.iid == iid) {
                found = e.part(this);
                break;
            }
        }
    }
    if (!found) return E_NOINTERFACE;
    // The reference is added only once a face is found, so a failed query leaves the count alone
    // and the out pointer null.
    ExternalAddRef();
    *ppv = found;
    return S_OK;
}

// The face is returned whether or not automation is enabled. Interface parts borrow it without a
// reference to forward their IDispatch methods.
IDispatch* CCmdTarget::GetIDispatch(bool addRef) {
    if (addRef) ExternalAddRef();
    return &m_xDispatch;
}

HRESULT CCmdTarget::DispatchGetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, DISPID* ids) {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids || count == 0) return E_INVALIDARG;
    // Only the member name itself is known; argument names are not.
    HRESULT hr = S_OK;
    // Every id is filled before the lookup, so those not found read as DISPID_UNKNOWN even when
    // the call fails.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (!names[0]) return DISP_E_UNKNOWNNAME;
    for (const fw::DispatchEntry& e : GetDispatchMap()) {
        if (_wcsicmp(e.name, names[0]) == 0) {
            ids[0] = e.id;
            break;
        }
    }
    // With a known member and one argument name, count is 2: ids[0] gets the member's id, ids[1]
    // stays DISPID_UNKNOWN, and the call still reports an unknown name.
    if (ids[0] == DISPID_UNKNOWN || count > 1) hr = DISP_E_UNKNOWNNAME;
    return hr;
}

HRESULT CCmdTarget::DispatchInvoke(DISPID id, REFIID iid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excepInfo, UINT* argErr) {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    const fw::DispatchEntry* entry = nullptr;
    for (const fw::DispatchEntry& e : GetDispatchMap()) {
        if (e.id == id) {
            entry = &e;
            break;
        }
    }
    // Members can only be called as methods. A caller passing DISPATCH_METHOD |
    // DISPATCH_PROPERTYGET is accepted, as the method bit is set; a plain property get is not.
    if (!entry || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    // Stands in for a null params, so the row's thunk always receives a valid structure.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (!params) params = &none;
    if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    if (params->cArgs != 0 && !params->rgvarg) return E_INVALIDARG;
    return entry->invoke(this, params, result, excepInfo, argErr);
}

// --- IDispatch face -----------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CCmdTarget::XDispatch::QueryInterface(REFIID iid, void** ppv) {
    AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
    return m_pOuter->ExternalQueryInterface(iid, ppv);
}

ULONG STDMETHODCALLTYPE CCmdTarget::XDispatch::AddRef() {
    AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
    return m_pOuter->ExternalAddRef();
}

ULONG STDMETHODCALLTYPE CCmdTarget::XDispatch::Release() {
    AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
    return m_pOuter->ExternalRelease();
}

HRESULT STDMETHODCALLTYPE CCmdTarget::XDispatch::GetTypeInfoCount(UINT* count) {
    AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
    if (!count) return E_INVALIDARG;
    *count = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CCmdTarget::XDispatch::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    return DISP_E_BADINDEX;
}

HRESULT STDMETHODCALLTYPE CCmdTarget::XDispatch::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                                               DISPID* ids) {
    AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
    return fw::Boundary([&] { return m_pOuter->DispatchGetIDsOfNames(iid, names, count, ids); });
}

HRESULT STDMETHODCALLTYPE CCmdTarget::XDispatch::Invoke(DISPID id, REFIID iid, LCID, WORD flags,
                                                        DISPPARAMS* params, VARIANT* result,
                                                        EXCEPINFO* excepInfo, UINT* argErr) {
    AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
    // If the host drops its only reference during the call, the count goes 1, 2, 1, and reaches 0
    // only when this guard ends, after the member has returned.
    const fw::KeepAlive keep(*m_pOuter);
    return fw::Boundary([&] { return m_pOuter->DispatchInvoke(id, iid, flags, params, result, excepInfo, argErr); });
}
