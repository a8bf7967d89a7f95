// Registration as an installer does it (regsvr32): for the machine, for the signed-in user only,
// and removed again; each followed by creating the module by its ProgID as a host does.
#include <windows.h>
#include <olectl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demohost/ModuleLoader.h"
#include "framework/Bstr.h"
#include "support/PlexaroDll.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr wchar_t kProgId[] = L"ZEBC.PlexaroModule";
constexpr wchar_t kClsid[] = L"{EEA00E15-2C7A-4A5A-97EB-837F8363E1DA}";
const std::wstring kClsidKey = std::wstring(L"CLSID\\") + kClsid;

// Both scopes' classes and, on a 64-bit system, both registry views of each.
struct Classes {
    const wchar_t* name;
    HKEY root;
    REGSAM view;
};
const Classes kAllClasses[] = {
    {L"machine, 64-bit view", HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
    {L"machine, 32-bit view", HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
    {L"user, 64-bit view", HKEY_CURRENT_USER, KEY_WOW64_64KEY},
    {L"user, 32-bit view", HKEY_CURRENT_USER, KEY_WOW64_32KEY},
};
// The view this test program's own registry calls see.
constexpr REGSAM kOwnView = sizeof(void*) == 8 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
constexpr REGSAM kOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

// The value under root\Software\Classes\path in a view, or "<missing>".
std::wstring ReadValue(HKEY root, REGSAM view, const std::wstring& path, const wchar_t* name = nullptr) {
    wchar_t value[MAX_PATH * 2] = {};
    DWORD size = sizeof value;
    HKEY key = nullptr;
    const std::wstring full = L"Software\\Classes\\" + path;
    if (RegOpenKeyExW(root, full.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return L"<missing>";
    const LSTATUS rc = RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value, &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? value : L"<missing>";
}

bool KeyExists(HKEY root, REGSAM view, const std::wstring& path) {
    HKEY key = nullptr;
    const std::wstring full = L"Software\\Classes\\" + path;
    if (RegOpenKeyExW(root, full.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Every key of ours that is still there, named with its scope and view.
std::vector<std::wstring> OurKeysLeft() {
    std::vector<std::wstring> left;
    for (const Classes& classes : kAllClasses) {
        for (const std::wstring& key : {std::wstring(kProgId), kClsidKey}) {
            if (KeyExists(classes.root, classes.view, key))
                left.push_back(std::wstring(classes.name) + L": " + key);
        }
    }
    return left;
}

// RegDeleteTree would open the sub-keys in this program's own view: every level names the view.
void DeleteTreeIn(HKEY parent, const std::wstring& name, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS) return;
    for (;;) {
        wchar_t child[256] = {};
        DWORD length = 256;
        if (RegEnumKeyExW(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const DWORD before = length;
        DeleteTreeIn(key, child, view);
        wchar_t again[256] = {};
        length = 256;
        // A child that could not be removed would be found again for ever.
        if (RegEnumKeyExW(key, 0, again, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
            length == before && std::wstring(again) == child)
            break;
    }
    RegCloseKey(key);
    RegDeleteKeyExW(parent, name.c_str(), view, 0);
}

void DeleteTree(HKEY root, REGSAM view, const std::wstring& path) {
    DeleteTreeIn(root, L"Software\\Classes\\" + path, view);
}

void RemoveEverything() {
    for (const Classes& classes : kAllClasses) {
        DeleteTree(classes.root, classes.view, kProgId);
        DeleteTree(classes.root, classes.view, kClsidKey);
    }
}

void WriteValue(HKEY root, REGSAM view, const std::wstring& path, const wchar_t* name,
                const std::wstring& value) {
    HKEY key = nullptr;
    const std::wstring full = L"Software\\Classes\\" + path;
    ASSERT_EQ(RegCreateKeyExW(root, full.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// regsvr32 /s with the given switches, as an installer runs it; its exit code.
DWORD RunRegsvr32(const std::wstring& switches) {
    std::wstring command = L"regsvr32.exe /s " + switches + L" \"" + PlexaroDll::Get().Path() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return static_cast<DWORD>(-1);
    // regsvr32 ends by itself; the test's own time-out bounds a hang.
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

// The module's identifier, created by the ProgID as a host does; the failure's code otherwise.
std::wstring CreateByProgId() {
    demohost::ModuleLoader loader;
    ComPtr<IZEBCModule> module;
    const HRESULT hr = loader.Create(kProgId, module);
    if (FAILED(hr)) {
        wchar_t text[16] = {};
        swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
        return text;
    }
    fw::Bstr id;
    module->GetIdentifier(id.Out());
    return id.str();
}

// The entries registration writes, under root's classes in this program's own view.
void ExpectOurEntries(HKEY root) {
    EXPECT_EQ(ReadValue(root, kOwnView, kProgId), kProgId);
    EXPECT_EQ(ReadValue(root, kOwnView, std::wstring(kProgId) + L"\\CLSID"), kClsid);
    EXPECT_EQ(ReadValue(root, kOwnView, kClsidKey), kProgId);
    EXPECT_EQ(ReadValue(root, kOwnView, kClsidKey + L"\\ProgID"), kProgId);
    EXPECT_EQ(lstrcmpiW(ReadValue(root, kOwnView, kClsidKey + L"\\InprocServer32").c_str(),
                        PlexaroDll::Get().Path().c_str()),
              0);
    EXPECT_EQ(ReadValue(root, kOwnView, kClsidKey + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
}

class Registration : public ::testing::Test {
protected:
    void SetUp() override { RemoveEverything(); }
    void TearDown() override { RemoveEverything(); }
};

TEST_F(Registration, Regsvr32WritesTheProgIdAndTheInprocServer) {
    ASSERT_EQ(RunRegsvr32(L""), 0u);

    ExpectOurEntries(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kOwnView, kProgId));

    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(kProgId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_PlexaroModule);
    ComPtr<IZEBCModule> module;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZEBCModule,
                               reinterpret_cast<void**>(module.GetAddressOf())),
              S_OK);
    fw::Bstr id;
    ASSERT_EQ(module->GetIdentifier(id.Out()), S_OK);
    EXPECT_EQ(id.view(), L"Morvane.ZEB.Plexaro");
}

TEST_F(Registration, UnregistrationLeavesNothingOfOursAndTheProgIdNoLongerCreates) {
    ASSERT_EQ(RunRegsvr32(L""), 0u);
    ASSERT_EQ(CreateByProgId(), L"Morvane.ZEB.Plexaro");

    EXPECT_EQ(RunRegsvr32(L"/u"), 0u);
    EXPECT_EQ(OurKeysLeft(), std::vector<std::wstring>{});
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(kProgId, &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CreateByProgId(), L"0x800401F3");  // CO_E_CLASSSTRING
    // Removing what is not there is no failure: an uninstaller may run twice.
    EXPECT_EQ(RunRegsvr32(L"/u"), 0u);
}

TEST_F(Registration, UnregistrationRemovesOnlyWhatRegistrationWrote) {
    ASSERT_EQ(RunRegsvr32(L""), 0u);
    WriteValue(HKEY_LOCAL_MACHINE, kOwnView, kClsidKey, L"AppID", L"{00000000-0000-0000-0000-000000000001}");
    WriteValue(HKEY_LOCAL_MACHINE, kOwnView, kClsidKey + L"\\Implemented Categories", L"Note", L"an admin's");

    EXPECT_EQ(RunRegsvr32(L"/u"), 0u);
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kOwnView, kClsidKey, L"AppID"),
              L"{00000000-0000-0000-0000-000000000001}");
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kOwnView, kClsidKey + L"\\Implemented Categories", L"Note"),
              L"an admin's");
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kOwnView, kClsidKey), L"<missing>");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kOwnView, kClsidKey + L"\\InprocServer32"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kOwnView, kClsidKey + L"\\ProgID"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kOwnView, kProgId));
}

// The ProgID key is shared by 32-bit and 64-bit code, the CLSID keys are not: removing one
// bitness's registration keeps the ProgID that the other one still needs.
TEST_F(Registration, TheProgIdStaysWhileTheOtherBitnessIsStillRegistered) {
    ASSERT_EQ(RunRegsvr32(L""), 0u);
    WriteValue(HKEY_LOCAL_MACHINE, kOtherView, kClsidKey + L"\\InprocServer32", nullptr,
               L"C:\\other\\Plexaro.dll");

    EXPECT_EQ(RunRegsvr32(L"/u"), 0u);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kOwnView, kClsidKey));
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kOwnView, std::wstring(kProgId) + L"\\CLSID"), kClsid);

    DeleteTree(HKEY_LOCAL_MACHINE, kOtherView, kClsidKey);
    EXPECT_EQ(RunRegsvr32(L"/u"), 0u);
    EXPECT_EQ(OurKeysLeft(), std::vector<std::wstring>{});
}

