/*
 * Finds the object inside a menu context's VARIANT and returns it without adding a reference.
 */
#include "hostcall/HostQuery.h"

namespace hostcall {

IUnknown* ContextObject(const VARIANT& context) noexcept {
    const VARIANT* v = &context;
    // Only one wrapper is removed: a by-reference variant inside another reaches the default case
    // and gives null.
    if (v->vt == (VT_BYREF | VT_VARIANT)) {
        if (!v->pvarVal) return nullptr;
        v = v->pvarVal;
    }
    switch (v->vt) {
        case VT_DISPATCH:
            return v->pdispVal;
        case VT_UNKNOWN:
            return v->punkVal;
        case VT_DISPATCH | VT_BYREF:
            return v->ppdispVal ? *v->ppdispVal : nullptr;
        case VT_UNKNOWN | VT_BYREF:
            return v->ppunkVal ? *v->ppunkVal : nullptr;
        default:
            return nullptr;
    }
}

}  // namespace hostcall
