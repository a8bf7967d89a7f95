// Installs a package with the installer's basic interface, as "msiexec /i PACKAGE /qb" does, and
// answers every message box it shows with OK after printing its text: what an administrator who
// installs by hand is told when a package refuses to install.
//
//   msimessages.exe PACKAGE [PROPERTIES]
//
// Prints "box: TEXT" for each message box, then "result: N" with the installer's result code;
// the exit code is 0 when the installation succeeded. The boxes are found by a hook on this
// thread, where the installer runs its interface.
#include <windows.h>
#include <msi.h>

#include <cstdio>
#include <string>

#include "winread/WinRead.h"

namespace {

HHOOK g_hook = nullptr;

void PrintLine(const char* label, const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string line(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), line.data(), n, nullptr, nullptr);
    std::printf("%s%s\n", label, line.c_str());
    std::fflush(stdout);
}

LRESULT CALLBACK OnCbt(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        const HWND window = reinterpret_cast<HWND>(wParam);
        if (winread::IsMessageBox(window)) {
            PrintLine("box: ", winread::Text(GetDlgItem(window, winread::kMessageBoxTextId)));
            PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
    }
    return CallNextHookEx(g_hook, code, wParam, lParam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: msimessages PACKAGE [PROPERTIES]\n");
        return 2;
    }
    g_hook = SetWindowsHookExW(WH_CBT, OnCbt, nullptr, GetCurrentThreadId());
    MsiSetInternalUI(INSTALLUILEVEL_BASIC, nullptr);
    const UINT result = MsiInstallProductW(argv[1], argc > 2 ? argv[2] : L"");
    UnhookWindowsHookEx(g_hook);
    std::printf("result: %u\n", result);
    std::fflush(stdout);
    return result == ERROR_SUCCESS ? 0 : 1;
}