TEST_F(Registration, PerUserRegistrationWritesOnlyTheUsersClassesAndIsRemovedAgain) {
    ASSERT_EQ(RunRegsvr32(L"/n /i:user"), 0u);

    ExpectOurEntries(HKEY_CURRENT_USER);
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, view, kProgId));
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, view, kClsidKey));
    }
    EXPECT_EQ(CreateByProgId(), L"Morvane.ZEB.Plexaro");

    EXPECT_EQ(RunRegsvr32(L"/u /n /i:user"), 0u);
    EXPECT_EQ(OurKeysLeft(), std::vector<std::wstring>{});
    EXPECT_EQ(CreateByProgId(), L"0x800401F3");  // CO_E_CLASSSTRING
}

// An installer must learn that the entries could not be written. A volatile key takes no
// lasting sub-keys, so with the machine's root pointed at one every write fails.
TEST_F(Registration, ARegistryThatRefusesWritesIsReportedAsAFailure) {
    HKEY volatileKey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\PlexaroVolatileTest", 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &volatileKey, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, volatileKey), ERROR_SUCCESS);
    const HRESULT hr = PlexaroDll::Get().RegisterServer();
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegCloseKey(volatileKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\PlexaroVolatileTest");
    EXPECT_EQ(hr, SELFREG_E_CLASS);
}

}  // namespace
