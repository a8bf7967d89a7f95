// The long run: a million generated answers (or --answers N) through Plexaro.dll with a window of
// every kind up, reported as answers per second, crashes, escapes and live reference-host objects
// at the start and the end (scripts/soak runs it).
//
// The answers are fed by a child process, so that a crash is counted rather than ending the run:
// when a child dies (or stops making progress), the answer it was handling is recorded with its
// number, kind and shape (make it again with the same seed), and a new child goes on from the next
// answer. The exit code is 0 only for a run without crashes, hangs, escapes and leaks.
//
//   soak.exe [--answers N] [--seed S] [--jobs J]     (J children at a time, each on a part of the answers)
//   soak.exe --windows N      every window kind opened and closed N times in this process: the
//                             GDI objects, menus, icons, windows and kernel handles before and after
//   soak.exe --child MAPPING --seed S --from A --to B      (one child, started by the run)
#include <windows.h>
#include <ole2.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "refhost/ComObject.h"
#include "soak/AnswerGenerator.h"
#include "soak/SoakHost.h"
#include "support/PlexaroDll.h"
#include "support/ResourceCounts.h"

namespace {

// What a child tells the run, in memory both can see.
struct Progress {
    volatile LONG64 current;  // the answer being handled
    volatile LONG64 done;     // answers this child has fed
    volatile LONG64 handled;
    volatile LONG64 failed;
    volatile LONG64 escapes;
    volatile LONG liveStart;
    volatile LONG liveEnd;
    volatile LONG canUnload;  // DllCanUnloadNow at the end
    volatile LONG finished;   // 1: the child fed its whole range and let go of everything
    char firstEscape[200];
};

constexpr std::uint64_t kRefreshEvery = 1000;  // the members and board windows are opened anew
constexpr DWORD kHangMs = 120000;             // no answer done for this long: the child hangs

std::uint64_t Arg(int argc, wchar_t** argv, const wchar_t* name, std::uint64_t fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (wcscmp(argv[i], name) == 0) return wcstoull(argv[i + 1], nullptr, 10);
    return fallback;
}

const wchar_t* TextArg(int argc, wchar_t** argv, const wchar_t* name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (wcscmp(argv[i], name) == 0) return argv[i + 1];
    return nullptr;
}

int Child(const wchar_t* mapping, std::uint64_t seed, std::uint64_t from, std::uint64_t to) {
    const HANDLE map = OpenFileMappingW(FILE_MAP_WRITE, FALSE, mapping);
    auto* progress = map ? static_cast<Progress*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, sizeof(Progress))) : nullptr;
    if (!progress) return 2;
    if (FAILED(OleInitialize(nullptr))) return 3;
    progress->liveStart = refhost::LiveObjects();
    const soak::AnswerGenerator generator(seed);
    {
        soak::SoakHost host;
        for (std::uint64_t n = from; n < to; ++n) {
            progress->current = static_cast<LONG64>(n);
            host.Feed(generator.Make(n).text);
            const soak::Tally& tally = host.tally();
            progress->handled = static_cast<LONG64>(tally.handled);
            progress->failed = static_cast<LONG64>(tally.failed);
            if (tally.escapes && !progress->escapes)
                snprintf(progress->firstEscape, sizeof progress->firstEscape, "answer %llu: %s",
                         static_cast<unsigned long long>(n), tally.firstEscape.c_str());
            progress->escapes = static_cast<LONG64>(tally.escapes);
            progress->done = static_cast<LONG64>(n - from + 1);
            if ((n + 1) % kRefreshEvery == 0) host.Refresh();
        }
        host.Finish();
    }
    progress->liveEnd = refhost::LiveObjects();
    progress->canUnload = PlexaroDll::Get().CanUnloadNow();
    progress->finished = 1;
    OleUninitialize();
    return 0;
}

struct Crash {
    std::uint64_t answer;
    DWORD exitCode;
    bool hang;
};

// One part of the run's answers, fed by one child after another.
struct Slice {
    std::uint64_t from = 0, to = 0;
    std::atomic<std::uint64_t> at{0};  // the answer being handled now
    std::uint64_t handled = 0, failed = 0, escapes = 0;
    std::string firstEscape;
    std::vector<Crash> crashes;
    LONG liveStart = -1, liveEnd = -1, canUnload = -1;
    bool broken = false;  // no child could be started
};

