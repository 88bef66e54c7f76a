// What the terminal front end writes as plain text (line mode, the final screen) and how it paces
// the virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "launch/options.hpp"
#include "launch/session.hpp"
#include "session/pacing.hpp"
#include "terminal/terminal_text.hpp"

namespace pc::frontend {
namespace {

TextScreen blank_screen() {
    TextScreen s;
    s.chars.fill(0x20);
    s.attrs.fill(0x07);
    return s;
}

void put(TextScreen& s, int row, int column, const std::string& text, std::uint8_t attribute) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto cell = static_cast<std::size_t>(row * TextScreen::kColumns + column) + i;
        s.chars[cell] = static_cast<std::uint8_t>(text[i]);
        s.attrs[cell] = attribute;
    }
}

// Escape strings that show what they stand for.
TerminalColours fake_colours(int count) {
    TerminalColours c;
    c.colours = count;
    for (int n = 0; n < std::min(count, 16); ++n) {
        c.foreground[static_cast<std::size_t>(n)] = "<f" + std::to_string(n) + ">";
        c.background[static_cast<std::size_t>(n)] = "<b" + std::to_string(n) + ">";
    }
    c.bold = "<bold>";
    c.reverse = "<rev>";
    c.reset = "<0>";
    return c;
}

TEST(FinalScreen, RowsWithTheirColours) {
    struct Case {
        const char* what;
        int colours;
        std::vector<std::tuple<int, int, std::string, std::uint8_t>> cells;
        std::string text;
    };
    const std::vector<Case> cases{
        {"a blank screen prints nothing", 256, {}, ""},
        {"plain text in the terminal's colours, down to the last row used",
         256,
         {{1, 0, "Hello", 0x07}},
         "\r\nHello\r\n"},
        {"white on blue", 256, {{0, 2, "Hi", 0x1F}}, "  <f15><b4>Hi<0>\r\n"},
        {"colours change within a row", 16, {{0, 0, "a", 0x0C}, {0, 1, "b", 0x07}}, "<f9>a<0>b\r\n"},
        {"the blink bit is a bright background with 16 colours", 16, {{0, 0, "x", 0x9E}}, "<f11><b12>x<0>\r\n"},
        {"with 8 colours it is ignored and bright is bold", 8, {{0, 0, "x", 0x9E}}, "<f3><bold><b4>x<0>\r\n"},
        {"without colours a background is reverse video", 0, {{0, 0, "x", 0x70}}, "<rev>x<0>\r\n"},
        {"a coloured blank cell still shows", 16, {{2, 0, " ", 0x40}}, "\r\n\r\n<f0><b1> <0>\r\n"},
        {"CP437 as UTF-8", 256, {{0, 0, "\xC9\xCD\xBB", 0x07}}, "╔═╗\r\n"},
    };
    for (const Case& c : cases) {
        TextScreen s = blank_screen();
        for (const auto& [row, column, text, attribute] : c.cells) put(s, row, column, text, attribute);
        EXPECT_EQ(screen_for_terminal(s, fake_colours(c.colours)), c.text) << c.what;
    }
}

TEST(LineMode, ConsoleBytesForTheTerminal) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string terminal;
        int rows_down;
    };
    const std::vector<Case> cases{
        {"a line as DOS writes it", "\r\nHello World!\r\n", "\r\nHello World!\r\n", 2},
        {"the PC's pictures for control codes", std::string("\x01\x03\x09", 3), "☺♥○", 0},
        {"CP437 letters and lines", "\x82\xB3", "é│", 0},
        {"BEL rings the terminal's bell", "\x07", "\a", 0},
        {"backspace stops at the left edge", "\b\bab\b", "ab\b", 0},
        {"line feed alone keeps the column, as on the PC", "ab\ncd", "ab\ncd", 1},
        {"a full line goes on at the start of the next", std::string(81, 'x'), std::string(80, 'x') + "\r\nx", 1},
    };
    for (const Case& c : cases) {
        LineView view;
        const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(view.translate(bytes), c.terminal) << c.what;
        EXPECT_EQ(view.rows_down(), c.rows_down) << c.what;
    }
}

