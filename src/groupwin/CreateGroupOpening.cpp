// The commands that open a window at once: create group (88881) and group share (88885). Every
// run opens one more window; the module then refers to the newest.
#include "groupwin/CreateGroupDlg.h"
#include "groupwin/GroupShareDlg.h"
#include "framework/OpenWindow.h"
#include "module/PlexaroModule.h"

void CPlexaroModule::OpenCreateGroupDlg(const VARIANT&) {
    fw::OpenWindow(m_pCreateGroupDlg, [&](CCreateGroupDlg& dlg) { dlg.SetSite(m_pSite.Get()); });
}

// No request: the window is a view only, and the command's context is not used.
void CPlexaroModule::OpenGroupShareDlg(const VARIANT&) { fw::OpenWindow(m_pShareDlg); }
