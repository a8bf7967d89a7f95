// Attaching the module to the host at load and detaching it at unload.
#include "framework/Bstr.h"
#include "framework/ComError.h"
#include "hostcall/HostQuery.h"
#include "module/CommandTable.h"
#include "module/PlexaroModule.h"

using Microsoft::WRL::ComPtr;

HRESULT CPlexaroModule::OnLoad(IDispatch* site) {
    if (!site) return E_INVALIDARG;
    // Whatever fails from here on is reported as E_FAIL; what was done before stays done.
    try {
        m_pSite.Reset();
        m_pSite = hostcall::QueryOptional<IZEBCModuleSite>(site);
        fw::Require(m_pSite, IID_IZEBCModuleSite);
        fw::Check(m_pSite->GetRoot(m_pRoot.ReleaseAndGetAddressOf()), IID_IZEBCModuleSite);

        SendGetUserRole();

        ComPtr<IDispatch> clientObjects;
        const fw::Bstr clientObjectsName(L"Morvane.ZEB.ClientObjects");
        fw::Check(fw::Require(m_pRoot, IID_IZEBCRoot)
                      ->GetObject(clientObjectsName.get(), clientObjects.GetAddressOf()),
                  IID_IZEBCRoot);
        const ComPtr<IZEBCObjects> objects = hostcall::QueryOptional<IZEBCObjects>(clientObjects.Get());

        m_pMenu.Reset();
        fw::Require(objects, IID_IZEBCObjects);
        // The host's own result code of this call does not matter: only the object it gives.
        ComPtr<IDispatch> menuObject;
        const fw::Bstr menuName(L"ZEBCMenu");
        objects->GetObject(menuName.get(), menuObject.GetAddressOf());
        m_pMenu = hostcall::QueryOptional<IZEBCMenu>(menuObject.Get());
        fw::Require(m_pMenu, IID_IZEBCMenu);

        // The module's commands, in the order of the command table.
        for (const commands::Command& command : commands::kCommands) {
            const fw::Bstr caption(command.caption);
            fw::Check(fw::Require(m_pMenu, IID_IZEBCMenu)
                          ->AddItem(zebc::kAddItemReserved0, zebc::kAddItemParent, command.location, command.id,
                                    &m_xCommandHandler, caption.get(), zebc::kAddItemFlags, command.itemNumber,
                                    zebc::kAddItemStyle, zebc::kAddItemReserved9),
                      IID_IZEBCMenu);
        }

        // Listeners and connections only once every command is in place. A sink that cannot
        // connect simply hears nothing.
        m_rootEventSink.m_lstLoginResult.Add(this, &CPlexaroModule::OnLoginResultListener);
        m_rootEventSink.Connect(m_pRoot.Get());
        m_siteEventSink.m_lstDataReceived.Add(this, &CPlexaroModule::HandleServerData);
        m_siteEventSink.m_lstViewData.Add(this, &CPlexaroModule::OnViewDataListener);
        m_siteEventSink.m_lstSendDataResult.Add(this, &CPlexaroModule::OnSendDataResultListener);
        m_siteEventSink.Connect(m_pSite.Get());
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

// Only the listeners and connections go; site, root, menu, role record and the menu items stay
// until the module object is destroyed.
HRESULT CPlexaroModule::OnUnload(LONG) {
    m_rootEventSink.Disconnect();
    m_rootEventSink.m_lstLoginResult.Remove(this, &CPlexaroModule::OnLoginResultListener);
    m_siteEventSink.Disconnect();
    m_siteEventSink.m_lstDataReceived.Remove(this, &CPlexaroModule::HandleServerData);
    m_siteEventSink.m_lstViewData.Remove(this, &CPlexaroModule::OnViewDataListener);
    m_siteEventSink.m_lstSendDataResult.Remove(this, &CPlexaroModule::OnSendDataResultListener);
    return S_OK;
}

void CPlexaroModule::OnLoginResultListener(LONG) {}
void CPlexaroModule::OnViewDataListener(BSTR) {}
void CPlexaroModule::OnSendDataResultListener(LONG, const VARIANT&) {}