void RunSlice(Slice& slice, const std::wstring& exe, std::uint64_t seed, HANDLE logFile) {
    for (std::uint64_t from = slice.from; from < slice.to;) {
        const std::wstring name = L"PlexaroSoak" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(from);
        const HANDLE map = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Progress),
                                              name.c_str());
        auto* progress = map ? static_cast<Progress*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, sizeof(Progress))) : nullptr;
        if (!progress) {
            slice.broken = true;
            return;
        }
        ZeroMemory(progress, sizeof(Progress));
        progress->current = static_cast<LONG64>(from);
        std::wstring command = L"\"" + exe + L"\" --child " + name + L" --seed " + std::to_wstring(seed) + L" --from " +
                               std::to_wstring(from) + L" --to " + std::to_wstring(slice.to);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = logFile;
        si.hStdError = logFile;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            slice.broken = true;
            return;
        }
        LONG64 lastDone = -1;
        ULONGLONG lastChange = GetTickCount64();
        bool hang = false;
        while (WaitForSingleObject(pi.hProcess, 500) == WAIT_TIMEOUT) {
            slice.at = static_cast<std::uint64_t>(progress->current);
            if (progress->done != lastDone) {
                lastDone = progress->done;
                lastChange = GetTickCount64();
            } else if (GetTickCount64() - lastChange > kHangMs) {
                hang = true;
                TerminateProcess(pi.hProcess, 0xDEAD);
                WaitForSingleObject(pi.hProcess, INFINITE);
                break;
            }
        }
        DWORD exitCode = 0;
        GetExitCodeProcess(pi.hProcess, &exitCode);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);

        slice.handled += static_cast<std::uint64_t>(progress->handled);
        slice.failed += static_cast<std::uint64_t>(progress->failed);
        slice.escapes += static_cast<std::uint64_t>(progress->escapes);
        if (progress->escapes && slice.firstEscape.empty()) slice.firstEscape = progress->firstEscape;
        if (slice.liveStart < 0) slice.liveStart = progress->liveStart;
        if (progress->finished && exitCode == 0) {
            slice.liveEnd = progress->liveEnd;
            slice.canUnload = progress->canUnload;
            from = slice.to;
        } else {
            const std::uint64_t at = static_cast<std::uint64_t>(progress->current);
            slice.crashes.push_back({at, exitCode, hang});
            from = at + 1;
        }
        slice.at = from;
        UnmapViewOfFile(progress);
        CloseHandle(map);
    }
}

int Run(std::uint64_t answers, std::uint64_t seed, std::uint64_t jobs) {
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring log(exe);
    log = log.substr(0, log.find_last_of(L"\\/") + 1) + L"soak-children.log";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // What a dying child (and the debugger reporting it) prints goes here, not into the report.
    const HANDLE logFile = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);

    jobs = std::max<std::uint64_t>(1, std::min<std::uint64_t>(jobs, std::max<std::uint64_t>(answers, 1)));
    std::vector<Slice> slices(jobs);
    for (std::uint64_t j = 0; j < jobs; ++j) {
        slices[j].from = answers * j / jobs;
        slices[j].to = answers * (j + 1) / jobs;
        slices[j].at = slices[j].from;
    }
    const ULONGLONG started = GetTickCount64();
    std::vector<std::thread> threads;
    for (Slice& slice : slices) threads.emplace_back(RunSlice, std::ref(slice), std::wstring(exe), seed, logFile);
    for (bool running = true; running;) {
        running = false;
        for (std::thread& t : threads) running = running || t.joinable();
        Sleep(0);
        // Report every 30 s while the children work.
        for (int i = 0; i < 60 && running; ++i) {
            std::uint64_t done = 0;
            for (const Slice& slice : slices) done += slice.at - slice.from;
            if (done == answers) break;
            Sleep(500);
        }
        std::uint64_t done = 0;
        for (const Slice& slice : slices) done += slice.at - slice.from;
        const double seconds = (GetTickCount64() - started) / 1000.0;
        if (done < answers) {
            printf("soak: %llu of %llu answers, %.0f s, %.0f answers/s\n", static_cast<unsigned long long>(done),
                   static_cast<unsigned long long>(answers), seconds, done / seconds);
            fflush(stdout);
        } else {
            for (std::thread& t : threads) t.join();
            running = false;
        }
    }
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
    if (logFile != INVALID_HANDLE_VALUE) CloseHandle(logFile);

    std::uint64_t handled = 0, failed = 0, escapes = 0;
    std::string firstEscape;
    std::vector<Crash> crashes;
    LONG liveStart = 0, liveEnd = 0;
    bool allUnload = true, broken = false;
    for (const Slice& slice : slices) {
        handled += slice.handled;
        failed += slice.failed;
        escapes += slice.escapes;
        if (firstEscape.empty()) firstEscape = slice.firstEscape;
        crashes.insert(crashes.end(), slice.crashes.begin(), slice.crashes.end());
        liveStart += slice.liveStart;
        liveEnd += slice.liveEnd;
        allUnload = allUnload && slice.canUnload == S_OK;
        broken = broken || slice.broken;
    }
    const double seconds = (GetTickCount64() - started) / 1000.0;
    const soak::AnswerGenerator generator(seed);
    printf("soak: %llu answers (seed %llu, %llu children at a time) in %.1f s: %.0f answers/s\n",
           static_cast<unsigned long long>(answers), static_cast<unsigned long long>(seed),
           static_cast<unsigned long long>(jobs), seconds, answers / (seconds > 0 ? seconds : 1));
    printf("soak: handled %llu, failures stopped by the sink %llu, escapes %llu, crashes %zu\n",
           static_cast<unsigned long long>(handled), static_cast<unsigned long long>(failed),
           static_cast<unsigned long long>(escapes), crashes.size());
    if (!firstEscape.empty()) printf("soak: first escape: %s\n", firstEscape.c_str());
    for (const Crash& crash : crashes) {
        const soak::GeneratedAnswer answer = generator.Make(crash.answer);
        printf("soak: %s at answer %llu (%s, %s; exit code 0x%08lX)\n", crash.hang ? "hang" : "crash",
               static_cast<unsigned long long>(crash.answer), answer.kind.c_str(), answer.shape.c_str(),
               static_cast<unsigned long>(crash.exitCode));
    }
    if (broken) printf("soak: a child could not be started\n");
    printf("soak: live reference-host objects %ld at the start, %ld at the end; DllCanUnloadNow %s\n", liveStart,
           liveEnd, allUnload ? "S_OK" : "not S_OK");
    const bool clean = !broken && crashes.empty() && escapes == 0 && liveEnd == liveStart && allUnload;
    printf("soak: %s\n", clean ? "clean" : "NOT clean");
    return clean ? 0 : 1;
}

