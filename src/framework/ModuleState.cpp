/*
 * Keeps a per-thread pointer to the current module context, which nested guards swap and put back
 * like a stack; handle lookups fall back to this binary's own state while the pointer is null.
 */
#include "framework/ModuleState.h"

// The linker puts this symbol at the image's base address, which is also the module's HINSTANCE.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace fw {
namespace {
ModuleState g_staticState{reinterpret_cast<HINSTANCE>(&__ImageBase), reinterpret_cast<HINSTANCE>(&__ImageBase)};
thread_local ModuleState* t_current = nullptr;
long g_switches = 0;
long g_restores = 0;
}  // namespace

ModuleState* StaticModuleState() noexcept { return &g_staticState; }
ModuleState* CurrentModuleState() noexcept { return t_current; }

HINSTANCE AfxGetResourceHandle() noexcept {
    return t_current ? t_current->resourceInstance : g_staticState.resourceInstance;
}
HINSTANCE AfxGetInstanceHandle() noexcept { return t_current ? t_current->instance : g_staticState.instance; }

ModuleStateGuard::ModuleStateGuard(ModuleState* state) noexcept : m_previous(t_current) {
    t_current = state;
    ++g_switches;
}

ModuleStateGuard::~ModuleStateGuard() {
    t_current = m_previous;
    ++g_restores;
}

ModuleStateCounts GetModuleStateCounts() noexcept { return {g_switches, g_restores}; }

}  // namespace fw
