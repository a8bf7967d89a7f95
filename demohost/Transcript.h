// What the host tells the person running it: every step of a tour, every frame sent and
// received and every change of the connection, one line each, in UTF-8 on standard output
// (flushed at once, so that a script can follow it while the host runs).
#pragma once

#include <string_view>

namespace demohost {

class Transcript {
public:
    static void Line(std::wstring_view text);
    // Indented lines belong to the step above them.
    static void Detail(std::wstring_view text);
};

}  // namespace demohost
