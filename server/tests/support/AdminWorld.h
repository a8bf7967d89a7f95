// A world (World.h) with the administration commands at hand: Run runs one as the program's
// `admin` would (as "tester" on "test", at 2025-03-14 09:30:00 UTC), on the world's store, and
// the world's server hears its notices as another instance's.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Directory.h"
#include "NoticeBus.h"
#include "World.h"

namespace plexaro::server::testing {

struct Ran {
    int status = 0;
    std::string out;
    std::string err;
};

// A sign-in on a connection of its own: "OK" or the error's code.
std::string LoginAnswer(World& world, const std::string& account, const std::string& password);

class AdminWorld {
public:
    explicit AdminWorld(WorldOptions options = {});
    World& Get() { return world_; }
    // input: standard input (passwords, "-" as the import's file).
    Ran Run(const std::vector<std::string>& words, const std::string& input = "");
    // What `sync` reads (none: no directory is set up).
    void SetDirectory(std::function<DirectorySnapshot()> read) { directory_ = std::move(read); }

private:
    static WorldOptions WithBus(WorldOptions options, NoticeBus& bus);

    LocalNoticeBus bus_;
    std::function<DirectorySnapshot()> directory_;
    World world_;
};

}  // namespace plexaro::server::testing
