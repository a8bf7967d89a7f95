// Test programs run on one apartment-threaded UI thread, as the host runs the module. Like a host,
// they register no common controls: the module does that for its own windows.
//
// That thread is not the program's main thread. GoogleTest on Windows watches each thread that
// uses its per-thread state (SCOPED_TRACE, a failure) from a helper thread blocked until that
// thread ends; a helper still blocked when the process exits makes 32-bit Wine crash now and then
// (SIGSEGV while it terminates the helper, after every test has passed). So the tests run on a
// thread of their own, and the program ends once that thread's helper has ended too.
#include <windows.h>
#include <ole2.h>
#include <tlhelp32.h>

#include <vector>

#include <gtest/gtest.h>

namespace {

struct TestRun {
    int argc;
    char** argv;
    int rc;
};

DWORD WINAPI RunTests(void* param) {
    auto* run = static_cast<TestRun*>(param);
    ::testing::InitGoogleTest(&run->argc, run->argv);
    if (FAILED(OleInitialize(nullptr))) {
        run->rc = 2;
        return 0;
    }
    run->rc = RUN_ALL_TESTS();
    OleUninitialize();
    return 0;
}

// Waits, at most timeout ms, until no other thread of this process is left.
void AwaitOtherThreads(DWORD timeout) {
    std::vector<HANDLE> others;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId() || entry.th32ThreadID == GetCurrentThreadId())
            continue;
        if (const HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, entry.th32ThreadID))
            others.push_back(thread);
    }
    CloseHandle(snapshot);
    if (!others.empty() && others.size() <= MAXIMUM_WAIT_OBJECTS)
        WaitForMultipleObjects(static_cast<DWORD>(others.size()), others.data(), TRUE, timeout);
    for (const HANDLE thread : others) CloseHandle(thread);
}

}  // namespace

int main(int argc, char** argv) {
    TestRun run{argc, argv, 1};
    const HANDLE tests = CreateThread(nullptr, 0, &RunTests, &run, 0, nullptr);
    if (!tests) return 3;
    WaitForSingleObject(tests, INFINITE);
    CloseHandle(tests);
    AwaitOtherThreads(10000);
    return run.rc;
}
