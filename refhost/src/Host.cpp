/*
 * Implements the host that a module runs against: a menu that keeps added items and calls their
 * handlers, a root that hands out shared objects, and a site that takes sent data and parses text.
 * Calls from the module run through Operation, which applies faults and clears out pointers before
 * the body. Calls towards the module go straight to a menu handler, or through the Fire methods to
 * the advised sinks. Host builds the chain from the menu up, each object holding a reference to
 * the one below.
 */
#include "refhost/Host.h"

#include <stdexcept>

#include "Internal.h"

namespace refhost {

using detail::Operation;
using detail::View;

namespace {

// A GetObject that knows one name: object for it, E_INVALIDARG for any other.
HRESULT NamedObject(BSTR name, std::wstring_view known, IDispatch* object, IDispatch** out) {
    // The match is exact and case-sensitive. A null name reads as empty and is refused like any
    // unknown one, with the out pointer already cleared by Operation.
    if (View(name) != known) return E_INVALIDARG;
    return ComPtr<IDispatch>(object).CopyTo(out);
}

// The second step of a lookup: RootObject::GetObject hands out this object, and its own GetObject
// hands out the menu.
class ObjectsObject final : public DispatchObject<IZEBCObjects> {
public:
    explicit ObjectsObject(ComPtr<IZEBCMenu> menu) : m_menu(std::move(menu)) {}

    HRESULT STDMETHODCALLTYPE GetObject(BSTR name, IDispatch** object) override {
        return Operation(
            "IZEBCObjects::GetObject", [&] { return NamedObject(name, L"ZEBCMenu", m_menu.Get(), object); },
            object);
    }

private:
    const ComPtr<IZEBCMenu> m_menu;
};

// The context as the client passes it: an object by its IDispatch when it has one.
void ContextVariant(IUnknown* context, fw::Variant& out) {
    // No context leaves the variant as its constructor made it.
    if (!context) return;
    ComPtr<IDispatch> dispatch;
    if (SUCCEEDED(
            context->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.GetAddressOf()))) &&
        dispatch) {
        V_DISPATCH(out.get()) = dispatch.Detach();
        V_VT(out.get()) = VT_DISPATCH;
    } else {
        // The context is borrowed, so a ComPtr is made just to take a reference, which Detach then
        // passes to the variant.
        V_UNKNOWN(out.get()) = ComPtr<IUnknown>(context).Detach();
        V_VT(out.get()) = VT_UNKNOWN;
    }
}

}  // namespace

// --- menu -----------------------------------------------------------------------------------

HRESULT MenuObject::AddItem(LONG reserved0, LONG parent, LONG location, LONG commandId,
                            IZEBCCommandHandler* handler, BSTR caption, LONG flags, LONG itemNumber,
                            LONG style, LONG reserved9) {
    return Operation("IZEBCMenu::AddItem", [&] {
        // The caption is copied because the caller keeps its BSTR. Repeated command ids are
        // accepted, but ItemOf finds just the first.
        m_items.push_back({reserved0, parent, location, commandId, handler, std::wstring(View(caption)),
                           flags, itemNumber, style, reserved9});
        return S_OK;
    });
}

// Failures come out as exceptions, which Command and QueryState let through to their caller. The
// reference points into m_items and a later AddItem may move the items, so callers copy the
// handler out before they call it.
const MenuItem& MenuObject::ItemOf(LONG commandId) const {
    for (const MenuItem& item : m_items) {
        if (item.commandId != commandId) continue;
        if (!item.handler) throw std::logic_error("refhost: the menu's handlers were cleared");
        return item;
    }
    throw std::out_of_range("refhost: no menu item has command " + std::to_string(commandId));
}

HRESULT MenuObject::Command(LONG commandId, const VARIANT& context) const {
    // The handler stays alive for the call even if the module clears the menu meanwhile.
    const ComPtr<IZEBCCommandHandler> handler = ItemOf(commandId).handler;
    return handler->OnCommand(0, commandId, context);
}

