// Suites that meet the module as the host does: created through Plexaro.dll's class factory and
// loaded on the reference host's site. TearDown unloads and releases it (the menu's handler
// references first, which would otherwise keep it alive) before HostFixture checks for leaks.
#pragma once

#include <wrl/client.h>

#include "support/HostFixture.h"
#include "support/PlexaroDll.h"

class DllModuleFixture : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        module = PlexaroDll::Get().CreateModule();
        ASSERT_TRUE(module);
        ASSERT_EQ(module->OnLoad(static_cast<IZEBCModuleSite*>(&host->Site())), S_OK);
    }
    void TearDown() override {
        if (module) module->OnUnload(0);
        host->Menu().ClearHandlers();
        module.Reset();
        HostFixture::TearDown();
    }

    Microsoft::WRL::ComPtr<IZEBCModule> module;
};
