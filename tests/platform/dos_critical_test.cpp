// Critical-error handlers that leave INT 24h in each of the ways a program can
// (tests/fixtures/critback.asm writes to PRN 100 times): back to DOS with an answer, calling a
// function DOS allows on the way; straight back to the program, DOS's frame taken off the stack,
// which leaves DOS in its critical-error state until the next call above 0Ch ends it; and
// breaking DOS's rule with a call above 0Ch from inside the handler.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/harness.hpp"

namespace pc {
namespace {

std::size_t lines_with(const std::vector<std::string>& lines, std::string_view text) {
    std::size_t n = 0;
    for (const auto& line : lines) n += line.find(text) != std::string::npos;
    return n;
}

constexpr std::string_view kToProgram = "the INT 24h handler is taken as returned to the program";
constexpr std::string_view kInsideHandler = "called inside a critical-error handler";

TEST(DosCriticalError, HandlersLeaveInt24hAsProgramsDo) {
    struct Case {
        const char* name;
        const char* tail;
        PrinterState printer;
        std::string console;
        std::size_t answered;  // INT 24h answered to DOS
        std::size_t to_program;  // calls that found the handler gone back to the program
        std::size_t paper;
    };
    const std::string bangs(100, '!');
    const Case cases[] = {
        {"the printer ready: no critical error", "", PrinterState::Ready, "asked 0, failed 0, error mode 0\r\n", 0, 0,
         100},
        // Over and over, far more often than DOS calls may nest: each escape's waiting call is
        // given up at the next call above 0Ch (the next write, then 34h), which DOS, its
        // critical-error state over, serves as any other: the next error is asked about again.
        {"back to the program each time", "p", PrinterState::Offline, "asked 100, failed 100, error mode 0\r\n", 0, 100,
         0},
        {"back to DOS with Fail, 02h called inside", "d", PrinterState::Offline,
         bangs + "asked 100, failed 100, error mode 0\r\n", 100, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Setup s;
        s.tail = c.tail;
        s.config.trace = true;
        s.before_run = [&](Machine& m) { m.set_printer_state(c.printer); };
        // Once the program's next call above 0Ch is over, no DOS call is left waiting.
        std::optional<std::size_t> live_after_34h;
        s.probes.emplace_back("after_34h", [&](Machine& m) { live_after_34h = m.live_services(); });
        const auto run = test::run_fixture("CRITBACK.COM", s);
        ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
        EXPECT_EQ(run.exit_code(), 0);
        EXPECT_EQ(run.console(), c.console);
        EXPECT_EQ(run.paper(), std::string(c.paper, 'x'));
        const auto trace = run.trace_lines();
        EXPECT_EQ(lines_with(trace, "INT 24h AH="), c.answered);
        EXPECT_EQ(lines_with(trace, kToProgram), c.to_program);
        EXPECT_EQ(lines_with(trace, kInsideHandler), 0u);
        if (c.to_program == 0) {
            EXPECT_EQ(lines_with(trace, "-> AL=03 Fail"), c.answered);
        }
        EXPECT_EQ(live_after_34h, std::optional<std::size_t>(0));
    }
}

// A handler that calls a function above 0Ch has ended DOS's critical-error state, as MS-DOS's
// does; answering DOS after that is a fault, told as one, not a resumption of something else.
TEST(DosCriticalError, AnAnswerAfterACallAbove0ChIsAFault) {
    test::Setup s;
    s.tail = "b";
    s.config.trace = true;
    s.before_run = [](Machine& m) { m.set_printer_state(PrinterState::Offline); };
    const auto run = test::run_fixture("CRITBACK.COM", s);
    ASSERT_EQ(run.outcome.verdict, Outcome::Verdict::Fault) << test::describe(run.outcome);
    EXPECT_NE(run.outcome.message.find("resume point after INT 24h was reached with no service waiting there"),
              std::string::npos)
        << run.outcome.message;
    EXPECT_NE(run.outcome.message.find("handler answered DOS after calling DOS function 19h"), std::string::npos)
        << run.outcome.message;
    EXPECT_EQ(lines_with(run.trace_lines(), kToProgram), 1u);
}

}  // namespace
}  // namespace pc
