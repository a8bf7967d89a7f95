// Frames: one JSON object per line, in the reference host's data-object form (texts, 32-bit
// integers, nested objects, arrays of objects). Entries keep their order.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace plexaro::server {

using Json = nlohmann::ordered_json;

// A request the server refuses: the error frame's "Code" and "Message".
class Refusal : public std::runtime_error {
public:
    Refusal(std::string code, const std::string& message)
        : std::runtime_error(message), code_(std::move(code)) {}
    const std::string& Code() const { return code_; }

private:
    std::string code_;
};

// Parses one line. Refusal "bad-frame" when it is not JSON, not an object, nested too deeply or
// holds a value the data-object form does not allow (booleans, null, fractions, arrays of
// anything but objects, integers beyond 32 bits).
Json ParseFrame(std::string_view line);

// True when json is a data object in the form above.
bool IsDataObject(const Json& json);

// The text form of a frame, one line without the line feed (UTF-8; line breaks inside texts
// are escaped, so the text never holds a line feed).
std::string FrameText(const Json& frame);

// The text entry key of a request. Refusal "missing-entry" when it is absent, "bad-entry" when
// it is not a text.
std::string Text(const Json& request, const char* key);

// The error frame for a refused request (request: the refused frame's "Content", or "").
Json ErrorFrame(std::string_view request, std::string_view code, std::string_view message);

}  // namespace plexaro::server
