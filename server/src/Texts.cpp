/*
 * Counts the code points of UTF-8 text and brings group names to one comparable form. A name is
 * decoded to code points, trimmed and checked on those, encoded again and composed last. A name
 * that cannot be kept gives nullopt, while a failed composition throws.
 */
#include "Texts.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include <utf8proc.h>

namespace plexaro::server {
namespace {

bool IsSpace(utf8proc_int32_t c) {
    return utf8proc_category(c) == UTF8PROC_CATEGORY_ZS || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

bool ShowsAsNothing(utf8proc_int32_t c) {
    const utf8proc_category_t category = utf8proc_category(c);
    return category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF ||
           category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

std::size_t CharacterCount(std::string_view utf8) {
    std::size_t count = 0;
    // Continuation bytes have the form 10xxxxxx and are skipped, so each character counts once by
    // its lead byte: "é" is C3 A9 and counts 1.
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::optional<std::string> NormalGroupName(std::string_view name) {
    std::vector<utf8proc_int32_t> points;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
    for (utf8proc_ssize_t at = 0; at < static_cast<utf8proc_ssize_t>(name.size());) {
        utf8proc_int32_t c = 0;
        const utf8proc_ssize_t used = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(name.size()) - at, &c);
        if (used <= 0) return std::nullopt;  // not UTF-8 (frames are checked before; kept for safety)
        points.push_back(c);
        at += used;
    }
    std::size_t first = 0;
    std::size_t last = points.size();
    while (first < last && IsSpace(points[first])) ++first;
    while (last > first && IsSpace(points[last - 1])) --last;
    std::string plain;
    bool spaced = false;
    for (std::size_t i = first; i < last; ++i) {
        const utf8proc_int32_t c = points[i];
        // A no-break space is in this category too, so "a", no-break space, space, "b" becomes "a
        // b".
        if (utf8proc_category(c) == UTF8PROC_CATEGORY_ZS) {
            if (!spaced) plain.push_back(' ');
            spaced = true;
            continue;
        }
        // Tabs and line breaks were trimmed at the ends; inside the name they refuse it.
        if (IsSpace(c) || ShowsAsNothing(c)) return std::nullopt;
        spaced = false;
        utf8proc_uint8_t encoded[4];
        plain.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(utf8proc_encode_char(c, encoded)));
    }
    // A NUL is a control character and was refused above, so the C string holds the whole name. A
    // name of spaces alone arrives here empty and gives an empty string, not nullopt.
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> composed(
        utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(plain.c_str())), &std::free);
    if (!composed) throw std::bad_alloc();
    return std::string(reinterpret_cast<const char*>(composed.get()));
}

}  // namespace plexaro::server
