// Dispatch-table thunks: turn an IDispatch::Invoke call into a typed member call. The host is
// a peer, so the argument count and every argument's type are checked before use: a wrong count
// answers DISP_E_BADPARAMCOUNT, a wrong type DISP_E_TYPEMISMATCH (with the argument's position
// in rgvarg), and an exception thrown by the member DISP_E_EXCEPTION with its code in EXCEPINFO.
//
// Member argument types understood: LONG, VARIANT_BOOL, BSTR, IDispatch*, VARIANT_BOOL* (by
// reference) and const VARIANT& (any value).
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <tuple>
#include <utility>

#include "framework/CmdTarget.h"
#include "framework/ComError.h"

namespace fw::dispatch {

// A by-reference argument reads through to the value it points at.
inline const VARIANT* Deref(const VARIANT* v) {
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) return v->pvarVal;
    return v;
}

template <class T>
struct Arg;

template <>
struct Arg<LONG> {
    LONG value = 0;
    bool Read(const VARIANT* v) {
        v = Deref(v);
        const bool byRef = (v->vt & VT_BYREF) != 0;
        if (byRef && !v->byref) return false;
        switch (v->vt & ~VT_BYREF) {
            case VT_I4: value = byRef ? *v->plVal : v->lVal; return true;
            case VT_INT: value = byRef ? *v->pintVal : v->intVal; return true;
            case VT_I2: value = byRef ? *v->piVal : v->iVal; return true;
            case VT_UI2: value = byRef ? *v->puiVal : v->uiVal; return true;
            case VT_I1: value = byRef ? *v->pcVal : v->cVal; return true;
            case VT_UI1: value = byRef ? *v->pbVal : v->bVal; return true;
            default: return false;
        }
    }
    LONG Get() { return value; }
};

template <>
struct Arg<VARIANT_BOOL> {
    VARIANT_BOOL value = VARIANT_FALSE;
    bool Read(const VARIANT* v) {
        v = Deref(v);
        if (v->vt == VT_BOOL) {
            value = v->boolVal;
            return true;
        }
        if (v->vt == (VT_BOOL | VT_BYREF) && v->pboolVal) {
            value = *v->pboolVal;
            return true;
        }
        return false;
    }
    VARIANT_BOOL Get() { return value; }
};

template <>
struct Arg<BSTR> {
    BSTR value = nullptr;
    bool Read(const VARIANT* v) {
        v = Deref(v);
        if (v->vt == VT_BSTR) {
            value = v->bstrVal;
            return true;
        }
        if (v->vt == (VT_BSTR | VT_BYREF) && v->pbstrVal) {
            value = *v->pbstrVal;
            return true;
        }
        return false;
    }
    BSTR Get() { return value; }
};

template <>
struct Arg<IDispatch*> {
    IDispatch* value = nullptr;
    bool Read(const VARIANT* v) {
        v = Deref(v);
        if (v->vt == VT_DISPATCH) {
            value = v->pdispVal;
            return true;
        }
        if (v->vt == (VT_DISPATCH | VT_BYREF) && v->ppdispVal) {
            value = *v->ppdispVal;
            return true;
        }
        return false;
    }
    IDispatch* Get() { return value; }
};

template <>
struct Arg<VARIANT_BOOL*> {
    VARIANT_BOOL* value = nullptr;
    bool Read(const VARIANT* v) {
        v = Deref(v);
        if (v->vt != (VT_BOOL | VT_BYREF) || !v->pboolVal) return false;
        value = v->pboolVal;
        return true;
    }
    VARIANT_BOOL* Get() { return value; }
};

template <>
struct Arg<const VARIANT&> {
    const VARIANT* value = nullptr;
    bool Read(const VARIANT* v) {
        value = Deref(v);
        return true;
    }
    const VARIANT& Get() { return *value; }
};

template <auto Member>
struct Thunk;

template <class C, class... Args, void (C::*Member)(Args...)>
struct Thunk<Member> {
    static HRESULT Invoke(CCmdTarget* self, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                          UINT* argErr) {
        constexpr UINT count = sizeof...(Args);
        if (params->cArgs != count) return DISP_E_BADPARAMCOUNT;
        std::tuple<Arg<Args>...> args;
        UINT bad = 0;
        if (!ReadAll(args, params, bad, std::index_sequence_for<Args...>{})) {
            if (argErr) *argErr = bad;
            return DISP_E_TYPEMISMATCH;
        }
        if (result) VariantInit(result);
        try {
            std::apply([&](auto&... a) { (static_cast<C*>(self)->*Member)(a.Get()...); }, args);
        } catch (...) {
            const HRESULT hr = ResultOfCurrentException();
            if (excepInfo) {
                *excepInfo = EXCEPINFO{};
                excepInfo->scode = hr;
            }
            return DISP_E_EXCEPTION;
        }
        return S_OK;
    }

private:
    // Arguments arrive in reverse order: rgvarg[count - 1] is the first.
    template <class Tuple, std::size_t... I>
    static bool ReadAll(Tuple& args, DISPPARAMS* params, UINT& bad, std::index_sequence<I...>) {
        constexpr UINT count = sizeof...(Args);
        bool ok = true;
        ((ok = ok && (std::get<I>(args).Read(&params->rgvarg[count - 1 - I]) || ((bad = count - 1 - I), false))),
         ...);
        return ok;
    }
};

}  // namespace fw::dispatch

// One dispatch table row for a member function.
#define FW_DISP_FUNCTION(dispid, name, member) \
    ::fw::DispatchEntry { dispid, L##name, &::fw::dispatch::Thunk<member>::Invoke }
