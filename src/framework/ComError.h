// Errors inside the module: a failing host call throws ComError; every boundary that faces the
// host or the window system turns whatever was thrown into a result code.
#pragma once

#include <windows.h>
#include <exception>
#include <type_traits>
#include <utility>

namespace fw {

// An HRESULT and the interface whose call produced it (GUID_NULL when no interface applies).
class ComError : public std::exception {
public:
    explicit ComError(HRESULT hr, const IID& iid = GUID_NULL) noexcept : m_hr(hr), m_iid(iid) {}
    HRESULT hr() const noexcept { return m_hr; }
    const IID& iid() const noexcept { return m_iid; }
    const char* what() const noexcept override { return "COM error"; }

private:
    HRESULT m_hr;
    IID m_iid;
};

// A host call's result: negative results throw, others pass through.
inline HRESULT Check(HRESULT hr, const IID& iid) {
    if (FAILED(hr)) throw ComError(hr, iid);
    return hr;
}

// A reference the caller needs: empty throws E_POINTER.
template <class P>
P& Require(P& reference, const IID& iid = GUID_NULL) {
    if (!reference) throw ComError(E_POINTER, iid);
    return reference;
}

// GetLastError() as a result code; E_FAIL when the failing call set no error.
HRESULT HResultFromLastError() noexcept;

// The result code for the exception being handled; call only inside a catch block.
// ComError gives its HRESULT, std::bad_alloc E_OUTOFMEMORY, anything else E_FAIL.
HRESULT ResultOfCurrentException() noexcept;

// Runs f and turns whatever it throws into a result code; f's own HRESULT (if it returns one)
// passes through. Nothing escapes.
template <class F>
HRESULT Boundary(F&& f) noexcept {
    try {
        if constexpr (std::is_same_v<decltype(std::forward<F>(f)()), HRESULT>) {
            return std::forward<F>(f)();
        } else {
            std::forward<F>(f)();
            return S_OK;
        }
    } catch (...) {
        return ResultOfCurrentException();
    }
}

}  // namespace fw
