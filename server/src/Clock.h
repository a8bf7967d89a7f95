// The server's clock as the texts it stores: "YYYY-MM-DD HH:MM:SS" in the server's local time.
#pragma once

#include <functional>
#include <string>

namespace plexaro::server {

using Clock = std::function<std::string()>;

std::string LocalTimeNow();

}  // namespace plexaro::server
