/*
 * Runs administration commands in the test's own process against a running world, and signs in
 * over a connection to see their effect. One notice bus joins the two: the world's server gets it
 * through its options, and Run publishes on it.
 */
#include "AdminWorld.h"

#include <climits>
#include <sstream>

#include "AdminCommand.h"

namespace plexaro::server::testing {

// bus_ is declared before world_, so it exists when its address goes into the options and is
// destroyed after the world.
AdminWorld::AdminWorld(WorldOptions options) : world_(WithBus(std::move(options), bus_)) {}

WorldOptions AdminWorld::WithBus(WorldOptions options, NoticeBus& bus) {
    options.bus = &bus;
    return options;
}

std::string LoginAnswer(World& world, const std::string& account, const std::string& password) {
    Client client(world.Port(), DefaultClientOptions());
    Json login = Json::object();
    login["Content"] = "Login";
    login["Account"] = account;
    login["Password"] = password;
    const Json answer = Json::parse(client.Request(login).back());
    return answer.value("Content", "") == "Error" ? answer.value("Code", "") : answer.value("Result", "");
}

Ran AdminWorld::Run(const std::vector<std::string>& words, const std::string& input) {
    Delivery delivery;
    delivery.publish = [this](const Notices& notices) { bus_.Publish(INT_MIN, notices); };
    delivery.now = [] { return Timestamp(std::chrono::seconds(1741944600)); };
    delivery.actor = "tester";
    delivery.origin = "test";
    Admin admin(world_.TheStore(), delivery);
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    // The first reader hands out input line by line, then empty strings once it runs out; the
    // second returns the whole input.
    AdminIo io{[&] {
                   std::string line;
                   std::getline(in, line);
                   return line;
               },
               [&] { return input; }, out, err, false, directory_};
    const PasswordHasher hasher(HashCost::Min);
    Ran ran;
    ran.status = RunAdmin(words, world_.TheStore(), admin, hasher, io);
    ran.out = out.str();
    ran.err = err.str();
    return ran;
}

}  // namespace plexaro::server::testing
