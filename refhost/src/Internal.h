// Pieces every reference-host object shares: how a host operation starts, reading in-texts and
// writing out-texts.
#pragma once

#include <windows.h>

#include <optional>
#include <string_view>
#include <type_traits>

#include "framework/Bstr.h"
#include "framework/ComError.h"
#include "refhost/Faults.h"

namespace refhost::detail {

// What an out value holds under an Empty or Blank verdict.
template <class Out>
Out EmptyOut(Verdict::Kind kind) {
    if constexpr (std::is_same_v<Out, BSTR>) {
        if (kind == Verdict::Kind::Blank) return fw::AllocBstr(L"");
    }
    return Out{};
}

// Runs body (returning an HRESULT) as operation op. outs are the method's out pointers: checked
// for null (E_POINTER) and cleared before the body, so a failing body leaves them empty; an
// injected failure leaves them untouched.
template <class Body, class... Out>
HRESULT Operation(const char* op, Body&& body, Out*... outs) {
    return fw::Boundary([&]() -> HRESULT {
        const Verdict verdict = Faults().Enter(op);
        if (verdict.kind == Verdict::Kind::Fail) return verdict.hr;
        if (verdict.kind == Verdict::Kind::Empty || verdict.kind == Verdict::Kind::Blank) {
            ((outs ? void(*outs = EmptyOut<Out>(verdict.kind)) : void()), ...);
            return S_OK;
        }
        if (((outs == nullptr) || ...)) return E_POINTER;
        ((*outs = Out{}), ...);
        return body();
    });
}

// An in-text; null reads as empty.
inline std::wstring_view View(BSTR text) {
    return text ? std::wstring_view(text, SysStringLen(text)) : std::wstring_view();
}

// Writes text to an out-text (nullopt: leaves it null).
inline HRESULT CopyText(std::optional<std::wstring_view> text, BSTR* out) {
    if (text) *out = fw::AllocBstr(*text);
    return S_OK;
}

}  // namespace refhost::detail
