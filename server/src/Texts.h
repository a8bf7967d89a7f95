// The texts requests carry: how long each may be, and the form group names are kept in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace plexaro::server {

// Longest texts, in characters (Unicode code points), as docs/protocol.md lists them. The
// schema holds the same limits.
inline constexpr std::size_t kMaxGroupName = 64;
inline constexpr std::size_t kMaxGroupNotice = 8192;
inline constexpr std::size_t kMaxGroupDescription = 8192;
inline constexpr std::size_t kMaxLimitType = 256;
inline constexpr std::size_t kMaxTitle = 128;
inline constexpr std::size_t kMaxContent = 65536;
inline constexpr std::size_t kMaxMemo = 1024;
inline constexpr std::size_t kMaxSearchTerm = 256;

// Characters (code points) of UTF-8 text.
std::size_t CharacterCount(std::string_view utf8);

// A group name as groups are told apart by: white space at both ends removed, each run of spaces
// inside made one space, composed (NFC), so that names that look the same are the same text.
// nullopt when the name holds a character that shows as nothing or moves the text around
// (control and format characters: zero-width ones, bidirectional overrides, line breaks).
std::optional<std::string> NormalGroupName(std::string_view name);

}  // namespace plexaro::server
