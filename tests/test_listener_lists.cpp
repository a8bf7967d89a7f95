// Listener lists and the sinks' automation faces: forwarding, dead targets, removal, errors
// raised by listeners, and what a host may send to IDispatch::Invoke.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/Bstr.h"
#include "framework/ComError.h"
#include "module/EventSink.h"

namespace {

// A listener target with a liveness marker, like the module.
struct Target {
    LivenessMarker m_marker;
    LONG m_nMarkerOffset = static_cast<LONG>(reinterpret_cast<const unsigned char*>(&m_marker) -
                                             reinterpret_cast<const unsigned char*>(this));
    std::string name;
    std::vector<std::string>* log = nullptr;
    bool fail = false;

    void Kill() { SecureZeroMemory(m_marker.bytes, kMarkerSize); }
    void OnValue(LONG value) {
        log->push_back(name + ":" + std::to_string(value));
        if (fail) throw fw::ComError(E_ACCESSDENIED);
    }
    void OnOther(LONG value) { log->push_back(name + ".other:" + std::to_string(value)); }
    void OnText(BSTR text) { log->push_back(name + ":" + std::string(text ? "text" : "null")); }
    void OnPair(LONG a, const VARIANT& v) { log->push_back(name + ":" + std::to_string(a) + "/" + std::to_string(v.vt)); }
};

struct Targets {
    std::vector<std::string> log;
    Target a, b, c;
    Targets() {
        a.name = "a", b.name = "b", c.name = "c";
        a.log = b.log = c.log = &log;
    }
};

TEST(ListenerList, EmptyListForwardsNothing) {
    ListenerList<LONG> list;
    list.Forward(1);
    EXPECT_EQ(list.Size(), 0u);
}

TEST(ListenerList, ForwardsFromTheNewestAndUnlinksADeadFirstNode) {
    Targets t;
    ListenerList<LONG> list;
    list.Add(&t.a, &Target::OnValue);
    list.Add(&t.b, &Target::OnValue);  // now first in the chain
    t.b.Kill();
    list.Forward(7);
    EXPECT_EQ(t.log, (std::vector<std::string>{"a:7"}));
    EXPECT_EQ(list.Size(), 1u);
    list.Forward(8);
    EXPECT_EQ(t.log, (std::vector<std::string>{"a:7", "a:8"}));
}

TEST(ListenerList, RemovalTakesTheNodeNearestTheHeadOnly) {
    Targets t;
    ListenerList<LONG> list;
    list.Add(&t.a, &Target::OnValue);
    list.Add(&t.b, &Target::OnValue);
    list.Add(&t.a, &Target::OnValue);  // same target and member as the first, added last
    list.Remove(&t.a, &Target::OnValue);
    list.Forward(1);
    EXPECT_EQ(t.log, (std::vector<std::string>{"b:1", "a:1"}));

    // Another member of the same target, or an unknown pair, removes nothing.
    list.Remove(&t.a, &Target::OnOther);
    list.Remove(&t.c, &Target::OnValue);
    EXPECT_EQ(list.Size(), 2u);
}

// A listener that removes listeners of the list calling it (the host unloading the module from
// inside one of its events): the removed ones are not called any more, the walk goes on, and they
// are gone once the forwarding has ended.
TEST(ListenerList, RemovalFromInsideAForwardingTakesEffectAtOnceAndFreesAfterIt) {
    struct Remover {
        LivenessMarker m_marker;
        LONG m_nMarkerOffset = static_cast<LONG>(reinterpret_cast<const unsigned char*>(&m_marker) -
                                                 reinterpret_cast<const unsigned char*>(this));
        ListenerList<LONG>* list = nullptr;
        Target* other = nullptr;
        std::vector<std::string>* log = nullptr;
        void OnValue(LONG value) {
            log->push_back("remover:" + std::to_string(value));
            list->Remove(this, &Remover::OnValue);  // itself, while it runs
            list->Remove(other, &Target::OnValue);  // and one further down the chain
            list->Forward(value + 1);               // the same event again, from inside
        }
    };
    Targets t;
    ListenerList<LONG> list;
    Remover remover;
    remover.list = &list;
    remover.other = &t.b;
    remover.log = &t.log;
    list.Add(&t.a, &Target::OnValue);
    list.Add(&t.b, &Target::OnValue);
    list.Add(&remover, &Remover::OnValue);  // first in the chain
    list.Forward(1);
    EXPECT_EQ(t.log, (std::vector<std::string>{"remover:1", "a:2", "a:1"}));
    EXPECT_EQ(list.Size(), 1u);
    list.Forward(5);
    EXPECT_EQ(t.log, (std::vector<std::string>{"remover:1", "a:2", "a:1", "a:5"}));
}

TEST(ListenerList, AnErrorEndsTheForwardingAndReleasesTheLock) {
    Targets t;
    ListenerList<LONG> list;
    list.Add(&t.a, &Target::OnValue);
    list.Add(&t.b, &Target::OnValue);
    t.b.fail = true;
    EXPECT_THROW(list.Forward(1), fw::ComError);
    EXPECT_EQ(t.log, (std::vector<std::string>{"b:1"}));  // a was not called this time

    // Another thread can take the lock: it was left when the error passed.
    struct Args {
        ListenerList<LONG>* list;
        Target* target;
    } args{&list, &t.c};
    struct Worker {
        static DWORD WINAPI Run(void* p) {
            auto* a = static_cast<Args*>(p);
            a->list->Add(a->target, &Target::OnOther);
            return 0;
        }
    };
    HANDLE thread = CreateThread(nullptr, 0, &Worker::Run, &args, 0, nullptr);
    ASSERT_TRUE(thread);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);

