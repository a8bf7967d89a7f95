/*
 * Times work with the performance counter and prints tab-separated lines on stdout. Best keeps the
 * minimum of its runs, because interruptions can only lengthen a timing; callers put its results
 * into a Row, which Print turns into a ratio and a verdict.
 */
#include "support/BenchTable.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace bench {

double NowMs() {
    static const double perMs = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / perMs;
}

double Best(int runs, const std::function<void()>& work, const std::function<void()>& setup) {
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        if (setup) setup();
        const double start = NowMs();
        work();
        best = std::min(best, NowMs() - start);
    }
    // With runs at 0 or below nothing is timed and the largest double comes back.
    return best;
}

void Print(const Row& row) {
    // A bare time of 0 gives ratio 0, which meets any goal from 0 up. 13 ms against 10 ms gives
    // 1.30; the verdict compares the unrounded ratio.
    const double ratio = row.bare > 0 ? row.module / row.bare : 0;
    std::printf("ROW\t%s\t%s\t%.1f\t%.1f\t%.2f\t%.2f\t%s\n", row.name.c_str(), row.size.c_str(), row.module,
                row.bare, ratio, row.goal, ratio <= row.goal ? "met" : "MISSED");
    std::fflush(stdout);
}

void Note(const std::string& text) {
    std::printf("NOTE\t%s\n", text.c_str());
    std::fflush(stdout);
}

}  // namespace bench
