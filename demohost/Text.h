// Texts between the network (UTF-8) and Windows (UTF-16).
#pragma once

#include <string>
#include <string_view>

namespace demohost {

std::string Utf8(std::wstring_view text);
std::wstring Utf16(std::string_view text);

}  // namespace demohost
