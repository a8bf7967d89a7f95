// What every benchmark program shares: a clock, a "best of n runs" measurement, and the row
// format scripts/bench collects into one table.
//
// A row compares the module doing some work with the bare controls (and the bare host calls)
// doing the same work in the same process, run by run:
//
//     bench::Row row{"BuildOrgTree, full", "50,000 users", 1.3};
//     row.module = bench::Best(5, [&] { /* the module's way */ });
//     row.bare = bench::Best(5, [&] { /* bare control + bare host calls */ });
//     bench::Print(row);
#pragma once

#include <functional>
#include <string>

namespace bench {

// Milliseconds since an arbitrary start (QueryPerformanceCounter).
double NowMs();

// The shortest of runs timings of work, in milliseconds; setup (not timed) runs before each.
double Best(int runs, const std::function<void()>& work, const std::function<void()>& setup = {});

struct Row {
    std::string name;     // the case
    std::string size;     // its size, as a reader says it ("5,000 rows")
    double goal;          // the largest ratio module / bare that meets the goal
    double module = 0;    // ms
    double bare = 0;      // ms
};

// Writes one tab-separated line "ROW name size module bare ratio goal verdict" to stdout.
void Print(const Row& row);
// Writes a note line that scripts/bench shows under the table ("NOTE text").
void Note(const std::string& text);

}  // namespace bench
