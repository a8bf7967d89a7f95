/*
 * Keeps the count in one static integer changed only by interlocked operations, whichever thread
 * calls.
 */
#include "framework/AppLock.h"

#include <windows.h>

namespace fw {
namespace {
volatile LONG g_locks = 0;
}

void AfxOleLockApp() noexcept { InterlockedIncrement(&g_locks); }
void AfxOleUnlockApp() noexcept { InterlockedDecrement(&g_locks); }
long AfxOleLockCount() noexcept { return g_locks; }

}  // namespace fw
