#include "Frame.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace plexaro::server {
namespace {

constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// A first pass over the line that builds nothing: it counts as it goes and stops at the first
// limit passed, so a hostile frame costs one scan and no memory. It also notes whether the frame
// keeps to the data-object form, which is reported only once the line is known to be JSON.
class FrameCheck {
public:
    using Number = IncomingFrame::number_integer_t;
    using Unsigned = IncomingFrame::number_unsigned_t;
    using Float = IncomingFrame::number_float_t;
    using String = IncomingFrame::string_t;
    using Binary = IncomingFrame::binary_t;

    bool null() { return Value(false); }
    bool boolean(bool) { return Value(false); }
    // The parser reports negative integers here and the others through number_unsigned, which is
    // why that one checks the upper bound alone.
    bool number_integer(Number value) { return Value(value >= kInt32Min && value <= kInt32Max); }
    bool number_unsigned(Unsigned value) { return Value(value <= static_cast<Unsigned>(kInt32Max)); }
    bool number_float(Float, const String&) { return Value(false); }
    bool string(String&) { return Value(true); }
    bool binary(Binary&) { return Value(false); }
    bool start_object(std::size_t) { return Open(false); }
    bool end_object() { return Close(); }
    bool start_array(std::size_t) { return Open(true); }
    bool end_array() { return Close(); }
    // A key occurs only inside an object, so there is always an open level to count it in.
    bool key(String&) {
        if (++levels_.back().entries > kMaxObjectEntries) return Stop("an object of the frame has more than " +
                                                                      std::to_string(kMaxObjectEntries) + " entries");
        return true;
    }
    // The guard keeps a reason given by Stop from being overwritten.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        if (!stopped_) refusal_ = "the frame is not JSON text (or not UTF-8)";
        return false;
    }

    // Empty when the frame may be built.
    std::string Refusal() const {
        // The order matters: a limit passed or a syntax error comes first, and remarks on the form
        // are made only about a line that was read to its end.
        if (!refusal_.empty()) return refusal_;
        if (!topIsObject_) return "the frame is not a JSON object";
        if (!inForm_) return "the frame holds a value other than texts, 32-bit integers, objects and arrays of objects";
        return {};
    }

private:
    // One entry for each object or array that is still open; entries counts the keys of an object
    // and stays 0 for an array.
    struct Level {
        bool array;
        int entries;
    };

    // A value of any kind; inForm: whether the data-object form allows it where it stands
    // (an array holds objects only).
    bool Value(bool inForm) {
        if (first_) {
            first_ = false;
            topIsObject_ = false;
        }
        if (!inForm || (!levels_.empty() && levels_.back().array)) inForm_ = false;
        return Count();
    }

    bool Open(bool array) {
        if (first_) {
            first_ = false;
            topIsObject_ = !array;
        }
        if (array && !levels_.empty() && levels_.back().array) inForm_ = false;  // an array in an array
        // Containers count as values too: {"a":[{"b":1}]} holds four, the outer object, the array,
        // the inner object and the 1, and is three levels deep.
        if (!Count()) return false;
        levels_.push_back(Level{array, 0});
        // Checked after the push, so a depth of exactly kMaxFrameDepth passes.
        if (static_cast<int>(levels_.size()) > kMaxFrameDepth) return Stop("the frame is nested too deeply");
        return true;
    }

    bool Close() {
        levels_.pop_back();
        return true;
    }

    bool Count() {
        if (++values_ > kMaxFrameValues) {
            return Stop("the frame holds more than " + std::to_string(kMaxFrameValues) + " values");
        }
        return true;
    }

    bool Stop(std::string why) {
        stopped_ = true;
        refusal_ = std::move(why);
        return false;
    }

    std::vector<Level> levels_;
    int values_ = 0;
    // True until the first value is seen, the one that decides topIsObject_.
    bool first_ = true;
    bool topIsObject_ = false;
    bool inForm_ = true;
    bool stopped_ = false;
    std::string refusal_;
};

}  // namespace

IncomingFrame ParseFrame(std::string_view line) {
    FrameCheck check;
    // The result can be ignored because check holds the verdict.
    IncomingFrame::sax_parse(line.begin(), line.end(), &check);
    if (const std::string refusal = check.Refusal(); !refusal.empty()) throw Refusal("bad-frame", refusal);
    // Parsing without exceptions yields a discarded value on failure, which is not an object and
    // so is refused below.
    IncomingFrame frame = IncomingFrame::parse(line.begin(), line.end(), nullptr, false);
    if (!frame.is_object()) throw Refusal("bad-frame", "the frame is not JSON text (or not UTF-8)");
    return frame;
}

// The indent of -1 keeps the frame on one line, and bytes that are not UTF-8 are replaced where
// dump would otherwise throw.
std::string FrameText(const Json& frame) { return frame.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string Text(const IncomingFrame& request, const char* key) {
    const auto found = request.find(key);
    if (found == request.end()) throw Refusal("missing-entry", std::string("the request has no \"") + key + "\"");
    if (!found->is_string()) throw Refusal("bad-entry", std::string("\"") + key + "\" must be a text");
    std::string text = found->get<std::string>();
    // No text of the system holds U+0000: PostgreSQL cannot keep one, and the host's own texts
    // end at it.
    if (text.find('\0') != std::string::npos) {
        throw Refusal("bad-entry", std::string("\"") + key + "\" holds the character U+0000");
    }
    return text;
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
