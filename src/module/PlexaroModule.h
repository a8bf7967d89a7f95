// CPlexaroModule: the one module object the host creates through the class factory. It offers
// IZEBCModule (identity, site, load, unload) and IZEBCCommandHandler (menu commands and their
// state), holds the host references it works with, and embeds its two event sinks.
#pragma once

#include <windows.h>

#include <functional>
#include <span>
#include <string>

#include <wrl/client.h>

#include "framework/CmdTarget.h"
#include "framework/WindowRef.h"
#include "host/ZEBCHost.h"
#include "module/EventSink.h"
#include "module/ListenerList.h"

namespace fw {
class ObjectFactory;
}

class CPlexaroModule;
class CCreateGroupDlg;
class CGroupInfoDlg;
class CGroupMembersDlg;
class CShareSettingsDlg;
class CGroupNoticeDlg;
class CGroupShareDlg;
class CInfoShareDlg;

// Everything but construction is private: the host reaches the module through its two interface
// parts (QueryInterface on the object), the module's own files define its members, and the tests
// read its state through PlexaroModuleTestAccess (tests/support/PlexaroModuleTestAccess.h).
class CPlexaroModule final : public CCmdTarget {
public:
    CPlexaroModule();
    ~CPlexaroModule() override;

protected:
    std::span<const fw::InterfaceEntry> GetInterfaceMap() const override;
    // The host may let go of the module inside one of its events, while it still holds the
    // embedded sink that delivers it: the object then goes once the host has let go of the sinks.
    void OnFinalRelease() override;

private:
    friend class PlexaroModuleTestAccess;
    // A listener node bound to the module reads its marker through m_nMarkerOffset.
    friend const unsigned char* MarkerOf<>(const CPlexaroModule* target) noexcept;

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

    // --- menu commands ---
    // The group id text of a location-46 context: its first item's "Value" less zebc::kGroupObjectBase.
    static std::wstring GetListGroupId(const VARIANT& context);
    // The group name of a location-39 context; empty for a context that is no group.
    static std::wstring GetContextGroupName(const VARIANT& context);
    void DissolveGroup(const VARIANT& context);         // 88882
    void LeaveGroup(const VARIANT& context);            // 88883
    void RequestNotice(const VARIANT& context);         // 88884
    void RequestGroupInfo(const VARIANT& context);      // 88886
    void RequestShareSettings(const VARIANT& context);  // 88888
    // Dissolving and leaving: the question confirmed, then the request sent for the context's group.
    void SendConfirmedGroupRequest(const VARIANT& context, const wchar_t* question, const wchar_t* action);
    // The commands that open a window at once; each arrives with its window.
    void OpenCreateGroupDlg(const VARIANT& context);  // 88881
    void OpenGroupShareDlg(const VARIANT& context);   // 88885
    void OpenMembersDlg(const VARIANT& context);      // 88887
    void OpenInfoShareDlg(const VARIANT& context);    // 88889

    // --- server requests and answers ---
    void SendGetInfo(const std::wstring& groupId, const std::wstring& code, const std::wstring& groupName);
    void SendGetUserRole();
    void HandleServerData(BSTR text);
    // The handlers of "GetInfoResult" answers, by information code (the fixed routing table is
    // in channel/AnswerDispatch.cpp); each arrives with its window.
    void OnGroupInfoAnswer(IZEBCData* answer, const std::wstring& groupId);      // 1001
    void OnMemberListAnswer(IZEBCData* answer, const std::wstring& groupId);     // 1002
    void OnShareSettingsAnswer(IZEBCData* answer, const std::wstring& groupId);  // 1003
    void OnNoticeAnswer(IZEBCData* answer, const std::wstring& groupId);         // 2001
    void OnShareMsgAnswer(IZEBCData* answer, const std::wstring& groupId);       // 2003

    // --- listeners that do nothing ---
    void OnLoginResultListener(LONG result);
    void OnViewDataListener(BSTR text);
    void OnSendDataResultListener(LONG result, const VARIANT& data);

    void DeleteOnceSinksAreFree();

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
    // The newest window of each kind (non-owning: see the lifetime rule at fw::CDialog). Opening
    // a window replaces the reference, and so does a command that brings an open members window
    // or board forward; the older window stays open on its own. Answers that fill a window find
    // it by the group they name (framework/AnswerTarget.h), not through these.
    fw::WindowRef<CCreateGroupDlg> m_pCreateGroupDlg;
    fw::WindowRef<CGroupInfoDlg> m_pGroupInfoDlg;
    fw::WindowRef<CGroupMembersDlg> m_pMembersDlg;
    fw::WindowRef<CShareSettingsDlg> m_pShareSettingsDlg;
    fw::WindowRef<CGroupNoticeDlg> m_pNoticeDlg;
    fw::WindowRef<CGroupShareDlg> m_pShareDlg;
    fw::WindowRef<CInfoShareDlg> m_pInfoShareDlg;
    CSiteEventSink m_siteEventSink;
    Microsoft::WRL::ComPtr<IZEBCData> m_pRoleData;
    bool m_bReleased = false;  // the last reference is gone; waiting for the sinks to be let go
    // While set, a routed answer goes here (its code, the answer, its group id) instead of to its
    // handler: the tests check the routing this way without opening windows. Empty in the product.
    std::function<void(LONG code, IZEBCData* answer, const std::wstring& groupId)> m_answerTap;
};

// The module's class factory (CLSID_PlexaroModule, ProgID "ZEBC.PlexaroModule").
fw::ObjectFactory& PlexaroModuleFactory();
