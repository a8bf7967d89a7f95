// The create-group window's way in: command 88881 opens it. Every run opens one more window; the
// module then refers to the newest.
#include "framework/OpenWindow.h"
#include "groupwin/CreateGroupDlg.h"
#include "module/PlexaroModule.h"

void CPlexaroModule::OpenCreateGroupDlg(const VARIANT&) {
    fw::OpenWindow(m_pCreateGroupDlg, [&](CCreateGroupDlg& dlg) { dlg.SetSite(m_pSite); });
}
