// The module's event sinks as the host reaches them through Plexaro.dll: what a peer may send to
// IDispatch::Invoke, errors raised by a listener, and connections made at load and undone at unload.
#include <windows.h>

#include <gtest/gtest.h>

#include "module/CommandTable.h"
#include "refhost/Events.h"
#include "support/DllModuleFixture.h"

using refhost::Arg;

namespace {

class DllEvents : public DllModuleFixture {
protected:
    LONG State(LONG command) { return host->Menu().QueryState(command, nullptr, 5).state; }
};

TEST_F(DllEvents, BadCallsFromTheHostAreAnsweredAndNeverFollowed) {
    const refhost::RootObject& root = host->Root();
    const refhost::SiteObject& site = host->Site();
    EXPECT_EQ(root.InvokeSinks(5, {Arg::Long(1)}), DISP_E_MEMBERNOTFOUND);  // not an event of the root
    EXPECT_EQ(root.InvokeSinks(1, {}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(root.InvokeSinks(1, {Arg::Long(1), Arg::Long(2)}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(root.InvokeSinks(1, {Arg::Text(L"1")}), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(root.InvokeSinks(8, {Arg::Object(nullptr), Arg::Bool(true)}), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(site.InvokeSinks(1, {Arg::Long(1001)}), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(site.InvokeSinks(1, {}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(site.InvokeSinks(3, {Arg::Long(0)}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(site.InvokeSinks(4, {Arg::Text(L"x")}), DISP_E_MEMBERNOTFOUND);
    // Well-formed events pass.
    EXPECT_EQ(root.FireLoginResult(0), S_OK);
    VARIANT_BOOL cancel = VARIANT_FALSE;
    EXPECT_EQ(root.FireExitApp(nullptr, &cancel), S_OK);
    EXPECT_EQ(site.FireViewData(L"x"), S_OK);
}

TEST_F(DllEvents, AListenersErrorStaysInTheSinkAndTheNextEventIsHandled) {
    EXPECT_EQ(State(commands::kCreateGroup), zebc::kStateDoesNotApply);  // no role record yet
    // A text the host cannot parse: the handling ends, the host's event call learns of a failure.
    EXPECT_EQ(host->Site().FireDataReceived(L"not an answer"), DISP_E_EXCEPTION);
    EXPECT_EQ(host->Site().FireDataReceived(L"{\"Sender\":\"s\",\"Content\":\"GetUserRole\",\"Super\":\"1\"}"), S_OK);
    EXPECT_EQ(State(commands::kCreateGroup), zebc::kStateApplies);
}

TEST_F(DllEvents, LoadConnectsOnceAndUnloadDisconnects) {
    EXPECT_EQ(host->Root().Connections(), 1u);
    EXPECT_EQ(host->Site().Connections(), 1u);
    ASSERT_EQ(module->OnLoad(static_cast<IZEBCModuleSite*>(&host->Site())), S_OK);  // a second load
    EXPECT_EQ(host->Root().Connections(), 1u);
    EXPECT_EQ(host->Site().Connections(), 1u);
    ASSERT_EQ(module->OnUnload(0), S_OK);
    EXPECT_EQ(host->Root().Connections(), 0u);
    EXPECT_EQ(host->Site().Connections(), 0u);
    EXPECT_EQ(host->Site().FireDataReceived(L"{\"Sender\":\"s\",\"Content\":\"GetUserRole\",\"Super\":\"1\"}"),
              S_FALSE);  // nobody listens any more
    EXPECT_EQ(State(commands::kCreateGroup), zebc::kStateDoesNotApply);
    EXPECT_EQ(module->OnUnload(0), S_OK);  // unloading twice changes nothing
}

}  // namespace
