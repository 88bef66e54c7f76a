// GREET end to end: what the console, a redirected file and the exit status show.
#include <gtest/gtest.h>

#include "bios/bda.hpp"
#include "bios/video.hpp"
#include "memory/memory.hpp"
#include "support/harness.hpp"

namespace pc {
namespace {

using test::run_program;

TEST(Greet, StandsOnALineOfItsOwnWithTheCursorBelow) {
    // As after the shell echoed the command: "C:\>GREET" on row 5, cursor right behind it.
    test::Setup s;
    s.before_run = [](Machine& m) {
        const std::string prompt = "C:\\>GREET";
        for (std::size_t i = 0; i < prompt.size(); ++i)
            m.memory().write8(static_cast<std::uint32_t>(0xB8000 + (5 * 80 + i) * 2),
                              static_cast<std::uint8_t>(prompt[i]));
        m.video().set_cursor(0, 5, static_cast<int>(prompt.size()));
    };
    const auto run = run_program("GREET", s);
    ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
    EXPECT_EQ(run.exit_code(), 0);
    EXPECT_EQ(run.type(), TerminationType::Normal);
    EXPECT_EQ(run.row(5), "C:\\>GREET");
    EXPECT_EQ(run.row(6), "Hello World!");
    EXPECT_EQ(run.row(7), "");
    const TextScreen screen = run.machine->screen();
    EXPECT_EQ(screen.cursor_row, 7);
    EXPECT_EQ(screen.cursor_column, 0);
    EXPECT_EQ(run.console(), "\r\nHello World!\r\n");
}

TEST(Greet, RedirectedFileHoldsExactlyTheGreetingWhateverTheArguments) {
    for (const char* tail : {"", "hello", "/x -y  extra words"}) {
        SCOPED_TRACE(tail);
        test::Setup s;
        s.tail = tail;
        s.config.streams.output = StandardStreams::Output::Capture;
        const auto run = run_program("GREET", s);
        ASSERT_TRUE(run.exited());
        EXPECT_EQ(run.exit_code(), 0);
        EXPECT_EQ(run.standard_output(), "\r\nHello World!\r\n");
        EXPECT_EQ(run.console(), "") << "nothing on the console";
        EXPECT_EQ(run.screen_text(), "");
    }
}

TEST(Greet, LostOutputEndsAtOnceWithStatusOneAndNoMessage) {
    struct Case {
        const char* name;
        StandardStreams::Output output;
        std::optional<std::size_t> limit;
        int status;
        const char* file;
    };
    const Case cases[] = {
        {"closed", StandardStreams::Output::Closed, std::nullopt, 1, ""},
        {"disk full at once", StandardStreams::Output::Capture, 0, 1, ""},
        {"disk full after 10", StandardStreams::Output::Capture, 10, 1, "\r\nHello Wo"},
        {"disk full after 15", StandardStreams::Output::Capture, 15, 1, "\r\nHello World!\r"},
        {"exactly room", StandardStreams::Output::Capture, 16, 0, "\r\nHello World!\r\n"},
        {"NUL", StandardStreams::Output::Nul, std::nullopt, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Setup s;
        s.config.streams.output = c.output;
        s.config.streams.output_limit = c.limit.value_or(StandardStreams::kDefaultOutputLimit);
        const auto run = run_program("GREET", s);
        ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
        EXPECT_EQ(run.exit_code(), c.status);
        EXPECT_EQ(run.console(), "");
        EXPECT_EQ(run.screen_text(), "");
        if (c.output == StandardStreams::Output::Capture) {
            EXPECT_EQ(run.standard_output(), c.file);
        }
        EXPECT_LT(run.machine->instructions(), 300u) << "ends at once";
    }
}

TEST(Greet, FileIsAsSmallAsItsLayoutAllows) {
    const auto bytes = test::read_bytes(test::program_path("GREET"));
    // A 32-byte header with its one relocation, 32 bytes of code, the 16-byte greeting; the
    // 128-byte stack is not in the file.
    EXPECT_EQ(bytes.size(), 80u);
    EXPECT_EQ(bytes[0x0A] | (bytes[0x0B] << 8), 8) << "minimum allocation covers the stack";
    EXPECT_EQ(std::string(bytes.begin() + 64, bytes.end()), "\r\nHello World!\r\n");
}

}  // namespace
}  // namespace pc
