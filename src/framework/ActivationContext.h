// The comctl32 version 6 context of this binary. Without a process manifest asking for it (the
// host's is not ours to choose), windows made by the module would get the old controls; the
// context built from our manifest resource 2 redirects them while it is active.
#pragma once

#include <windows.h>

namespace fw {

// Makes the context current for the scope's lifetime. The context is created at the first
// scope (never in DllMain: the loader lock is held there) and kept until the binary unloads.
// Throws ComError when the context cannot be created or activated.
class ActivationScope {
public:
    ActivationScope();
    ~ActivationScope();
    ActivationScope(const ActivationScope&) = delete;
    ActivationScope& operator=(const ActivationScope&) = delete;

private:
    ULONG_PTR m_cookie = 0;
};

}  // namespace fw
