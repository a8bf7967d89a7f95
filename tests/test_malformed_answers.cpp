// Malformed answers by the thousand, through Plexaro.dll with a window of every kind up: every
// shape the generator makes goes through the site's OnDataReceived. Nothing crashes, the host's
// event call only ever gets S_OK or the sink's report of a failure it stopped (DISP_E_EXCEPTION),
// a well-formed answer is handled, a text the host refuses ends its answer, the windows stay up,
// and at the end every reference-host object is released and the DLL could unload.
// The million-answer run of the same kind is scripts/soak.
#include <windows.h>

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "refhost/ComObject.h"
#include "soak/AnswerGenerator.h"
#include "soak/SoakHost.h"
#include "support/PlexaroDll.h"

namespace {

constexpr std::uint64_t kSeed = 20240506;
constexpr std::uint64_t kAnswers = 3000;

TEST(AnswerGenerator, MakesTheSameAnswerAgainAndEveryKindAndShapeWithinAShortRun) {
    const soak::AnswerGenerator generator(kSeed);
    EXPECT_EQ(generator.Make(17).text, soak::AnswerGenerator(kSeed).Make(17).text);
    EXPECT_NE(generator.Make(17).text, soak::AnswerGenerator(kSeed + 1).Make(17).text);
    std::set<std::string> kinds, shapes;
    bool mebibyte = false;
    for (std::uint64_t n = 0; n < kAnswers; ++n) {
        const soak::GeneratedAnswer answer = generator.Make(n);
        kinds.insert(answer.kind);
        shapes.insert(answer.shape);
        mebibyte = mebibyte || answer.text.size() > (1u << 20);
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"GetUserRole", "1001", "1002", "1003", "2001", "2003", "other", "refused"}));
    EXPECT_EQ(shapes, (std::set<std::string>{"well-formed", "missing key", "wrong kind", "empty value",
                                             "very long text", "non-ASCII", "lone surrogate", "thousands of items",
                                             "no items", "deep nesting", "duplicate key", "32-bit limits",
                                             "key spelling", "refused text"}));
    EXPECT_TRUE(mebibyte);
}

TEST(MalformedAnswers, NothingCrashesOrEscapesTheWindowsStayAndNothingIsLeftBehind) {
    ASSERT_EQ(refhost::LiveObjects(), 0);
    const soak::AnswerGenerator generator(kSeed);
    std::map<std::string, int> wrong;  // shape: answers the host saw something unexpected for
    {
        soak::SoakHost soakHost;
        const std::map<std::wstring, int> everyKind = soakHost.WindowsUp();
        for (std::uint64_t n = 0; n < kAnswers; ++n) {
            const soak::GeneratedAnswer answer = generator.Make(n);
            const HRESULT hr = soakHost.Feed(answer.text);
            // "other" answers carry odd codes, some of which lead to a handler that misses its keys.
            const bool wellFormed = answer.shape == "well-formed" && answer.kind != "other";
            const bool expected = wellFormed                 ? hr == S_OK
                                  : answer.kind == "refused" ? hr == DISP_E_EXCEPTION
                                                             : hr == S_OK || hr == DISP_E_EXCEPTION;
            if (!expected) ++wrong[answer.kind + "/" + answer.shape + " #" + std::to_string(n)];
            if (n % 500 == 499) soakHost.Refresh();
        }
        EXPECT_EQ(soakHost.tally().escapes, 0u) << soakHost.tally().firstEscape;
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " answers, the first " << wrong.begin()->first;
        EXPECT_EQ(soakHost.WindowsUp(), everyKind);
        soakHost.Finish();
    }
    EXPECT_EQ(refhost::LiveObjects(), 0) << refhost::LiveObjectSummary();
    EXPECT_EQ(PlexaroDll::Get().CanUnloadNow(), S_OK);
}

}  // namespace
