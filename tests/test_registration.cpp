// Registration as an installer does it (regsvr32), and creation by the ProgID afterwards.
#include <windows.h>
#include <olectl.h>

#include <string>

#include <gtest/gtest.h>

#include "framework/Bstr.h"
#include "support/PlexaroDll.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr wchar_t kClsidKey[] = L"CLSID\\{EEA00E15-2C7A-4A5A-97EB-837F8363E1DA}";

std::wstring ReadValue(const std::wstring& path, const wchar_t* name) {
    wchar_t value[MAX_PATH * 2] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return L"<missing>";
    return value;
}

void RemoveEntries() {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, L"ZEBC.PlexaroModule");
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kClsidKey);
}

DWORD RunRegsvr32(const std::wstring& dll) {
    std::wstring command = L"regsvr32.exe /s \"" + dll + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return static_cast<DWORD>(-1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

class Registration : public ::testing::Test {
protected:
    void SetUp() override { RemoveEntries(); }
    void TearDown() override { RemoveEntries(); }
};

TEST_F(Registration, Regsvr32WritesTheProgIdAndTheInprocServer) {
    const std::wstring dll = PlexaroDll::Get().Path();
    ASSERT_EQ(RunRegsvr32(dll), 0u);

    EXPECT_EQ(ReadValue(L"ZEBC.PlexaroModule\\CLSID", nullptr), L"{EEA00E15-2C7A-4A5A-97EB-837F8363E1DA}");
    EXPECT_EQ(ReadValue(std::wstring(kClsidKey) + L"\\ProgID", nullptr), L"ZEBC.PlexaroModule");
    EXPECT_EQ(lstrcmpiW(ReadValue(std::wstring(kClsidKey) + L"\\InprocServer32", nullptr).c_str(), dll.c_str()), 0);
    EXPECT_EQ(ReadValue(std::wstring(kClsidKey) + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");

    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(L"ZEBC.PlexaroModule", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_PlexaroModule);
    ComPtr<IZEBCModule> module;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZEBCModule,
                               reinterpret_cast<void**>(module.GetAddressOf())),
              S_OK);
    fw::Bstr id;
    ASSERT_EQ(module->GetIdentifier(id.Out()), S_OK);
    EXPECT_EQ(id.view(), L"Morvane.ZEB.Plexaro");
}

// An installer must learn that the entries could not be written. A volatile key takes no
// lasting sub-keys, so with the classes root pointed at one every write fails.
TEST_F(Registration, ARegistryThatRefusesWritesIsReportedAsAFailure) {
    HKEY volatileKey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\PlexaroVolatileTest", 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &volatileKey, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, volatileKey), ERROR_SUCCESS);
    const HRESULT hr = PlexaroDll::Get().RegisterServer();
    RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    RegCloseKey(volatileKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\PlexaroVolatileTest");
    EXPECT_EQ(hr, SELFREG_E_CLASS);
}

}  // namespace
