#include "Frame.h"

#include <cstdint>
#include <limits>

namespace plexaro::server {
namespace {

// Deeper frames are refused before parsing: nothing the host or the module sends comes near it.
constexpr int kMaxDepth = 32;

bool TooDeep(std::string_view line) {
    int depth = 0;
    bool inText = false;
    bool escaped = false;
    for (const char c : line) {
        if (inText) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inText = false;
            }
        } else if (c == '"') {
            inText = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxDepth) return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

bool IsValue(const Json& value) {
    if (value.is_string()) return true;
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        return number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max();
    }
    if (value.is_object()) return IsDataObject(value);
    if (value.is_array()) {
        for (const Json& item : value) {
            if (!item.is_object() || !IsDataObject(item)) return false;
        }
        return true;
    }
    return false;
}

}  // namespace

bool IsDataObject(const Json& json) {
    if (!json.is_object()) return false;
    for (const auto& [key, value] : json.items()) {
        if (!IsValue(value)) return false;
    }
    return true;
}

Json ParseFrame(std::string_view line) {
    if (TooDeep(line)) throw Refusal("bad-frame", "the frame is nested too deeply");
    Json json = Json::parse(line.begin(), line.end(), nullptr, false);
    if (json.is_discarded()) throw Refusal("bad-frame", "the frame is not JSON text (or not UTF-8)");
    if (!json.is_object()) throw Refusal("bad-frame", "the frame is not a JSON object");
    if (!IsDataObject(json)) {
        throw Refusal("bad-frame",
                      "the frame holds a value other than texts, 32-bit integers, objects and arrays of objects");
    }
    return json;
}

std::string FrameText(const Json& frame) { return frame.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string Text(const Json& request, const char* key) {
    const auto found = request.find(key);
    if (found == request.end()) throw Refusal("missing-entry", std::string("the request has no \"") + key + "\"");
    if (!found->is_string()) throw Refusal("bad-entry", std::string("\"") + key + "\" must be a text");
    return found->get<std::string>();
}

Json ErrorFrame(std::string_view request, std::string_view code, std::string_view message) {
    Json frame = Json::object();
    frame["Content"] = "Error";
    frame["Request"] = std::string(request);
    frame["Code"] = std::string(code);
    frame["Message"] = std::string(message);
    return frame;
}

}  // namespace plexaro::server
