// Event sinks: objects the host's event sources call through IDispatch. A sink answers
// QueryInterface for its event interface with its IDispatch face, so the source accepts it,
// connects to one source at a time, and forwards every event of its table to that event's
// listener list.
#pragma once

#include <windows.h>

#include <functional>
#include <span>
#include <utility>

#include "framework/CmdTarget.h"
#include "host/ZEBCHost.h"
#include "module/ListenerList.h"

class CEventSink : public CCmdTarget {
public:
    // Already connected: TRUE, nothing else. Otherwise advises the source (with reference
    // counting) and remembers it; on failure the cookie is 0 and the result FALSE. An empty
    // source is a failure.
    bool Connect(IUnknown* source);
    // FALSE and nothing done when not connected, or when nothing but the owner holds the sink
    // (its count is 1 or less). Otherwise unadvises; on failure the source stays recorded.
    bool Disconnect();

    bool IsConnected() const { return m_pSource != nullptr; }
    DWORD Cookie() const { return m_dwCookie; }
    // Whether anyone but its owner holds the sink: the source while connected, or a host that is
    // delivering an event (it holds the sink until the call has returned).
    bool IsHeldOutside() const { return RefCount() > 1; }
    // Called whenever a release leaves the sink to its owner alone; the owner may go inside it.
    void OnReleasedToOwner(std::function<void()> callback) { m_releasedToOwner = std::move(callback); }

protected:
    explicit CEventSink(const IID& eventIid);
    ~CEventSink() override = default;
    // Embedded in its owner: the count never deletes it.
    void OnFinalRelease() override {}
    void OnReleased(LONG remaining) override {
        if (remaining == 1 && m_releasedToOwner) m_releasedToOwner();
    }

private:
    std::function<void()> m_releasedToOwner;
    const IID& m_eventIid;
    IUnknown* m_pSource = nullptr;  // non-owning, while connected
    DWORD m_dwCookie = 0;
};

// Receives IZEBCRootEvents. DISPID 5 is not an event of that interface.
class CRootEventSink : public CEventSink {
public:
    CRootEventSink();
    ~CRootEventSink() override;

    // One list per event, in event-table order.
    ListenerList<LONG> m_lstLoginResult;
    ListenerList<LONG, LONG> m_lstMyPresenceChange;
    ListenerList<LONG> m_lstLogoutResult;
    ListenerList<> m_lstAccountChange;
    ListenerList<LONG> m_lstModifyPassword;
    ListenerList<LONG, VARIANT_BOOL, BSTR, BSTR, BSTR> m_lstMsgCountChange;
    ListenerList<IDispatch*, VARIANT_BOOL*> m_lstExitApp;

    void OnLoginResult(LONG result) { m_lstLoginResult.Forward(result); }
    void OnMyPresenceChange(LONG a, LONG b) { m_lstMyPresenceChange.Forward(a, b); }
    void OnLogoutResult(LONG result) { m_lstLogoutResult.Forward(result); }
    void OnAccountChange() { m_lstAccountChange.Forward(); }
    void OnModifyPassword(LONG result) { m_lstModifyPassword.Forward(result); }
    void OnMsgCountChange(LONG count, VARIANT_BOOL flag, BSTR a, BSTR b, BSTR c) {
        m_lstMsgCountChange.Forward(count, flag, a, b, c);
    }
    void OnExitApp(IDispatch* app, VARIANT_BOOL* cancel) { m_lstExitApp.Forward(app, cancel); }

protected:
    std::span<const fw::InterfaceEntry> GetInterfaceMap() const override;
    std::span<const fw::DispatchEntry> GetDispatchMap() const override;
};

// Receives IZEBCSiteEvents.
class CSiteEventSink : public CEventSink {
public:
    CSiteEventSink();
    ~CSiteEventSink() override;

    ListenerList<BSTR> m_lstDataReceived;
    ListenerList<BSTR> m_lstViewData;
    ListenerList<LONG, const VARIANT&> m_lstSendDataResult;

    void OnDataReceived(BSTR text) { m_lstDataReceived.Forward(text); }
    void OnViewData(BSTR text) { m_lstViewData.Forward(text); }
    void OnSendDataResult(LONG result, const VARIANT& data) { m_lstSendDataResult.Forward(result, data); }

protected:
    std::span<const fw::InterfaceEntry> GetInterfaceMap() const override;
    std::span<const fw::DispatchEntry> GetDispatchMap() const override;
};
