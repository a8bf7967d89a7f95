// Frames: one JSON object per line, in the reference host's data-object form (texts, 32-bit
// integers, nested objects, arrays of objects). Outgoing frames keep their entries in order;
// incoming ones are looked up by key, so they are held sorted.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace plexaro::server {

// Frames the server builds and sends: entries go out in the order they were set.
using Json = nlohmann::ordered_json;
// A frame as it came in: keys sorted, so that a lookup costs O(log n) and building one of n
// entries O(n log n) (an ordered object searches its entries one by one).
using IncomingFrame = nlohmann::json;

// What one incoming frame may hold. Nothing the host or the module sends comes near these; they
// are checked while the frame is read, before anything is built from it.
inline constexpr int kMaxFrameDepth = 32;
inline constexpr int kMaxObjectEntries = 1000;
inline constexpr int kMaxFrameValues = 10000;

// A request the server refuses: the error frame's "Code" and "Message".
class Refusal : public std::runtime_error {
public:
    Refusal(std::string code, const std::string& message)
        : std::runtime_error(message), code_(std::move(code)) {}
    const std::string& Code() const { return code_; }

private:
    std::string code_;
};

// Parses one line. Refusal "bad-frame" when it is nested deeper than kMaxFrameDepth, has an
// object of more than kMaxObjectEntries entries or more than kMaxFrameValues values in all
// (these three are found before the rest of the line is read), is not JSON, not an object, or
// holds a value the data-object form does not allow (booleans, null, fractions, arrays of
// anything but objects, integers beyond 32 bits). Of repeated keys the last counts.
IncomingFrame ParseFrame(std::string_view line);

// The text form of a frame, one line without the line feed (UTF-8; line breaks inside texts
// are escaped, so the text never holds a line feed).
std::string FrameText(const Json& frame);

// The text entry key of a request. Refusal "missing-entry" when it is absent, "bad-entry" when
// it is not a text.
std::string Text(const IncomingFrame& request, const char* key);

// The error frame for a refused request (request: the refused frame's "Content", or "").
Json ErrorFrame(std::string_view request, std::string_view code, std::string_view message);

}  // namespace plexaro::server