HRESULT MenuObject::Command(LONG commandId, IUnknown* context) const {
    fw::Variant value;
    ContextVariant(context, value);
    // The variant holds its reference to the context until the handler has returned.
    return Command(commandId, *value.get());
}

StateAnswer MenuObject::QueryState(LONG commandId, const VARIANT& context, LONG stateIn) const {
    const ComPtr<IZEBCCommandHandler> handler = ItemOf(commandId).handler;
    // The handler gets the state as an in-out value. If it fails or returns without writing, the
    // answer still carries stateIn next to the handler's result.
    StateAnswer answer{S_OK, stateIn};
    answer.hr = handler->QueryState(0, commandId, context, 0, &answer.state);
    return answer;
}

StateAnswer MenuObject::QueryState(LONG commandId, IUnknown* context, LONG stateIn) const {
    fw::Variant value;
    ContextVariant(context, value);
    return QueryState(commandId, *value.get(), stateIn);
}

void MenuObject::ClearHandlers() {
    // Moved out first: a handler's release may reach the menu again.
    std::vector<ComPtr<IZEBCCommandHandler>> released;
    // The items themselves stay listed without a handler, so a later Command on one throws
    // logic_error and not out_of_range.
    for (MenuItem& item : m_items) released.push_back(std::move(item.handler));
}

// --- root -----------------------------------------------------------------------------------

RootObject::RootObject(ComPtr<IZEBCObjects> objects)
    : EventContainer(IID_IZEBCRootEvents), m_objects(std::move(objects)) {}

HRESULT RootObject::FireLoginResult(LONG result) const {
    return InvokeSinks(DISPID_ZEBC_OnLoginResult, {Arg::Long(result)});
}

HRESULT RootObject::FireMyPresenceChange(LONG a, LONG b) const {
    return InvokeSinks(DISPID_ZEBC_OnMyPresenceChange, {Arg::Long(a), Arg::Long(b)});
}

HRESULT RootObject::FireLogoutResult(LONG result) const {
    return InvokeSinks(DISPID_ZEBC_OnLogoutResult, {Arg::Long(result)});
}

HRESULT RootObject::FireAccountChange() const { return InvokeSinks(DISPID_ZEBC_OnAccountChange, {}); }

HRESULT RootObject::FireModifyPassword(LONG result) const {
    return InvokeSinks(DISPID_ZEBC_OnModifyPassword, {Arg::Long(result)});
}

HRESULT RootObject::FireMsgCountChange(LONG count, bool flag, std::wstring_view a, std::wstring_view b,
                                       std::wstring_view c) const {
    // Arguments are listed in the event's own order; detail::InvokeSinks reverses them for
    // IDispatch, so count ends up in rgvarg[4] and c in rgvarg[0].
    return InvokeSinks(DISPID_ZEBC_OnMsgCountChange,
                       {Arg::Long(count), Arg::Bool(flag), Arg::Text(a), Arg::Text(b), Arg::Text(c)});
}

HRESULT RootObject::FireExitApp(IDispatch* app, VARIANT_BOOL* cancel) const {
    // The sinks write straight into the caller's cancel, which must stay valid for the call. Every
    // sink gets the same pointer, so a later one sees what an earlier one wrote.
    return InvokeSinks(DISPID_ZEBC_OnExitApp, {Arg::Object(app), Arg::BoolRef(cancel)});
}

HRESULT RootObject::CreateData(IZEBCData** data) {
    return Operation(
        "IZEBCRoot::CreateData", [&] { return MakeData().CopyTo(data); }, data);
}

HRESULT RootObject::GetAccount(BSTR* account) {
    return Operation(
        "IZEBCRoot::GetAccount", [&] { return detail::CopyText(m_account, account); }, account);
}

