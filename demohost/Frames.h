// Frames on the wire: one JSON object per line, every frame with a "Content" naming it (the
// server's protocol, docs/protocol.md).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "refhost/Data.h"

namespace demohost {

using Json = nlohmann::ordered_json;

// The object a line holds, or nothing for a line that is no JSON object.
std::optional<Json> ParseFrame(const std::string& line);
// A text entry of a frame; empty when it is missing or no text.
std::string TextOf(const Json& frame, const char* key);
// A module request (its entries in order, all texts) as a frame.
std::string RequestFrame(const std::vector<refhost::TextEntry>& entries);
// The line as the transcript shows it: a password masked, the organisation summed up, very long
// frames cut.
std::wstring Describe(const Json& frame, const std::string& line);
// The "Content" values of the frames that close the reply to a request (its answer, "Done" or
// "Error"); everything else the server sends meanwhile is not the end of it.
std::vector<std::string> ClosingContents(const Json& request);

// What a "GroupsChanged" notice asks of the group list of the signed-in user account: nothing
// (another user joined or left a group this user manages), a new name for one group, one group
// fewer, or the list again (this user's own membership changed, or the notice says too little).
struct GroupsNotice {
    enum class Effect { Nothing, Rename, Remove, Refresh };
    Effect effect = Effect::Refresh;
    long id = 0;
    std::string name;  // for Rename
};
GroupsNotice ReadGroupsNotice(const Json& notice, const std::string& account);

}  // namespace demohost