    t.b.fail = false;
    list.Forward(2);
    EXPECT_EQ(t.log, (std::vector<std::string>{"b:1", "c.other:2", "b:2", "a:2"}));
}

// --- the sinks' automation faces --------------------------------------------------------------

HRESULT Invoke(CEventSink& sink, DISPID id, std::vector<VARIANT> argsInOrder, UINT* argErr = nullptr,
               EXCEPINFO* excep = nullptr) {
    std::vector<VARIANT> reversed(argsInOrder.rbegin(), argsInOrder.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return sink.GetIDispatch(false)->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                                            excep, argErr);
}

VARIANT Long(LONG v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}

VARIANT Text(BSTR b) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BSTR;
    r.bstrVal = b;
    return r;
}

TEST(SinkDispatch, EveryEventReachesItsOwnList) {
    Targets t;
    CRootEventSink root;
    CSiteEventSink site;
    root.m_lstLoginResult.Add(&t.a, &Target::OnValue);
    root.m_lstLogoutResult.Add(&t.b, &Target::OnValue);
    root.m_lstModifyPassword.Add(&t.c, &Target::OnValue);
    site.m_lstDataReceived.Add(&t.a, &Target::OnText);
    site.m_lstSendDataResult.Add(&t.b, &Target::OnPair);

    fw::Bstr text(L"x");
    EXPECT_EQ(Invoke(root, 1, {Long(11)}), S_OK);
    EXPECT_EQ(Invoke(root, 3, {Long(33)}), S_OK);
    EXPECT_EQ(Invoke(root, 6, {Long(66)}), S_OK);
    EXPECT_EQ(Invoke(site, 1, {Text(text.get())}), S_OK);
    EXPECT_EQ(Invoke(site, 2, {Text(text.get())}), S_OK);  // no listener: received and dropped
    EXPECT_EQ(Invoke(site, 3, {Long(5), Text(text.get())}), S_OK);
    EXPECT_EQ(t.log, (std::vector<std::string>{"a:11", "b:33", "c:66", "a:text", "b:5/8"}));
}

TEST(SinkDispatch, RootEventsWithoutListenersAreAccepted) {
    CRootEventSink root;
    fw::Bstr s(L"s");
    VARIANT flag;
    VariantInit(&flag);
    flag.vt = VT_BOOL;
    flag.boolVal = VARIANT_TRUE;
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT byRef;
    VariantInit(&byRef);
    byRef.vt = VT_BOOL | VT_BYREF;
    byRef.pboolVal = &cancel;
    VARIANT app;
    VariantInit(&app);
    app.vt = VT_DISPATCH;
    app.pdispVal = nullptr;
    EXPECT_EQ(Invoke(root, 2, {Long(1), Long(2)}), S_OK);
    EXPECT_EQ(Invoke(root, 4, {}), S_OK);
    EXPECT_EQ(Invoke(root, 7, {Long(1), flag, Text(s.get()), Text(s.get()), Text(s.get())}), S_OK);
    EXPECT_EQ(Invoke(root, 8, {app, byRef}), S_OK);
}

TEST(SinkDispatch, BadCallsAreAnsweredNotFollowed) {
    Targets t;
    CRootEventSink root;
    root.m_lstLoginResult.Add(&t.a, &Target::OnValue);
    fw::Bstr text(L"1");
    UINT argErr = 99;

    EXPECT_EQ(Invoke(root, 5, {Long(1)}), DISP_E_MEMBERNOTFOUND);  // no such event
    EXPECT_EQ(Invoke(root, 9, {}), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Invoke(root, 1, {}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Invoke(root, 1, {Long(1), Long(2)}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Invoke(root, 1, {Text(text.get())}, &argErr), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);
    // OnExitApp wants a flag by reference second: a flag by value is refused.
    VARIANT flag;
    VariantInit(&flag);
    flag.vt = VT_BOOL;
    VARIANT app;
    VariantInit(&app);
    app.vt = VT_DISPATCH;
    app.pdispVal = nullptr;
    EXPECT_EQ(Invoke(root, 8, {app, flag}, &argErr), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);  // rgvarg[0] is the last argument

    // Property access and named arguments are not events.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(root.GetIDispatch(false)->Invoke(4, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr,
                                               nullptr),
              DISP_E_MEMBERNOTFOUND);
    VARIANT one = Long(1);
    DISPID named = 0;
    DISPPARAMS withName{&one, &named, 1, 1};
    EXPECT_EQ(root.GetIDispatch(false)->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &withName, nullptr, nullptr,
                                               nullptr),
              DISP_E_NONAMEDARGS);
    EXPECT_TRUE(t.log.empty());
}

TEST(SinkDispatch, AListenersErrorStopsAtTheSinkAndTheNextEventIsForwarded) {
    Targets t;
    CRootEventSink root;
    root.m_lstLoginResult.Add(&t.a, &Target::OnValue);
    t.a.fail = true;
    EXCEPINFO excep{};
    EXPECT_EQ(Invoke(root, 1, {Long(1)}, nullptr, &excep), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, E_ACCESSDENIED);
    t.a.fail = false;
    EXPECT_EQ(Invoke(root, 1, {Long(2)}), S_OK);
    EXPECT_EQ(t.log, (std::vector<std::string>{"a:1", "a:2"}));
}

TEST(SinkDispatch, NamesMapToTheirIds) {
    CSiteEventSink site;
    LPOLESTR name = const_cast<LPOLESTR>(L"ondatareceived");
    DISPID id = 0;
    EXPECT_EQ(site.GetIDispatch(false)->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 1);
    name = const_cast<LPOLESTR>(L"OnLoginResult");
    EXPECT_EQ(site.GetIDispatch(false)->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), DISP_E_UNKNOWNNAME);
}

}  // namespace