HRESULT RootObject::GetObject(BSTR name, IDispatch** object) {
    return Operation(
        "IZEBCRoot::GetObject",
        [&] { return NamedObject(name, L"Morvane.ZEB.ClientObjects", m_objects.Get(), object); }, object);
}

HRESULT RootObject::GetOrganization(IZEBCOrganization** organization) {
    // Each call returns the same object with a new reference; if none is set, the caller gets null
    // with S_OK.
    return Operation(
        "IZEBCRoot::GetOrganization", [&] { return m_organization.CopyTo(organization); }, organization);
}

HRESULT RootObject::GetUserDirectory(IZEBCUserDirectory** directory) {
    return Operation(
        "IZEBCRoot::GetUserDirectory", [&] { return m_directory.CopyTo(directory); }, directory);
}

// --- site -----------------------------------------------------------------------------------

SiteObject::SiteObject(ComPtr<IZEBCRoot> root)
    : EventContainer(IID_IZEBCSiteEvents), m_root(std::move(root)) {}

HRESULT SiteObject::FireDataReceived(std::wstring_view text) const {
    return InvokeSinks(DISPID_ZEBC_OnDataReceived, {Arg::Text(text)});
}

HRESULT SiteObject::FireViewData(std::wstring_view text) const {
    return InvokeSinks(DISPID_ZEBC_OnViewData, {Arg::Text(text)});
}

HRESULT SiteObject::FireSendDataResult(LONG result, const VARIANT& data) const {
    // Arg::Of copies data, so the caller keeps its own. A variant that cannot be copied throws
    // fw::ComError before any sink is called.
    return InvokeSinks(DISPID_ZEBC_OnSendDataResult, {Arg::Long(result), Arg::Of(data)});
}

HRESULT SiteObject::GetRoot(IZEBCRoot** root) {
    return Operation(
        "IZEBCModuleSite::GetRoot", [&] { return m_root.CopyTo(root); }, root);
}

HRESULT SiteObject::SendData(BSTR appId, IZEBCData* request, LONG flags) {
    return Operation("IZEBCModuleSite::SendData", [&] {
        if (!request) return E_POINTER;
        Request recorded{std::wstring(View(appId)), {}, flags};
        try {
            recorded.entries = EntriesOf(request);
        } catch (const std::invalid_argument&) {
            // A request whose entries cannot be read is turned away here, before it is recorded or
            // reaches the server.
            return E_INVALIDARG;
        }
        // Recorded before the server runs, so if the server's answer makes the module send again,
        // the requests still stand in the order they were sent.
        if (m_recording) m_requests.push_back(recorded);
        // The server gets its own copy: an answer it fires may make the module send again.
        if (m_server) m_server(recorded);
        return S_OK;
    });
}

HRESULT SiteObject::ParseData(BSTR text, LONG flags, IZEBCData** data) {
    return Operation(
        "IZEBCModuleSite::ParseData",
        [&] {
            // The flags are only noted, and before parsing, so they are kept even if FromText
            // throws; they have no effect on the result.
            if (m_recording) m_parseFlags.push_back(flags);
            *data = FromText(View(text)).Detach();
            return S_OK;
        },
        data);
}

// --- host -----------------------------------------------------------------------------------

Host::Host() : m_menu(MakeObject<MenuObject>()) {
    m_root = MakeObject<RootObject>(MakeObject<ObjectsObject>(m_menu));
    // The vector is spelled out because a bare {} would make an empty optional, and GetDepartments
    // would then return null where this gives a list with Count 0.
    m_root->SetOrganization(MakeOrganization(std::vector<Department>{}));
    m_root->SetUserDirectory(MakeUserDirectory({}));
    m_site = MakeObject<SiteObject>(m_root);
}

// The module may still hold the menu, directly or through the root, so dropping the host's
// reference need not destroy it; clearing makes the menu let go of the handlers now.
Host::~Host() { m_menu->ClearHandlers(); }

}  // namespace refhost
