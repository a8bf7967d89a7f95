#include "demohost/Transcript.h"

#include <windows.h>

#include <string>

#include "demohost/Text.h"

namespace demohost {

void Transcript::Line(std::wstring_view text) {
    std::string bytes = Utf8(text);
    bytes += '\n';
    DWORD written = 0;
    // WriteFile, not the C runtime: the bytes reach a pipe or a file unchanged and unbuffered.
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
}

void Transcript::Detail(std::wstring_view text) { Line(L"    " + std::wstring(text)); }

}  // namespace demohost
