#include "module/PlexaroModule.h"

#include "framework/AppLock.h"
#include "framework/Bstr.h"
#include "framework/ComError.h"
#include "framework/ObjectFactory.h"

namespace {
constexpr wchar_t kIdentifier[] = L"Morvane.ZEB.Plexaro";
constexpr wchar_t kDisplayName[] = L"群插件";
}  // namespace

fw::ObjectFactory& PlexaroModuleFactory() {
    static fw::ObjectFactory factory(
        CLSID_PlexaroModule, []() -> CCmdTarget* { return new CPlexaroModule; }, L"ZEBC.PlexaroModule");
    return factory;
}

// Registers the factory at static initialisation, as the exports expect.
static fw::ObjectFactory& g_factory = PlexaroModuleFactory();

// The members are built in declaration order: marker, its offset, the two interface parts, the
// empty root and site, the root sink, the empty menu, the site sink, the empty role record.
CPlexaroModule::CPlexaroModule()
    : m_nMarkerOffset(static_cast<LONG>(reinterpret_cast<const unsigned char*>(&m_marker) -
                                        reinterpret_cast<const unsigned char*>(this))),
      m_xCommandHandler(this),
      m_xModule(this) {
    EnableAutomation();
    fw::AfxOleLockApp();  // DllCanUnloadNow answers S_FALSE while the object lives
    m_rootEventSink.OnReleasedToOwner([this] { DeleteOnceSinksAreFree(); });
    m_siteEventSink.OnReleasedToOwner([this] { DeleteOnceSinksAreFree(); });
}

// The lock goes first; the members then go in reverse order: role record, site sink (which
// disconnects itself), menu, root sink, site, root, and last the marker is zeroed.
CPlexaroModule::~CPlexaroModule() { fw::AfxOleUnlockApp(); }

// Both sinks are disconnected first (the sinks' destructors would do it too), so that only a host
// still delivering an event holds one. The flag is set after that: the releases the
// disconnections make must not delete the object yet.
void CPlexaroModule::OnFinalRelease() {
    m_rootEventSink.Disconnect();
    m_siteEventSink.Disconnect();
    m_bReleased = true;
    DeleteOnceSinksAreFree();
}

void CPlexaroModule::DeleteOnceSinksAreFree() {
    if (!m_bReleased || m_rootEventSink.IsHeldOutside() || m_siteEventSink.IsHeldOutside()) return;
    m_bReleased = false;  // once
    delete this;
}

std::span<const fw::InterfaceEntry> CPlexaroModule::GetInterfaceMap() const {
    // The host asks for the module under two identifiers. The command-handler part answers for
    // its own identifier too, so that QueryInterface on it stays reflexive.
    constexpr auto ModulePart = [](CCmdTarget* self) -> IUnknown* {
        return &static_cast<CPlexaroModule*>(self)->m_xModule;
    };
    constexpr auto CommandHandlerPart = [](CCmdTarget* self) -> IUnknown* {
        return &static_cast<CPlexaroModule*>(self)->m_xCommandHandler;
    };
    static const fw::InterfaceEntry map[] = {
        {&IID_IZEBCModule, ModulePart},
        {&IID_IZEBCModuleAlt, ModulePart},
        {&IID_IZEBCCommandHandler, CommandHandlerPart},
    };
    return map;
}

HRESULT CPlexaroModule::GetIdentifier(BSTR* identifier) {
    if (!identifier) return E_INVALIDARG;
    *identifier = fw::AllocBstr(kIdentifier);
    return S_OK;
}

HRESULT CPlexaroModule::GetName(BSTR* name) {
    if (!name) return E_INVALIDARG;
    *name = fw::AllocBstr(kDisplayName);
    return S_OK;
}

HRESULT CPlexaroModule::GetSite(IZEBCModuleSite** site) {
    if (!site) return E_INVALIDARG;
    *site = nullptr;
    if (!m_pSite) return E_FAIL;
    m_pSite.CopyTo(site);
    return S_OK;
}

HRESULT CPlexaroModule::GetCaption(LONG kind, BSTR* caption) {
    if (!caption) return E_INVALIDARG;
    *caption = nullptr;
    if (kind != 0) return S_OK;
    *caption = fw::AllocBstr(kDisplayName);
    return S_OK;
}

// --- IZEBCModule part -------------------------------------------------------------------------

CPlexaroModule* CPlexaroModule::XModule::This() { return static_cast<CPlexaroModule*>(m_pOuter); }

HRESULT STDMETHODCALLTYPE CPlexaroModule::XModule::GetIdentifier(BSTR* identifier) {
    AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
    return fw::Boundary([&] { return This()->GetIdentifier(identifier); });
}

HRESULT STDMETHODCALLTYPE CPlexaroModule::XModule::GetName(BSTR* name) {
    AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
    return fw::Boundary([&] { return This()->GetName(name); });
}

HRESULT STDMETHODCALLTYPE CPlexaroModule::XModule::GetSite(IZEBCModuleSite** site) {
    AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
    return fw::Boundary([&] { return This()->GetSite(site); });
}

HRESULT STDMETHODCALLTYPE CPlexaroModule::XModule::OnLoad(IDispatch* site) {
    AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
    const fw::KeepAlive keep(*m_pOuter);
    return fw::Boundary([&] { return This()->OnLoad(site); });
}

HRESULT STDMETHODCALLTYPE CPlexaroModule::XModule::Notify() {
    AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CPlexaroModule::XModule::NotifyEx(LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG,
                                                            LONG, LONG, LONG, LONG) {
    AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CPlexaroModule::XModule::OnUnload(LONG reason) {
    AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
    const fw::KeepAlive keep(*m_pOuter);
    return fw::Boundary([&] { return This()->OnUnload(reason); });
}

HRESULT STDMETHODCALLTYPE CPlexaroModule::XModule::GetCaption(LONG kind, BSTR* caption) {
    AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
    return fw::Boundary([&] { return This()->GetCaption(kind, caption); });
}

// --- IZEBCCommandHandler part -----------------------------------------------------------------

CPlexaroModule* CPlexaroModule::XCommandHandler::This() { return static_cast<CPlexaroModule*>(m_pOuter); }

HRESULT STDMETHODCALLTYPE CPlexaroModule::XCommandHandler::OnCommand(LONG, LONG commandId, VARIANT context) {
    AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
    // The host may let go of the module while the command's confirmation box is up.
    const fw::KeepAlive keep(*m_pOuter);
    fw::Boundary([&] { return This()->OnCommand(commandId, context); });
    return S_OK;  // a failed command was ended inside; the host is told nothing more
}

HRESULT STDMETHODCALLTYPE CPlexaroModule::XCommandHandler::QueryState(LONG, LONG commandId, VARIANT context, LONG,
                                                                      LONG* state) {
    AFX_MANAGE_STATE(m_pOuter->m_pModuleState);
    const fw::KeepAlive keep(*m_pOuter);
    fw::Boundary([&] { return This()->QueryState(commandId, context, state); });
    return S_OK;
}