// Whether the line-mode model of the screen agrees with the machine's own screen at the end of a
// real program's run: it must for a program that only writes its output through DOS.
bool line_mode_shows_all(const char* program, const char* scenario) {
    Options options;
    options.program = std::string(PROGRAM_DIR) + "/" + program;
    const std::string script = ::testing::TempDir() + "/line_mode_" + program + ".txt";
    {
        std::FILE* f = std::fopen(script.c_str(), "w");
        std::fputs(scenario, f);
        std::fclose(f);
    }
    options.script_file = script;
    NoMessages messages;
    Session session(options, messages);
    MemorySink console;
    session.machine->console().attach(console);
    session.machine->run_to_end(50'000'000);
    LineView view;
    view.translate(console.bytes());
    return view.screen_matches(session.machine->screen());
}

TEST(LineMode, KnowsWhenTheStreamShowsTheScreen) {
    EXPECT_TRUE(line_mode_shows_all("GREET.EXE", ""));
    EXPECT_TRUE(line_mode_shows_all("STOPWARD.EXE", "key a b, ctrl-c\nafter 2 ticks: key Esc\n"));
    EXPECT_FALSE(line_mode_shows_all("MOUSEPOS.EXE", "mouse press left right\n"));  // it draws with INT 10h
}

TEST(Pacing, FollowsTheWallClockAtThePcRate) {
    using namespace std::chrono_literals;
    const auto t0 = Pacer::Clock::now();
    Pacer pacer(16384, 1000, t0);
    EXPECT_NEAR(pacer.instructions_per_second(), 298295.6, 0.1);
    EXPECT_EQ(pacer.allowed(1000, t0), 1000u);
    EXPECT_NEAR(static_cast<double>(pacer.allowed(1000, t0 + 100ms)), 1000 + 29829.6, 1.0);
    // A machine that has run what the clock allows waits for about one slice.
    const auto at = pacer.allowed(1000, t0 + 100ms);
    EXPECT_NEAR(static_cast<double>(pacer.wait(at, t0 + 100ms).count()), 1000.0 / Pacer::kSlicesPerSecond, 1.0);
    EXPECT_EQ(pacer.wait(1000, t0 + 1s).count(), 0);  // behind: no waiting
}

TEST(Pacing, DropsTimeTheHostMissed) {
    using namespace std::chrono_literals;
    const auto t0 = Pacer::Clock::now();
    Pacer pacer(16384, 0, t0);
    const auto lag = static_cast<std::uint64_t>(Pacer::kMaxLagSeconds * pacer.instructions_per_second());
    EXPECT_EQ(pacer.allowed(5000, t0 + 30s), 5000 + lag);
    // From there on it counts from the new start.
    EXPECT_NEAR(static_cast<double>(pacer.allowed(5000 + lag, t0 + 30s + 200ms)),
                5000.0 + static_cast<double>(lag) + 0.2 * pacer.instructions_per_second(), 1.0);
}

TEST(Pacing, SlicesNeverEndOnATick) {
    struct Case {
        std::uint64_t count;
        std::uint64_t allowed;
        std::uint64_t end;
    };
    const std::vector<Case> cases{
        {0, 5000, 5000},       {0, 16384, 16383},
        {16383, 16384, 16385},  // one short of the tick: a step past it instead
        {100, 100, 101},  // always at least one instruction
        {16384, 16384, 16385}, {20000, 32768, 32767},
    };
    const Pacer pacer(16384, 0, Pacer::Clock::now());
    for (const Case& c : cases) EXPECT_EQ(pacer.slice_end(c.count, c.allowed), c.end) << c.count << " to " << c.allowed;
}

}  // namespace
}  // namespace pc::frontend
