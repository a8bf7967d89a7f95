// Asking host objects for their interfaces. The host answers E_NOINTERFACE for an interface an
// object does not offer; callers treat that as "no such object" and decide themselves whether
// that is an error. Any other refusal is a failing host call.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <wrl/client.h>

#include "framework/ComError.h"

namespace hostcall {

// object's Itf, or empty when object is empty or does not offer Itf; other refusals throw.
template <class Itf>
Microsoft::WRL::ComPtr<Itf> QueryOptional(IUnknown* object) {
    Microsoft::WRL::ComPtr<Itf> result;
    if (!object) return result;
    // Straight into the holder: mingw's ComPtr::Attach adds a reference of its own.
    const HRESULT hr = object->QueryInterface(__uuidof(Itf), reinterpret_cast<void**>(result.GetAddressOf()));
    if (FAILED(hr)) {
        *result.GetAddressOf() = nullptr;  // whatever a failing peer wrote there is not a reference
        if (hr == E_NOINTERFACE) return result;
        fw::Check(hr, __uuidof(Itf));
    }
    return result;
}

// The object a menu context carries (VT_DISPATCH or VT_UNKNOWN, also by reference), or null.
// The variant keeps the reference.
IUnknown* ContextObject(const VARIANT& context) noexcept;

}  // namespace hostcall
