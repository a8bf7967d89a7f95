// A fresh directory under /tmp, removed with everything in it at the end of the test.
#pragma once

#include <filesystem>
#include <string>

namespace plexaro::server::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace plexaro::server::testing
