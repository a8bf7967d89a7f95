// The reference host: the root, the module site, the client's objects collection and menu, wired
// together the way the real client offers them, plus Host, the bundle a test creates.
//
// Every interface method is a host operation (see refhost/Faults.h). The C++ members below are
// the test's side: they log nothing and no fault applies to them.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <wrl/client.h>

#include "host/ZEBCHost.h"
#include "refhost/ComObject.h"
#include "refhost/Data.h"
#include "refhost/Events.h"
#include "refhost/Organization.h"

namespace refhost {

using Microsoft::WRL::ComPtr;

// One IZEBCMenu::AddItem call, its ten arguments in order.
struct MenuItem {
    LONG reserved0;
    LONG parent;
    LONG location;
    LONG commandId;
    ComPtr<IZEBCCommandHandler> handler;  // null once ClearHandlers ran
    std::wstring caption;
    LONG flags;
    LONG itemNumber;
    LONG style;
    LONG reserved9;
};

// What a handler's QueryState gave.
struct StateAnswer {
    HRESULT hr;
    LONG state;
};

// The client's menu: records the items the module adds and calls their handlers back as the
// client does when the user opens or picks an item.
class MenuObject final : public DispatchObject<IZEBCMenu> {
public:
    const std::vector<MenuItem>& Items() const { return m_items; }

    // Calls OnCommand(0, commandId, context) on the handler of the first item with commandId.
    // An object context goes as VT_DISPATCH when it offers IDispatch, else VT_UNKNOWN; null as
    // VT_EMPTY. Throws std::out_of_range when no item has commandId, std::logic_error when its
    // handler was cleared.
    HRESULT Command(LONG commandId, IUnknown* context) const;
    HRESULT Command(LONG commandId, const VARIANT& context) const;
    // Calls QueryState(0, commandId, context, 0, &state) with state preset to stateIn.
    StateAnswer QueryState(LONG commandId, IUnknown* context, LONG stateIn) const;
    StateAnswer QueryState(LONG commandId, const VARIANT& context, LONG stateIn) const;
    // Drops the menu's references to the handlers (the records stay).
    void ClearHandlers();

    HRESULT STDMETHODCALLTYPE AddItem(LONG reserved0, LONG parent, LONG location, LONG commandId,
                                      IZEBCCommandHandler* handler, BSTR caption, LONG flags, LONG itemNumber,
                                      LONG style, LONG reserved9) override;

private:
    const MenuItem& ItemOf(LONG commandId) const;
    std::vector<MenuItem> m_items;
};

// The client's root object; fires IZEBCRootEvents. GetObject("Morvane.ZEB.ClientObjects") gives
// the objects collection; any other name E_INVALIDARG.
class RootObject final : public EventContainer<IZEBCRoot> {
public:
    explicit RootObject(ComPtr<IZEBCObjects> objects);

    // nullopt: GetAccount answers S_OK with a null text.
    void SetAccount(std::optional<std::wstring> account) { m_account = std::move(account); }
    // What GetOrganization and GetUserDirectory give (null: S_OK with a null reference).
    void SetOrganization(ComPtr<IZEBCOrganization> organization) { m_organization = std::move(organization); }
    void SetUserDirectory(ComPtr<IZEBCUserDirectory> directory) { m_directory = std::move(directory); }
    IZEBCOrganization* Organization() const { return m_organization.Get(); }
    IZEBCUserDirectory* UserDirectory() const { return m_directory.Get(); }
    IZEBCObjects* Objects() const { return m_objects.Get(); }

    // The events, with the argument types of ZEBCRootEventId; results as InvokeSinks.
    HRESULT FireLoginResult(LONG result) const;
    HRESULT FireMyPresenceChange(LONG a, LONG b) const;
    HRESULT FireLogoutResult(LONG result) const;
    HRESULT FireAccountChange() const;
    HRESULT FireModifyPassword(LONG result) const;
    HRESULT FireMsgCountChange(LONG count, bool flag, std::wstring_view a, std::wstring_view b,
                               std::wstring_view c) const;
    HRESULT FireExitApp(IDispatch* app, VARIANT_BOOL* cancel) const;

