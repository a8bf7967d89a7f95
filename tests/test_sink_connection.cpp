// Connecting the event sinks to the reference host's root and site.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/EventSink.h"
#include "refhost/Host.h"
#include "support/HostFixture.h"

namespace {

struct Listener {
    LivenessMarker m_marker;
    LONG m_nMarkerOffset = static_cast<LONG>(reinterpret_cast<const unsigned char*>(&m_marker) -
                                             reinterpret_cast<const unsigned char*>(this));
    std::vector<std::wstring> seen;
    void OnLogin(LONG value) { seen.push_back(L"login " + std::to_wstring(value)); }
    void OnData(BSTR text) { seen.push_back(L"data " + std::wstring(text ? text : L"")); }
};

class SinkConnection : public HostFixture {
protected:
    IUnknown* Root() { return static_cast<IZEBCRoot*>(&host->Root()); }
    IUnknown* Site() { return static_cast<IZEBCModuleSite*>(&host->Site()); }
};

TEST_F(SinkConnection, ConnectsOnceAndEventsReachTheListeners) {
    Listener listener;
    CRootEventSink rootSink;
    CSiteEventSink siteSink;
    rootSink.m_lstLoginResult.Add(&listener, &Listener::OnLogin);
    siteSink.m_lstDataReceived.Add(&listener, &Listener::OnData);

    ASSERT_TRUE(rootSink.Connect(Root()));
    ASSERT_TRUE(siteSink.Connect(Site()));
    EXPECT_NE(rootSink.Cookie(), 0u);
    EXPECT_TRUE(rootSink.Connect(Root()));  // already connected: no second connection
    EXPECT_EQ(host->Root().Connections(), 1u);
    EXPECT_EQ(rootSink.RefCount(), 2);  // the owner's and the source's

    EXPECT_EQ(host->Root().FireLoginResult(3), S_OK);
    EXPECT_EQ(host->Site().FireDataReceived(L"{}"), S_OK);
    EXPECT_EQ(listener.seen, (std::vector<std::wstring>{L"login 3", L"data {}"}));

    EXPECT_TRUE(rootSink.Disconnect());
    EXPECT_FALSE(rootSink.Disconnect());  // not connected any more
    EXPECT_EQ(host->Root().Connections(), 0u);
    EXPECT_EQ(host->Root().FireLoginResult(4), S_FALSE);  // nobody listens
    EXPECT_TRUE(siteSink.Disconnect());
}

TEST_F(SinkConnection, DisconnectingAnUnconnectedSinkDoesNothing) {
    CSiteEventSink sink;
    EXPECT_FALSE(sink.Disconnect());
    EXPECT_FALSE(sink.IsConnected());
}

TEST_F(SinkConnection, AFailedConnectionLeavesTheSinkUnconnectedWithCookieZero) {
    CRootEventSink sink;
    EXPECT_FALSE(sink.Connect(nullptr));

    refhost::Faults().Fail("IConnectionPoint::Advise", 1, E_FAIL);
    EXPECT_FALSE(sink.Connect(Root()));
    EXPECT_FALSE(sink.IsConnected());
    EXPECT_EQ(sink.Cookie(), 0u);

    // A source that is no connection-point container.
    auto plain = refhost::MakePlainObject();
    EXPECT_FALSE(sink.Connect(plain.Get()));
    EXPECT_EQ(sink.Cookie(), 0u);
    EXPECT_EQ(host->Root().Connections(), 0u);
}

TEST_F(SinkConnection, AFailedUnadviseKeepsTheSourceForTheNextTry) {
    CSiteEventSink sink;
    ASSERT_TRUE(sink.Connect(Site()));
    refhost::Faults().Fail("IConnectionPoint::Unadvise", 1, E_FAIL);
    EXPECT_FALSE(sink.Disconnect());
    EXPECT_TRUE(sink.IsConnected());
    EXPECT_TRUE(sink.Disconnect());
    EXPECT_EQ(host->Site().Connections(), 0u);
}

// When nothing but the owner holds the sink, the source is gone or never held it: unadvising
// would release a reference the source does not have.
TEST_F(SinkConnection, DisconnectDeclinesWhenOnlyTheOwnerHoldsTheSink) {
    CRootEventSink sink;
    ASSERT_TRUE(sink.Connect(Root()));
    sink.ExternalRelease();  // as if the source had let go of its reference
    EXPECT_FALSE(sink.Disconnect());
    EXPECT_TRUE(sink.IsConnected());
    sink.ExternalAddRef();
    EXPECT_TRUE(sink.Disconnect());
}

TEST_F(SinkConnection, DestroyingAConnectedSinkDisconnectsIt) {
    {
        CSiteEventSink sink;
        ASSERT_TRUE(sink.Connect(Site()));
        EXPECT_EQ(host->Site().Connections(), 1u);
    }
    EXPECT_EQ(host->Site().Connections(), 0u);
}

}  // namespace
