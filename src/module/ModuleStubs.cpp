// Placeholders for the menu commands, which come next (their confirmations need the modal
// seam). They move to their own file when they are written.
#include "module/PlexaroModule.h"

HRESULT CPlexaroModule::OnCommand(LONG, const VARIANT&) { return S_OK; }
std::wstring CPlexaroModule::GetListGroupId(const VARIANT&) { return {}; }
std::wstring CPlexaroModule::GetContextGroupName(const VARIANT&) { return {}; }
void CPlexaroModule::DissolveGroup(const VARIANT&) {}
void CPlexaroModule::LeaveGroup(const VARIANT&) {}
void CPlexaroModule::RequestNotice(const VARIANT&) {}
void CPlexaroModule::RequestGroupInfo(const VARIANT&) {}
void CPlexaroModule::RequestShareSettings(const VARIANT&) {}
void CPlexaroModule::OpenCreateGroupDlg(const VARIANT&) {}
void CPlexaroModule::OpenGroupShareDlg(const VARIANT&) {}
void CPlexaroModule::OpenMembersDlg(const VARIANT&) {}
void CPlexaroModule::OpenInfoShareDlg(const VARIANT&) {}
