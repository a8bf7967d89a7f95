// The module's context: which binary's resources and instance handle are current. Every entry
// from the host makes the module's context current and restores the previous one on every way
// out (a guard object), so that resource lookups made during the call find the module's own
// dialog templates and icons even when the host has its own.
#pragma once

#include <windows.h>

namespace fw {

struct ModuleState {
    HINSTANCE instance;          // the binary this code is linked into
    HINSTANCE resourceInstance;  // where dialog templates and icons are looked up
};

// This binary's own state (Plexaro.dll, or the test program that links the library).
ModuleState* StaticModuleState() noexcept;

// The state current on this thread; null outside any guarded entry.
ModuleState* CurrentModuleState() noexcept;

// Resource lookups: the current state's resource instance, or this binary's when none is set.
HINSTANCE AfxGetResourceHandle() noexcept;
HINSTANCE AfxGetInstanceHandle() noexcept;

// Makes a state current for the guard's lifetime; restores the previous one on destruction.
class ModuleStateGuard {
public:
    explicit ModuleStateGuard(ModuleState* state) noexcept;
    ~ModuleStateGuard();
    ModuleStateGuard(const ModuleStateGuard&) = delete;
    ModuleStateGuard& operator=(const ModuleStateGuard&) = delete;

private:
    ModuleState* m_previous;
};

// Counts of switches and restores since the program started, for tests of the pairing.
struct ModuleStateCounts {
    long switches;
    long restores;
};
ModuleStateCounts GetModuleStateCounts() noexcept;

}  // namespace fw

// The guard every host entry starts with.
#define AFX_MANAGE_STATE(state) ::fw::ModuleStateGuard _afxStateGuard(state)
