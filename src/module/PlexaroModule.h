// CPlexaroModule: the one module object the host creates through the class factory. It offers
// IZEBCModule (identity, site, load, unload) and IZEBCCommandHandler (menu commands and their
// state), holds the host references it works with, and embeds its two event sinks.
#pragma once

#include <windows.h>

#include <span>
#include <string>

#include <wrl/client.h>

#include "framework/CmdTarget.h"
#include "host/ZEBCHost.h"
#include "module/EventSink.h"
#include "module/ListenerList.h"

namespace fw {
class ObjectFactory;
}

class CPlexaroModule : public CCmdTarget {
public:
    CPlexaroModule();
    ~CPlexaroModule() override;

    // --- IZEBCModule ---
    HRESULT GetIdentifier(BSTR* identifier);
    HRESULT GetName(BSTR* name);
    HRESULT GetSite(IZEBCModuleSite** site);
    HRESULT OnLoad(IDispatch* site);
    HRESULT OnUnload(LONG reason);
    HRESULT GetCaption(LONG kind, BSTR* caption);

    // --- IZEBCCommandHandler ---
    HRESULT OnCommand(LONG commandId, const VARIANT& context);
    HRESULT QueryState(LONG commandId, const VARIANT& context, LONG* state);

    // --- privilege checks (from the role record) ---
    bool IsSuperUser();
    bool CanManageGroup(const std::wstring& groupId);
    // "1" when the context is a group context with a non-empty name, "0" otherwise; throws when
    // the context offers no group context.
    std::string HasGroupContext(const VARIANT& context);

    // --- server requests and answers ---
    void SendGetInfo(const std::wstring& groupId, const std::wstring& code, const std::wstring& groupName);
    void SendGetUserRole();
    void HandleServerData(BSTR text);

    // --- listeners that do nothing ---
    void OnLoginResultListener(LONG result);
    void OnViewDataListener(BSTR text);
    void OnSendDataResultListener(LONG result, const VARIANT& data);

    // Fields, in declaration order (construction runs in this order, destruction in reverse).
    LivenessMarker m_marker;  // sixteen '#' while the object lives, zeros afterwards
    LONG m_nMarkerOffset;

    class XCommandHandler : public fw::InterfacePart<IZEBCCommandHandler> {
    public:
        using InterfacePart::InterfacePart;
        HRESULT STDMETHODCALLTYPE OnCommand(LONG reserved, LONG commandId, VARIANT context) override;
        HRESULT STDMETHODCALLTYPE QueryState(LONG reserved, LONG commandId, VARIANT context, LONG reserved2,
                                             LONG* state) override;

    private:
        CPlexaroModule* This();
    } m_xCommandHandler;

    class XModule : public fw::InterfacePart<IZEBCModule> {
    public:
        using InterfacePart::InterfacePart;
        HRESULT STDMETHODCALLTYPE GetIdentifier(BSTR* identifier) override;
        HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override;
        HRESULT STDMETHODCALLTYPE GetSite(IZEBCModuleSite** site) override;
        HRESULT STDMETHODCALLTYPE OnLoad(IDispatch* site) override;
        HRESULT STDMETHODCALLTYPE Notify() override;
        HRESULT STDMETHODCALLTYPE NotifyEx(LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG,
                                           LONG, LONG) override;
        HRESULT STDMETHODCALLTYPE OnUnload(LONG reason) override;
        HRESULT STDMETHODCALLTYPE GetCaption(LONG kind, BSTR* caption) override;

    private:
        CPlexaroModule* This();
    } m_xModule;

    Microsoft::WRL::ComPtr<IZEBCRoot> m_pRoot;
    Microsoft::WRL::ComPtr<IZEBCModuleSite> m_pSite;
    CRootEventSink m_rootEventSink;
    Microsoft::WRL::ComPtr<IZEBCMenu> m_pMenu;
    CSiteEventSink m_siteEventSink;
    Microsoft::WRL::ComPtr<IZEBCData> m_pRoleData;

protected:
    std::span<const fw::InterfaceEntry> GetInterfaceMap() const override;
};

// The module's class factory (CLSID_PlexaroModule, ProgID "ZEBC.PlexaroModule").
fw::ObjectFactory& PlexaroModuleFactory();
