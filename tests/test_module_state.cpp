// The module's context is current during every call from the host and the caller's context is
// back afterwards, on every way out.
#include <windows.h>

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "framework/Bstr.h"
#include "framework/ModuleState.h"
#include "framework/ObjectFactory.h"
#include "module/PlexaroModule.h"
#include "refhost/Faults.h"
#include "support/HostFixture.h"

using Microsoft::WRL::ComPtr;

namespace {

// Checks that calls into the module run under the module's own state and hand the host's state
// back. The module comes from the factory linked into the test, so the test sees the same current
// state and counters as the module does. FromHost wraps each call: it makes hostState current,
// runs the call and compares the counters before and after. Handlers are cleared and the module
// released before the host is torn down, because the menu keeps a reference into the module.
class ModuleState : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        ASSERT_EQ(PlexaroModuleFactory().CreateInstance(nullptr, IID_IZEBCModule,
                                                        reinterpret_cast<void**>(module.GetAddressOf())),
                  S_OK);
    }
    void TearDown() override {
        host->Menu().ClearHandlers();  // the menu holds the module's command handler
        module.Reset();
        HostFixture::TearDown();
    }

    // Runs call with the host's own context current and checks that it is current again after.
    template <class F>
    void FromHost(const char* what, F call) {
        SCOPED_TRACE(what);
        // Holds until FromHost returns, so the checks after the call still run with hostState
        // expected as current.
        AFX_MANAGE_STATE(&hostState);
        const auto before = fw::GetModuleStateCounts();
        call();
        const auto after = fw::GetModuleStateCounts();
        EXPECT_EQ(fw::CurrentModuleState(), &hostState);
        // Without this, a method that never switched would pass the check above.
        EXPECT_GT(after.switches, before.switches);
        // A call may switch more than once, for example when one method enters another, so the
        // numbers must match but need not be one.
        EXPECT_EQ(after.switches - before.switches, after.restores - before.restores);
    }

    // Compared by address only; its null contents are not used by the checks.
    fw::ModuleState hostState{nullptr, nullptr};
    ComPtr<IZEBCModule> module;
};

TEST_F(ModuleState, EveryMethodOfBothInterfacesSwitchesAndRestores) {
    ComPtr<IZEBCCommandHandler> handler;
    FromHost("QueryInterface", [&] {
        module->QueryInterface(IID_IZEBCCommandHandler, reinterpret_cast<void**>(handler.GetAddressOf()));
    });
    ASSERT_TRUE(handler);
    // Paired with the Release below, so the reference count ends where it began.
    FromHost("AddRef", [&] { module->AddRef(); });
    FromHost("Release", [&] { module->Release(); });
    FromHost("GetTypeInfoCount", [&] {
        UINT n = 0;
        module->GetTypeInfoCount(&n);
    });
    FromHost("Invoke", [&] { module->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr); });
    FromHost("GetIdentifier", [&] {
        fw::Bstr b;
        module->GetIdentifier(b.Out());
    });
    // An early return on a bad argument must restore the state too.
    FromHost("GetCaption with a null out pointer", [&] { module->GetCaption(0, nullptr); });
    FromHost("GetSite before load", [&] {
        IZEBCModuleSite* site = nullptr;
        module->GetSite(&site);
    });
    FromHost("Notify", [&] { module->Notify(); });
    FromHost("OnUnload", [&] { module->OnUnload(0); });
    FromHost("handler AddRef", [&] { handler->AddRef(); });
    FromHost("handler Release", [&] { handler->Release(); });
    VARIANT empty;
    VariantInit(&empty);
    FromHost("OnCommand", [&] { handler->OnCommand(0, 1, empty); });
    FromHost("QueryState", [&] {
        LONG state = 0;
        handler->QueryState(0, 1, empty, 0, &state);
    });
    FromHost("handler QueryInterface", [&] {
        // Released inside the lambda, so that Release falls within the counted span as well.
        ComPtr<IZEBCModule> back;
        handler->QueryInterface(IID_IZEBCModule, reinterpret_cast<void**>(back.GetAddressOf()));
    });
}

TEST_F(ModuleState, TheModulesContextIsCurrentWhileItCallsTheHost) {
    std::vector<fw::ModuleState*> seen;
    // The observer runs on the reference host's calls, so it records the state that the host would
    // find while the module is calling it.
    refhost::Faults().SetObserver([&](const std::string&) { seen.push_back(fw::CurrentModuleState()); });
    FromHost("OnLoad", [&] { module->OnLoad(static_cast<IZEBCModuleSite*>(&host->Site())); });
    // A load that fails half-way leaves by another path; the pairing holds there too.
    refhost::Faults().Fail("IZEBCMenu::AddItem", 2, E_FAIL);
    FromHost("failing OnLoad", [&] { module->OnLoad(static_cast<IZEBCModuleSite*>(&host->Site())); });
    // The observer refers to the local `seen`, so it must be removed before that goes out of
    // scope.
    refhost::Faults().SetObserver(nullptr);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(seen.empty());
    for (fw::ModuleState* s : seen) EXPECT_EQ(s, fw::StaticModuleState());
    FromHost("OnUnload", [&] { module->OnUnload(0); });
}

TEST(ModuleStateGuard, RestoresThePreviousStateWhenAnExceptionPasses) {
    fw::ModuleState outer{nullptr, nullptr};
    AFX_MANAGE_STATE(&outer);
    try {
        // This inner guard is destroyed while the exception unwinds the try block, before the
        // handler is entered, so the outer state is back by the check at the end.
        AFX_MANAGE_STATE(fw::StaticModuleState());
        EXPECT_EQ(fw::CurrentModuleState(), fw::StaticModuleState());
        throw std::runtime_error("passes through");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(fw::CurrentModuleState(), &outer);
}

}  // namespace
