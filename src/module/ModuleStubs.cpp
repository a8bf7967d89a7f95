// Placeholders for the module operations that come next: load and unload, command state,
// commands, requests and answers. Each moves to its own file when it is written.
#include "module/PlexaroModule.h"

HRESULT CPlexaroModule::OnLoad(IDispatch* site) { return site ? E_FAIL : E_INVALIDARG; }
HRESULT CPlexaroModule::OnUnload(LONG) { return S_OK; }
HRESULT CPlexaroModule::OnCommand(LONG, const VARIANT&) { return S_OK; }
HRESULT CPlexaroModule::QueryState(LONG, const VARIANT&, LONG*) { return S_OK; }
bool CPlexaroModule::IsSuperUser() { return false; }
bool CPlexaroModule::CanManageGroup(const std::wstring&) { return false; }
std::string CPlexaroModule::HasGroupContext(const VARIANT&) { return "0"; }
void CPlexaroModule::SendGetInfo(const std::wstring&, const std::wstring&, const std::wstring&) {}
void CPlexaroModule::SendGetUserRole() {}
void CPlexaroModule::HandleServerData(BSTR) {}
void CPlexaroModule::OnLoginResultListener(LONG) {}
void CPlexaroModule::OnViewDataListener(BSTR) {}
void CPlexaroModule::OnSendDataResultListener(LONG, const VARIANT&) {}
