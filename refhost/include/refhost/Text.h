// Texts between the JSON text form (UTF-8) and the host's texts (UTF-16).
#pragma once

#include <string>
#include <string_view>

namespace refhost {

std::string Utf8(std::wstring_view text);
std::wstring Utf16(std::string_view text);

}  // namespace refhost
