// The group share window's way in: command 88885 opens it. Every run opens one more window; the
// module then refers to the newest.
#include "framework/OpenWindow.h"
#include "groupwin/GroupShareDlg.h"
#include "module/PlexaroModule.h"

// No request: the window is a view only, and the command's context is not used.
void CPlexaroModule::OpenGroupShareDlg(const VARIANT&) { fw::OpenWindow(m_pShareDlg); }
