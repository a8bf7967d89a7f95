// The application lock: one count of everything that needs the DLL to stay loaded (live COM
// objects of ours, IClassFactory::LockServer, and our windows). DllCanUnloadNow answers S_OK
// only while it is zero.
#pragma once

namespace fw {

void AfxOleLockApp() noexcept;
void AfxOleUnlockApp() noexcept;
long AfxOleLockCount() noexcept;

// Holds one application lock for its lifetime.
class AppLock {
public:
    AppLock() noexcept { AfxOleLockApp(); }
    ~AppLock() { AfxOleUnlockApp(); }
    AppLock(const AppLock&) = delete;
    AppLock& operator=(const AppLock&) = delete;
};

}  // namespace fw
