// Base fixture of every suite that runs against the reference host: a fresh Host and a clean
// fault plan for each test, and at the end the check that every reference-host object has been
// released (by the test and by the module).
//
// A derived fixture that overrides TearDown releases what it holds (the module first) and then
// calls HostFixture::TearDown().
#pragma once

#include <optional>

#include <gtest/gtest.h>

#include "refhost/Faults.h"
#include "refhost/Host.h"

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        refhost::Faults().Reset();
        host.emplace();
    }
    void TearDown() override {
        refhost::Faults().Reset();
        host.reset();
        EXPECT_EQ(refhost::LiveObjects(), 0) << "still alive: " << refhost::LiveObjectSummary();
    }

    std::optional<refhost::Host> host;
};
