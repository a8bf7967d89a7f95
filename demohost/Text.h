// Texts between the network (UTF-8) and Windows (UTF-16): the reference host's conversions,
// whose JSON text form the frames are in.
#pragma once

#include "refhost/Text.h"

namespace demohost {

using refhost::Utf16;
using refhost::Utf8;

}  // namespace demohost
