/*
 * Connects and disconnects an event sink and supplies the tables through which a source reaches
 * it. The interface map lets the source obtain the sink's IDispatch under the event interface's
 * identifier, and the dispatch map then takes each incoming DISPID to a handler that forwards to a
 * listener list.
 */
#include "module/EventSink.h"

#include "framework/Connection.h"
#include "framework/DispatchMember.h"

// Keeps a reference to eventIid, not a copy, so the identifier must outlive the sink.
CEventSink::CEventSink(const IID& eventIid) : m_eventIid(eventIid) { EnableAutomation(); }

bool CEventSink::Connect(IUnknown* source) {
    // A different source is not switched to either: the sink stays with the first until Disconnect
    // succeeds.
    if (m_pSource) return true;
    if (!source) return false;
    if (!fw::AfxConnectionAdvise(source, m_eventIid, GetIDispatch(false), true, &m_dwCookie)) {
        m_dwCookie = 0;
        return false;
    }
    // The pointer is uncounted, so the owner must keep the source alive while connected.
    m_pSource = source;
    return true;
}

bool CEventSink::Disconnect() {
    if (!m_pSource || RefCount() <= 1) return false;
    // Identifier, sink face, counting flag and cookie match those of the advise.
    if (!fw::AfxConnectionUnadvise(m_pSource, m_eventIid, GetIDispatch(false), true, m_dwCookie)) return false;
    // The cookie keeps its old value; IsConnected goes by the source alone.
    m_pSource = nullptr;
    return true;
}

namespace {
IUnknown* DispatchFace(CCmdTarget* self) { return self->GetIDispatch(false); }
}  // namespace

// --- root events ----------------------------------------------------------------------------

CRootEventSink::CRootEventSink() : CEventSink(IID_IZEBCRootEvents) {}

// Disconnect first, then the lists go from the last to the first (reverse declaration order).
CRootEventSink::~CRootEventSink() {
    if (IsConnected()) Disconnect();
}

std::span<const fw::InterfaceEntry> CRootEventSink::GetInterfaceMap() const {
    // Static because the returned span only points at the table.
    static const fw::InterfaceEntry map[] = {{&IID_IZEBCRootEvents, &DispatchFace}};
    return map;
}

std::span<const fw::DispatchEntry> CRootEventSink::GetDispatchMap() const {
    static const fw::DispatchEntry map[] = {
        FW_DISP_FUNCTION(DISPID_ZEBC_OnLoginResult, "OnLoginResult", &CRootEventSink::OnLoginResult),
        FW_DISP_FUNCTION(DISPID_ZEBC_OnMyPresenceChange, "OnMyPresenceChange", &CRootEventSink::OnMyPresenceChange),
        FW_DISP_FUNCTION(DISPID_ZEBC_OnLogoutResult, "OnLogoutResult", &CRootEventSink::OnLogoutResult),
        FW_DISP_FUNCTION(DISPID_ZEBC_OnAccountChange, "OnAccountChange", &CRootEventSink::OnAccountChange),
        FW_DISP_FUNCTION(DISPID_ZEBC_OnModifyPassword, "OnModifyPassword", &CRootEventSink::OnModifyPassword),
        FW_DISP_FUNCTION(DISPID_ZEBC_OnMsgCountChange, "OnMsgCountChange", &CRootEventSink::OnMsgCountChange),
        FW_DISP_FUNCTION(DISPID_ZEBC_OnExitApp, "OnExitApp", &CRootEventSink::OnExitApp),
    };
    return map;
}

// --- site events ----------------------------------------------------------------------------

CSiteEventSink::CSiteEventSink() : CEventSink(IID_IZEBCSiteEvents) {}

CSiteEventSink::~CSiteEventSink() {
    // Done here rather than in the base destructor, where this class's lists and map overrides
    // would already be gone.
    if (IsConnected()) Disconnect();
}

std::span<const fw::InterfaceEntry> CSiteEventSink::GetInterfaceMap() const {
    static const fw::InterfaceEntry map[] = {{&IID_IZEBCSiteEvents, &DispatchFace}};
    return map;
}

std::span<const fw::DispatchEntry> CSiteEventSink::GetDispatchMap() const {
    // For example, OnDataReceived text goes through this table to m_lstDataReceived, where OnLoad
    // adds HandleServerData.
    static const fw::DispatchEntry map[] = {
        FW_DISP_FUNCTION(DISPID_ZEBC_OnDataReceived, "OnDataReceived", &CSiteEventSink::OnDataReceived),
        FW_DISP_FUNCTION(DISPID_ZEBC_OnViewData, "OnViewData", &CSiteEventSink::OnViewData),
        FW_DISP_FUNCTION(DISPID_ZEBC_OnSendDataResult, "OnSendDataResult", &CSiteEventSink::OnSendDataResult),
    };
    return map;
}
