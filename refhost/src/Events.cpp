#include "refhost/Events.h"

#include <algorithm>

#include "Internal.h"

namespace refhost {

using detail::Operation;

Arg Arg::Long(LONG value) {
    Arg arg;
    V_VT(arg.m_value.get()) = VT_I4;
    V_I4(arg.m_value.get()) = value;
    return arg;
}

Arg Arg::Bool(bool value) {
    Arg arg;
    V_VT(arg.m_value.get()) = VT_BOOL;
    V_BOOL(arg.m_value.get()) = value ? VARIANT_TRUE : VARIANT_FALSE;
    return arg;
}

Arg Arg::Text(std::wstring_view text) {
    Arg arg;
    V_BSTR(arg.m_value.get()) = fw::AllocBstr(text);
    V_VT(arg.m_value.get()) = VT_BSTR;
    return arg;
}

Arg Arg::Object(IDispatch* object) {
    // A borrowed view of object; the copy takes the argument's own reference.
    VARIANT view;
    V_VT(&view) = VT_DISPATCH;
    V_DISPATCH(&view) = object;
    return Of(view);
}

Arg Arg::BoolRef(VARIANT_BOOL* target) {
    Arg arg;
    V_VT(arg.m_value.get()) = VT_BOOL | VT_BYREF;
    V_BOOLREF(arg.m_value.get()) = target;
    return arg;
}

namespace {
// VariantCopy only reads its source, though it is declared without const.
void CopyInto(fw::Variant& to, const VARIANT& from) {
    const HRESULT hr = VariantCopy(to.get(), const_cast<VARIANT*>(&from));
    if (FAILED(hr)) throw fw::ComError(hr);
}
}  // namespace

Arg Arg::Of(const VARIANT& value) {
    Arg arg;
    CopyInto(arg.m_value, value);
    return arg;
}

Arg::Arg(const Arg& other) { CopyInto(m_value, other.get()); }

Arg& Arg::operator=(const Arg& other) {
    if (this != &other) CopyInto(m_value, other.get());
    return *this;
}

namespace {

class ConnectionPoint final : public ComObject<IConnectionPoint> {
public:
    ConnectionPoint(IConnectionPointContainer* container, detail::SinkTable& table)
        : m_container(container), m_table(table) {}

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
        return Operation(
            "IConnectionPoint::GetConnectionInterface",
            [&] {
                *iid = m_table.eventIid;
                return S_OK;
            },
            iid);
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override {
        return Operation(
            "IConnectionPoint::GetConnectionPointContainer", [&] { return m_container.CopyTo(container); },
            container);
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
        return Operation(
            "IConnectionPoint::Advise",
            [&] {
                if (!sink) return E_POINTER;
                // The sink's face for the event interface is the IDispatch events go to.
                ComPtr<IDispatch> events;
                if (FAILED(sink->QueryInterface(m_table.eventIid,
                                                reinterpret_cast<void**>(events.GetAddressOf()))) ||
                    !events) {
                    return CONNECT_E_CANNOTCONNECT;
                }
                *cookie = m_table.nextCookie++;
                m_table.sinks.emplace_back(*cookie, std::move(events));
                return S_OK;
            },
            cookie);
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        return Operation("IConnectionPoint::Unadvise", [&] {
            auto& sinks = m_table.sinks;
            const auto it = std::find_if(sinks.begin(), sinks.end(),
                                         [&](const auto& sink) { return sink.first == cookie; });
            if (it == sinks.end()) return CONNECT_E_NOCONNECTION;
            // Out of the table first: releasing the sink may call back into the host.
            const ComPtr<IDispatch> released = std::move(it->second);
            sinks.erase(it);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override {
        return Operation(
            "IConnectionPoint::EnumConnections", [] { return E_NOTIMPL; }, connections);
    }

private:
    // Keeps the container, and with it the table, alive while the point lives.
    const ComPtr<IConnectionPointContainer> m_container;
    detail::SinkTable& m_table;
};

}  // namespace

namespace detail {

HRESULT FindConnectionPoint(IConnectionPointContainer* container, SinkTable& table, REFIID iid,
                            IConnectionPoint** point) {
    return Operation(
        "IConnectionPointContainer::FindConnectionPoint",
        [&] {
            if (iid != table.eventIid) return CONNECT_E_NOCONNECTION;
            *point = MakeObject<ConnectionPoint>(container, table).Detach();
            return S_OK;
        },
        point);
}

HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) {
    return Operation(
        "IConnectionPointContainer::EnumConnectionPoints", [] { return E_NOTIMPL; }, points);
}

HRESULT InvokeSinks(const SinkTable& table, DISPID id, const std::vector<Arg>& args, WORD flags) {
    // A snapshot: a sink may unadvise, or advise another, while it handles the event.
    const std::vector<std::pair<DWORD, ComPtr<IDispatch>>> sinks = table.sinks;
    if (sinks.empty()) return S_FALSE;
    HRESULT first = S_OK;
    for (const auto& [cookie, sink] : sinks) {
        // Views of the arguments, last first; the Args keep ownership, since a callee frees no
        // in-argument. Fresh for each sink, so one sink's changes do not reach the next.
        std::vector<VARIANT> rgvarg;
        for (auto it = args.rbegin(); it != args.rend(); ++it) rgvarg.push_back(it->get());
        DISPPARAMS params{rgvarg.empty() ? nullptr : rgvarg.data(), nullptr, static_cast<UINT>(rgvarg.size()),
                          0};
        fw::Variant result;
        EXCEPINFO exception{};
        UINT argErr = 0;
        const HRESULT hr = sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result.get(),
                                        &exception, &argErr);
        // Whatever texts the sink put into the exception are ours to free.
        fw::Bstr::Attach(exception.bstrSource);
        fw::Bstr::Attach(exception.bstrDescription);
        fw::Bstr::Attach(exception.bstrHelpFile);
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    return first;
}

}  // namespace detail
}  // namespace refhost