    HRESULT STDMETHODCALLTYPE CreateData(IZEBCData** data) override;
    HRESULT STDMETHODCALLTYPE GetAccount(BSTR* account) override;
    HRESULT STDMETHODCALLTYPE GetObject(BSTR name, IDispatch** object) override;
    HRESULT STDMETHODCALLTYPE GetOrganization(IZEBCOrganization** organization) override;
    HRESULT STDMETHODCALLTYPE GetUserDirectory(IZEBCUserDirectory** directory) override;

private:
    const ComPtr<IZEBCObjects> m_objects;
    std::optional<std::wstring> m_account = L"alice";
    ComPtr<IZEBCOrganization> m_organization;
    ComPtr<IZEBCUserDirectory> m_directory;
};

// One IZEBCModuleSite::SendData call: the application id, the request's entries in order (see
// EntriesOf) and the flags.
struct Request {
    std::wstring appId;
    std::vector<TextEntry> entries;
    LONG flags;
};

// The server application behind SendData; it may answer at once through FireDataReceived.
using ServerApp = std::function<void(const Request& request)>;

// The module's site; fires IZEBCSiteEvents.
class SiteObject final : public EventContainer<IZEBCModuleSite> {
public:
    explicit SiteObject(ComPtr<IZEBCRoot> root);

    // Called after each recorded request (none: requests are only recorded).
    void SetServer(ServerApp server) { m_server = std::move(server); }
    const std::vector<Request>& Requests() const { return m_requests; }
    // Whether SendData and ParseData keep their records (Requests, ParseFlags); on at creation.
    // A long-running host or a benchmark turns it off, as they would grow for ever: requests
    // are then only counted, and the server still gets every one.
    void SetRecording(bool on) { m_recording = on; }
    size_t RequestCount() const { return m_requestCount; }
    // The flags argument of every ParseData call, in order.
    const std::vector<LONG>& ParseFlags() const { return m_parseFlags; }

    HRESULT FireDataReceived(std::wstring_view text) const;              // (VT_BSTR)
    HRESULT FireViewData(std::wstring_view text) const;                  // (VT_BSTR)
    HRESULT FireSendDataResult(LONG result, const VARIANT& data) const;  // (VT_I4, the value as is)

    // What GetRoot gives from now on (the client hands out a new root object, e.g. after the
    // user signed in again).
    void ReplaceRoot(ComPtr<IZEBCRoot> root) { m_root = std::move(root); }

    HRESULT STDMETHODCALLTYPE GetRoot(IZEBCRoot** root) override;
    // Records the request, then hands it to the server. A request that is not a reference-host
    // data object: E_INVALIDARG; null: E_POINTER (neither is recorded).
    HRESULT STDMETHODCALLTYPE SendData(BSTR appId, IZEBCData* request, LONG flags) override;
    // As FromText (refhost/Data.h): a text that is no acceptable JSON object gives E_INVALIDARG.
    HRESULT STDMETHODCALLTYPE ParseData(BSTR text, LONG flags, IZEBCData** data) override;

private:
    ComPtr<IZEBCRoot> m_root;
    ServerApp m_server;
    std::vector<Request> m_requests;
    bool m_recording = true;
    size_t m_requestCount = 0;
    std::vector<LONG> m_parseFlags;
};

// A complete host: menu, objects collection, root (account "alice", an organisation without
// departments, an empty user directory) and site. Destroying it drops its own references and, as
// a client does when it goes, the menu's references to the handlers (the contract gives a module
// no way to remove its items). Whatever the module still holds, and every sink still advised,
// stays alive until the module lets go.
class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The root the site gave from the start, the one a module connects its root sink to at load.
    RootObject& Root() const { return *m_root.Get(); }
    // The root the site's GetRoot gives now: Root() until ReplaceRoot.
    RootObject& CurrentRoot() const { return m_newerRoots.empty() ? Root() : *m_newerRoots.back().Get(); }
    // Makes a new root with its own account that shares the objects collection, the organisation
    // and the user directory of the current one, and makes it the site's current root. Earlier
    // roots live on while anyone holds them.
    RootObject& ReplaceRoot(std::wstring account);
    SiteObject& Site() const { return *m_site.Get(); }
    MenuObject& Menu() const { return *m_menu.Get(); }
    IZEBCObjects* Objects() const { return m_root->Objects(); }
    IZEBCOrganization* Organization() const { return m_root->Organization(); }
    IZEBCUserDirectory* UserDirectory() const { return m_root->UserDirectory(); }

    const std::vector<Request>& Requests() const { return m_site->Requests(); }
    const std::vector<MenuItem>& MenuItems() const { return m_menu->Items(); }
    const std::vector<LONG>& ParseFlags() const { return m_site->ParseFlags(); }

private:
    ComPtr<MenuObject> m_menu;
    ComPtr<RootObject> m_root;
    std::vector<ComPtr<RootObject>> m_newerRoots;
    ComPtr<SiteObject> m_site;
};

}  // namespace refhost
