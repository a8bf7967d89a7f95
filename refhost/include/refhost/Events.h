// Event sources of the reference host: a connection-point container base for the root and the
// site, and the argument values events carry.
//
// Advise queries the sink for the point's event interface (as a real host does) and keeps that
// pointer as the sink's IDispatch; a sink without it is refused (CONNECT_E_CANNOTCONNECT). An
// unknown cookie on Unadvise and FindConnectionPoint of another IID give CONNECT_E_NOCONNECTION.
// Firing calls IDispatch::Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, ...) on
// every advised sink, in advise order, with the arguments reversed in rgvarg as COM passes them.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>  // CONNECT_E_*

#include <string_view>
#include <utility>
#include <vector>

#include <wrl/client.h>

#include "framework/Bstr.h"
#include "refhost/ComObject.h"

namespace refhost {

using Microsoft::WRL::ComPtr;

// One event argument. Owns its value; a BYREF argument points at the caller's variable.
class Arg {
public:
    static Arg Long(LONG value);               // VT_I4
    static Arg Bool(bool value);               // VT_BOOL
    static Arg Text(std::wstring_view text);   // VT_BSTR
    static Arg Object(IDispatch* object);      // VT_DISPATCH (may be null)
    static Arg BoolRef(VARIANT_BOOL* target);  // VT_BOOL | VT_BYREF
    static Arg Of(const VARIANT& value);       // a copy of any value

    Arg(const Arg& other);
    Arg& operator=(const Arg& other);
    ~Arg() = default;
    const VARIANT& get() const { return *m_value.get(); }

private:
    Arg() = default;
    fw::Variant m_value;
};

namespace detail {
// The sinks advised on one container's connection point. Kept by the container; the points it
// hands out keep the container alive.
struct SinkTable {
    explicit SinkTable(const IID& iid) : eventIid(iid) {}
    const IID& eventIid;
    std::vector<std::pair<DWORD, ComPtr<IDispatch>>> sinks;
    DWORD nextCookie = 1;
};
HRESULT FindConnectionPoint(IConnectionPointContainer* container, SinkTable& table, REFIID iid,
                            IConnectionPoint** point);
HRESULT InvokeSinks(const SinkTable& table, DISPID id, const std::vector<Arg>& args, WORD flags);
HRESULT EnumConnectionPoints(IEnumConnectionPoints** points);
}  // namespace detail

// A host object of interface Itf that is also a container with one connection point, serving the
// event interface given at construction.
template <class Itf>
class EventContainer : public DispatchObject<Itf, IConnectionPointContainer> {
public:
    // Calls every advised sink with dispid and args (in natural order). Returns the first failure
    // a sink gave, else S_OK; S_FALSE when no sink is advised.
    HRESULT InvokeSinks(DISPID id, const std::vector<Arg>& args, WORD flags = DISPATCH_METHOD) const {
        return detail::InvokeSinks(m_table, id, args, flags);
    }
    // Number of sinks advised now.
    size_t Connections() const { return m_table.sinks.size(); }

    // Not offered (E_NOTIMPL); the module finds its point by IID.
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override {
        return detail::EnumConnectionPoints(points);
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
        return detail::FindConnectionPoint(this, m_table, iid, point);
    }

protected:
    explicit EventContainer(const IID& eventIid) : m_table(eventIid) {}

private:
    detail::SinkTable m_table;
};

}  // namespace refhost
