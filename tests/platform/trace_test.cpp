// The trace as its file and a watcher of a long run see it: every line sent as it is made, a
// repeat folded into the line before it, only the latest lines kept when asked, every change
// counted, and nothing made while it is off.
#include <gtest/gtest.h>

#include <string>

#include "trace/trace.hpp"

namespace {

TEST(Trace, SendsEachLineAsItIsMadeAndFoldsRepeats) {
    pc::Trace trace;
    pc::MemorySink sink;
    trace.set_sink(&sink);
    trace.enable(true);
    trace.add(1, "call a");
    trace.add(2, "call a");
    trace.add(3, "call a");
    EXPECT_EQ(sink.text(), "") << "held back while it may repeat";
    trace.log(4, "call {}", 'b');
    EXPECT_EQ(sink.text(), "         1 call a  (and 2 more times)\n");
    trace.flush();
    EXPECT_EQ(sink.text(), "         1 call a  (and 2 more times)\n         4 call b\n");
}

TEST(Trace, KeepsOnlyTheLatestLinesWhenAskedAndCountsEveryChange) {
    pc::Trace trace;
    trace.enable(true);
    trace.keep_last(3);
    for (int i = 0; i < 100; ++i) trace.add(static_cast<std::uint64_t>(i), "call " + std::to_string(i));
    trace.add(100, "call 99");  // a repeat: folded into the line before
    trace.note(101, "answer");
    EXPECT_EQ(trace.changes(), 102u);
    const auto last = trace.last_lines(2);
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0], "        99 call 99  (and 1 more times)");
    EXPECT_EQ(last[1], "       101 note: answer");
    EXPECT_EQ(trace.last_lines(50).size(), 4u) << "three kept and the one still counting";
}

TEST(Trace, MakesNothingWhileOffButKeepsTheFirstNotes) {
    pc::Trace trace;
    pc::MemorySink sink;
    trace.set_sink(&sink);
    trace.keep_last(10);
    for (int i = 0; i < 200; ++i) {
        trace.log(1, "INT 17h AH={:02X}", i);
        trace.log_note(1, "note {}", i);
    }
    trace.flush();
    EXPECT_EQ(sink.text(), "");
    EXPECT_TRUE(trace.last_lines(10).empty());
    EXPECT_EQ(trace.notes().size(), pc::Trace::kKeptNotes);
    EXPECT_EQ(trace.notes_made(), 200u);
}

}  // namespace
