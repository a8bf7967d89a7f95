// demohost: the Plexaro module in a host of its own, signed in to the group server.
//
//   demohost [--server HOST:PORT] [--ca-file FILE | --insecure-plaintext] [--sign-in ACCOUNT]
//            [--tour FILE [--pictures DIR] [--section NAME]...]
//
// With --ca-file the link is TLS, and the server's certificate must come from that CA and be
// issued for HOST; without it the link is plain text, which is refused for a server that is not
// on this machine unless --insecure-plaintext says it is meant (ServerAddress.h).
//
// The password comes from the environment (PLEXARO_PASSWORD), never from the command line,
// which other users of the machine can read; without it the demo accounts' documented
// password is used. With --tour the host runs the tour, prints its transcript and exits with 0
// when every step passed; otherwise it stays open for a person until its window is closed.
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "demohost/MainWindow.h"
#include "demohost/ServerAddress.h"
#include "demohost/Text.h"
#include "demohost/Transcript.h"
#include "demohost/tls/TrustAnchors.h"
#include "demohost/tour/TourRunner.h"
#include "refhost/ComObject.h"

namespace {

using demohost::Transcript;

// The demo accounts' password as the server's seed documents it.
constexpr char kDemoPassword[] = "plexaro-demo";

struct Options {
    demohost::ServerAddress server;
    std::wstring caFile;
    bool insecurePlaintext = false;
    std::wstring signIn;
    std::wstring tour;
    std::wstring pictures = L".";
    std::vector<std::wstring> sections;
};

std::optional<Options> ReadOptions() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return std::nullopt;
    Options options;
    bool ok = true;
    for (int i = 1; i < argc && ok; ++i) {
        const std::wstring arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == L"--server" && hasValue) {
            const std::wstring value = argv[++i];
            const size_t colon = value.rfind(L':');
            if (colon == std::wstring::npos || colon == 0 || colon + 1 == value.size()) {
                ok = false;
            } else {
                options.server.host = demohost::Utf8(value.substr(0, colon));
                options.server.port = demohost::Utf8(value.substr(colon + 1));
            }
        } else if (arg == L"--ca-file" && hasValue) {
            options.caFile = argv[++i];
        } else if (arg == L"--insecure-plaintext") {
            options.insecurePlaintext = true;
        } else if (arg == L"--sign-in" && hasValue) {
            options.signIn = argv[++i];
        } else if (arg == L"--tour" && hasValue) {
            options.tour = argv[++i];
        } else if (arg == L"--pictures" && hasValue) {
            options.pictures = argv[++i];
        } else if (arg == L"--section" && hasValue) {
            options.sections.push_back(argv[++i]);
        } else {
            ok = false;
        }
    }
    LocalFree(argv);
    // A CA file and a plain-text link do not go together.
    if (!ok || (!options.caFile.empty() && options.insecurePlaintext)) return std::nullopt;
    return options;
}

std::string Password() {
    char value[256] = {};
    const DWORD n = GetEnvironmentVariableA("PLEXARO_PASSWORD", value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string(kDemoPassword);
}

std::optional<std::wstring> ReadFile(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return demohost::Utf16(bytes.str());
}

int Run(Options options) {
    if (!options.caFile.empty()) {
        try {
            options.server.anchors = demohost::tls::TrustAnchors::FromFile(options.caFile);
        } catch (const std::exception& e) {
            Transcript::Line(demohost::Utf16(e.what()));
            return 2;
        }
    }
    if (const std::wstring refusal = demohost::PlainTextRefusal(options.server, options.insecurePlaintext);
        !refusal.empty()) {
        Transcript::Line(refusal);
        return 2;
    }
    std::optional<demohost::tour::Script> script;
    if (!options.tour.empty()) {
        const std::optional<std::wstring> text = ReadFile(options.tour);
        if (!text) {
            Transcript::Line(L"cannot read the tour " + options.tour);
            return 2;
        }
        try {
            script = demohost::tour::ParseScript(*text, options.sections);
        } catch (const std::exception& e) {
            Transcript::Line(L"the tour " + options.tour + L": " + demohost::Utf16(e.what()));
            return 2;
        }
    }

    int rc = 0;
    {
        demohost::MainWindow main(options.server);
        if (!main.Handle()) {
            Transcript::Line(L"cannot create the main window");
            return 1;
        }
        Transcript::Line(L"Plexaro demo host, server " + options.server.Text() +
                         (options.server.Tls() ? L" over TLS, certificates from " + options.caFile
                                               : std::wstring(L" in plain text")));
        std::unique_ptr<demohost::tour::TourRunner> runner;
        if (script) {
            Transcript::Line(L"tour " + options.tour + L": " + std::to_wstring(script->steps.size()) +
                             L" steps");
            demohost::tour::TourOptions tourOptions{options.pictures, Password()};
            runner = std::make_unique<demohost::tour::TourRunner>(main, std::move(*script),
                                                                  std::move(tourOptions), [&rc](int result) {
                                                                      rc = result;
                                                                      PostQuitMessage(result);
                                                                  });
            runner->Start();
        } else if (!options.signIn.empty()) {
            main.App().SignIn(options.signIn, Password());
        }
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        runner.reset();
        main.App().SignOut();
    }
    // Every object of the host's model has come back: the module released all it was given.
    const int alive = refhost::LiveObjects();
    if (alive != 0) {
        Transcript::Line(L"reference-host objects still alive: " +
                         demohost::Utf16(refhost::LiveObjectSummary()));
        return rc ? rc : 1;
    }
    Transcript::Line(L"every reference-host object was released");
    return rc;
}

}  // namespace

int main() {
    const std::optional<Options> options = ReadOptions();
    if (!options) {
        Transcript::Line(
            L"usage: demohost [--server HOST:PORT] [--ca-file FILE | --insecure-plaintext] [--sign-in ACCOUNT] "
            L"[--tour FILE [--pictures DIR] [--section NAME]...]");
        return 2;
    }
    if (FAILED(OleInitialize(nullptr))) return 1;
    int rc = 1;
    try {
        rc = Run(*options);
    } catch (const std::exception& e) {
        Transcript::Line(L"demohost: " + demohost::Utf16(e.what()));
    }
    OleUninitialize();
    return rc;
}
