/*
 * Destroys the windows the framework lists as live, without sending Cancel.
 */
#include "support/DestroyAllDialogs.h"

#include "framework/LiveDialogs.h"

void DestroyAllDialogs() {
    for (const HWND window : fw::LiveWindows()) DestroyWindow(window);
}
