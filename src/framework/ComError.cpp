/*
 * Maps the exception in flight, or the thread's last Win32 error, to a failing HRESULT.
 */
#include "framework/ComError.h"

#include <new>

namespace fw {

HRESULT ResultOfCurrentException() noexcept {
    try {
        throw;
    } catch (const ComError& e) {
        // A success code here would hide the throw from Boundary's caller.
        return FAILED(e.hr()) ? e.hr() : E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT HResultFromLastError() noexcept {
    const DWORD e = GetLastError();
    return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

}  // namespace fw
