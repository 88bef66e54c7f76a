// The trace as a watcher of a long run sees it: only the latest lines kept, repeats folded,
// every change counted.
#include <gtest/gtest.h>

#include <string>

#include "machine/trace.hpp"

namespace {

TEST(Trace, KeepsOnlyTheLatestLinesWhenAskedAndCountsEveryChange) {
    pc::Trace trace;
    trace.enable(true);
    trace.keep_last(3);
    for (int i = 0; i < 100; ++i) trace.add(static_cast<std::uint64_t>(i), "call " + std::to_string(i));
    trace.add(100, "call 99");  // a repeat: folded into the line before
    trace.note(101, "answer");
    EXPECT_EQ(trace.changes(), 102u);
    EXPECT_LE(trace.lines().size(), 6u);
    const auto last = trace.last_lines(2);
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0], "        99 call 99  (and 1 more times)");
    EXPECT_EQ(last[1], "       101 note: answer");
    EXPECT_EQ(trace.last_lines(50).size(), trace.lines().size());
}

TEST(Trace, KeepsEverythingByDefault) {
    pc::Trace trace;
    trace.enable(true);
    for (int i = 0; i < 1000; ++i) trace.add(static_cast<std::uint64_t>(i), "call " + std::to_string(i));
    EXPECT_EQ(trace.lines().size(), 1000u);
    EXPECT_EQ(trace.lines().front(), "         0 call 0");
}

}  // namespace
