// The commands that open a window at once: create group (88881) and group share (88885). Every
// run opens one more window; the module then refers to the newest.
#include "channel/CreateGroupDlg.h"
#include "channel/GroupShareDlg.h"
#include "module/PlexaroModule.h"

void CPlexaroModule::OpenCreateGroupDlg(const VARIANT&) {
    m_pCreateGroupDlg = fw::MakeDialog<CCreateGroupDlg>();
    m_pCreateGroupDlg->SetSite(m_pSite.Get());
    m_pCreateGroupDlg->ShowWindow(SW_SHOWNORMAL);
}

// No request: the window is a view only, and the command's context is not used.
void CPlexaroModule::OpenGroupShareDlg(const VARIANT&) {
    m_pShareDlg = fw::MakeDialog<CGroupShareDlg>();
    m_pShareDlg->ShowWindow(SW_SHOWNORMAL);
}
