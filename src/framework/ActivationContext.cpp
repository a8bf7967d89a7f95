/*
 * Builds a Windows activation context from the manifest resource in this binary and makes it
 * current for as long as an ActivationScope lives. The first scope creates the one ModuleContext;
 * later scopes share its handle and keep only their own activation cookie.
 */
#include "framework/ActivationContext.h"

#include "framework/ComError.h"
#include "framework/ModuleState.h"

namespace fw {
namespace {

class ModuleContext {
public:
    ModuleContext() {
        const HINSTANCE instance = StaticModuleState()->instance;
        wchar_t path[MAX_PATH] = {};
        // A return equal to the buffer size means the path was cut off, so it is refused just like
        // 0, which means the call failed.
        const DWORD n = GetModuleFileNameW(instance, path, MAX_PATH);
        if (n == 0 || n == MAX_PATH)
            throw ComError(n ? HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) : HResultFromLastError());
        ACTCTXW ac{};
        ac.cbSize = sizeof ac;
        ac.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
        ac.hModule = instance;
        ac.lpSource = path;
        ac.lpResourceName = MAKEINTRESOURCEW(2);
        m_context = CreateActCtxW(&ac);
        if (m_context == INVALID_HANDLE_VALUE) throw ComError(HResultFromLastError());
    }
    ~ModuleContext() { ReleaseActCtx(m_context); }
    ModuleContext(const ModuleContext&) = delete;
    ModuleContext& operator=(const ModuleContext&) = delete;
    HANDLE get() const noexcept { return m_context; }

private:
    HANDLE m_context;
};

}  // namespace

ActivationScope::ActivationScope() {
    // A failed construction leaves the static uninitialised: the next scope tries again.
    static const ModuleContext context;
    if (!ActivateActCtx(context.get(), &m_cookie)) throw ComError(HResultFromLastError());
}

// The cookie names this scope's own activation, so nested scopes must end in reverse order, as
// locals do.
ActivationScope::~ActivationScope() { DeactivateActCtx(0, m_cookie); }

}  // namespace fw
