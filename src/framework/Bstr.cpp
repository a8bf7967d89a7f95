/*
 * Copies text by length into a new BSTR, so embedded nulls survive; failure throws std::bad_alloc.
 */
#include "framework/Bstr.h"

#include <new>

namespace fw {

BSTR AllocBstr(std::wstring_view text) {
    BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!b) throw std::bad_alloc();
    return b;
}

Bstr::Bstr(std::wstring_view text) : m_b(AllocBstr(text)) {}

}  // namespace fw
