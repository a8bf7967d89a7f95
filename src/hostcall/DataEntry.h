// Reading the entries of a server message. Keys are ASCII and case-sensitive; a missing entry
// or any other failing call throws fw::ComError.
#pragma once

#include <string_view>

#include "framework/Bstr.h"
#include "host/ZEBCHost.h"

namespace hostcall {

// The entry as text; a null text from the host reads as empty.
fw::Bstr ReadString(IZEBCData* data, std::wstring_view key);
LONG ReadLong(IZEBCData* data, std::wstring_view key);

}  // namespace hostcall
