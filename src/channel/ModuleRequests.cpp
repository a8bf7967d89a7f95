// The two requests the module object sends itself. Both go out on the root stored at load (or
// replaced by a confirmed command); before load there is none and nothing is sent.
#include "hostcall/ServerRequest.h"
#include "module/PlexaroModule.h"

void CPlexaroModule::SendGetInfo(const std::wstring& groupId, const std::wstring& code,
                                 const std::wstring& groupName) {
    if (!m_pRoot || !m_pSite) return;
    // "groupID" and "Aciton" are spelled as the server application reads them.
    hostcall::SendRequest(m_pRoot.Get(), m_pSite.Get(), L"GetInfo",
                         {{L"groupID", groupId}, {L"Aciton", code}, {L"GroupName", groupName}});
}

void CPlexaroModule::SendGetUserRole() {
    if (!m_pRoot || !m_pSite) return;
    hostcall::SendRequest(m_pRoot.Get(), m_pSite.Get(), L"GetUserRole", {});
}