int CycleWindows(int rounds) {
    if (FAILED(OleInitialize(nullptr))) return 3;
    const int liveStart = refhost::LiveObjects();
    ResourceCounts before, after;
    std::uint64_t windows = 0;
    double seconds = 0;
    {
        soak::SoakHost host(false);
        // What the first rounds make lives as long as the process (fonts, classes, cached DCs).
        host.CycleEveryKind(2);
        before = CountResources();
        const ULONGLONG started = GetTickCount64();
        windows = host.CycleEveryKind(rounds);
        seconds = (GetTickCount64() - started) / 1000.0;
        after = CountResources();
        host.Finish();
    }
    ResourceCounts beforeFills, afterFills;
    double fillSeconds = 0;
    {
        soak::SoakHost host;  // every kind up, the members tree built from 24 departments and 300 users
        host.RefreshMembersTree(2);
        host.RefillBoard(2, 10);
        beforeFills = CountResources();
        const ULONGLONG started = GetTickCount64();
        host.RefreshMembersTree(rounds);
        host.RefillBoard(rounds, 10);
        fillSeconds = (GetTickCount64() - started) / 1000.0;
        afterFills = CountResources();
        host.Finish();
    }
    const int liveEnd = refhost::LiveObjects();
    const HRESULT canUnload = PlexaroDll::Get().CanUnloadNow();
    printf("soak: every window kind opened and closed %d times, %llu windows in %.1f s\n", rounds,
           static_cast<unsigned long long>(windows), seconds);
    printf("soak: before: %s\nsoak: after:  %s\n", before.Describe().c_str(), after.Describe().c_str());
    printf("soak: the members tree rebuilt %d times and the board refilled %d times (10 rows each) in %.1f s\n", rounds,
           rounds, fillSeconds);
    printf("soak: before: %s\nsoak: after:  %s\n", beforeFills.Describe().c_str(), afterFills.Describe().c_str());
    printf("soak: compared without the DCs and their regions: the window system's cache of painting DCs\n");
    printf("soak: live reference-host objects %d at the start, %d at the end; DllCanUnloadNow %s\n", liveStart, liveEnd,
           canUnload == S_OK ? "S_OK" : "not S_OK");
    const bool clean = before.Owned() == after.Owned() && beforeFills.Owned() == afterFills.Owned() &&
                       liveEnd == liveStart && canUnload == S_OK;
    printf("soak: %s\n", clean ? "clean" : "NOT clean");
    OleUninitialize();
    return clean ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::uint64_t seed = Arg(argc, argv, L"--seed", 1);
    if (TextArg(argc, argv, L"--windows")) return CycleWindows(static_cast<int>(Arg(argc, argv, L"--windows", 1000)));
    if (const wchar_t* mapping = TextArg(argc, argv, L"--child"))
        return Child(mapping, seed, Arg(argc, argv, L"--from", 0), Arg(argc, argv, L"--to", 0));
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const std::uint64_t cores = system.dwNumberOfProcessors;
    return Run(Arg(argc, argv, L"--answers", 1000000), seed, Arg(argc, argv, L"--jobs", std::min<std::uint64_t>(cores, 8)));
}
