// The version resource of Plexaro.dll, as installers and support read it.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PlexaroVersion.h"
#include "support/PlexaroDll.h"

namespace {

// Reads the version block from the DLL's file on disk into m_block, then checks its binary fixed
// part and its texts against the build's version macros. SetUp must fill the block first, since
// each query returns pointers into it; a fatal failure there skips the test body.
class VersionResource : public ::testing::Test {
protected:
    void SetUp() override {
        const std::wstring& dll = PlexaroDll::Get().Path();
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
        ASSERT_GT(size, 0u) << "Plexaro.dll has no version resource";
        m_block.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(dll.c_str(), 0, size, m_block.data()));
    }

    // A text of the StringFileInfo block of the first translation the resource lists.
    std::wstring Text(const wchar_t* name) {
        // Points into m_block after the query, so it is not freed and must not outlive the block.
        struct Translation {
            WORD language;
            WORD codePage;
        }* translations = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(m_block.data(), L"\\VarFileInfo\\Translation",
                            reinterpret_cast<void**>(&translations), &length) ||
            length < sizeof(Translation))
            return L"<no translation>";
        wchar_t path[96] = {};
        // The key is language then code page, four hex digits each: 0x0804 and 0x04b0 give
        // \StringFileInfo\080404b0\FileVersion.
        swprintf(path, 96, L"\\StringFileInfo\\%04x%04x\\%ls", translations[0].language,
                 translations[0].codePage, name);
        wchar_t* text = nullptr;
        // A placeholder comes back instead of a null pointer, so the comparison fails with a
        // readable text.
        if (!VerQueryValueW(m_block.data(), path, reinterpret_cast<void**>(&text), &length) || !text)
            return L"<missing>";
        return text;
    }

    std::vector<unsigned char> m_block;
};

TEST_F(VersionResource, CarriesTheBuildsVersionAndTheProductsNames) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(m_block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // MAKELONG takes the low word first, so the major number lands in the high word: 1.2.3 gives
    // 0x00010002 here and 0x00030000 below.
    const DWORD high = MAKELONG(PLEXARO_VERSION_MINOR, PLEXARO_VERSION_MAJOR);
    const DWORD low = MAKELONG(0, PLEXARO_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    // Joining with an empty wide literal makes a narrow macro text wide at compile time.
    const std::wstring version = L"" PLEXARO_VERSION_TEXT;
    EXPECT_EQ(Text(L"FileVersion"), version);
    EXPECT_EQ(Text(L"ProductVersion"), version);
    EXPECT_EQ(Text(L"ProductName"), L"Plexaro");
    EXPECT_EQ(Text(L"FileDescription"), L"Plexaro 群插件");
    EXPECT_EQ(Text(L"OriginalFilename"), L"Plexaro.dll");
}

}  // namespace
