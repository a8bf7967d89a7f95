// Owning holders for BSTR texts and VARIANT values.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <string>
#include <string_view>
#include <utility>

namespace fw {

// Owns one BSTR (possibly null, which reads as the empty text).
class Bstr {
public:
    Bstr() noexcept = default;
    explicit Bstr(std::wstring_view text);  // throws std::bad_alloc
    Bstr(const Bstr& other) : Bstr(other.view()) {}
    Bstr(Bstr&& other) noexcept : m_b(std::exchange(other.m_b, nullptr)) {}
    Bstr& operator=(Bstr other) noexcept {
        std::swap(m_b, other.m_b);
        return *this;
    }
    ~Bstr() { SysFreeString(m_b); }

    // Takes ownership of a BSTR received from a call.
    static Bstr Attach(BSTR b) noexcept {
        Bstr r;
        r.m_b = b;
        return r;
    }
    // Out parameter for a call that returns a BSTR: frees the current text first.
    BSTR* Out() noexcept {
        SysFreeString(std::exchange(m_b, nullptr));
        return &m_b;
    }
    BSTR Detach() noexcept { return std::exchange(m_b, nullptr); }
    // The BSTR for an in parameter; the holder keeps it.
    BSTR get() const noexcept { return m_b; }
    bool IsNull() const noexcept { return m_b == nullptr; }
    std::wstring_view view() const noexcept { return m_b ? std::wstring_view(m_b, SysStringLen(m_b)) : std::wstring_view(); }
    std::wstring str() const { return std::wstring(view()); }

private:
    BSTR m_b = nullptr;
};

// A newly allocated BSTR for an out parameter the caller will free; throws std::bad_alloc.
BSTR AllocBstr(std::wstring_view text);

// Owns one VARIANT.
class Variant {
public:
    Variant() noexcept { VariantInit(&m_v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&m_v); }
    VARIANT* get() noexcept { return &m_v; }
    const VARIANT* get() const noexcept { return &m_v; }
    VARIANT* Out() noexcept {
        VariantClear(&m_v);
        return &m_v;
    }

private:
    VARIANT m_v;
};

}  // namespace fw
