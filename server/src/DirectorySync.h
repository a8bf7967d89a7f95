// The server's syncs from the company's directory: one at its start and one every interval
// after, on a thread of their own, each read whole before anything is applied (a directory that
// fails on the way changes nothing) and applied in one transaction (Admin::ApplyDirectory).
#pragma once

#include <chrono>
#include <functional>

#include "Admin.h"
#include "Log.h"
#include "Periodic.h"

namespace plexaro::server {

class DirectorySync {
public:
    DirectorySync(Admin& admin, std::function<DirectorySnapshot()> read, Log& log, std::chrono::milliseconds interval);

private:
    void Once();

    Admin& admin_;
    std::function<DirectorySnapshot()> read_;
    Log& log_;
    Periodic periodic_;  // last: it starts at once and stops first
};

}  // namespace plexaro::server
