// What the full screen shows in a terminal of any size: where the PC's screen, the status line
// and the paper panel go, the viewport that follows the cursor or the pointer, the status line's
// items, and the paper as the panel shows it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "debug/disassembler.hpp"
#include "machine/interface.hpp"
#include "terminal/debugger_panel.hpp"
#include "terminal/paper_panel.hpp"
#include "terminal/terminal_input.hpp"
#include "terminal/terminal_layout.hpp"
#include "terminal/terminal_status.hpp"

// curses last, for its key numbers only: its macros must not meet the project's headers.
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace pc::frontend {
namespace {

struct LayoutCase {
    int columns, rows;
    bool paper;  // the paper panel wants to be shown
    Rect pc;
    bool clipped;
    std::optional<Rect> line;
    std::optional<Rect> panel;
};

TEST(TerminalLayout, EverySizeHasAPlace) {
    const std::optional<Rect> none;
    const std::vector<LayoutCase> cases{
        // The PC's screen whole, with the status line where a row is spare.
        {80, 25, false, {0, 0, 25, 80}, false, none, none},
        {80, 26, false, {0, 0, 25, 80}, false, Rect{25, 0, 1, 80}, none},
        {120, 40, false, {0, 0, 25, 80}, false, Rect{25, 0, 1, 80}, none},
        // Smaller: a viewport, and a line that says which part is shown.
        {80, 24, false, {0, 0, 23, 80}, true, Rect{23, 0, 1, 80}, none},
        {60, 20, false, {0, 0, 19, 60}, true, Rect{19, 0, 1, 60}, none},
        {60, 30, false, {0, 0, 25, 60}, true, Rect{25, 0, 1, 60}, none},
        {79, 25, false, {0, 0, 24, 79}, true, Rect{24, 0, 1, 79}, none},
        {20, 5, false, {0, 0, 5, 20}, true, none, none},  // too few rows to give one away
        {1, 1, false, {0, 0, 1, 1}, true, none, none},
        {0, 0, false, {0, 0, 1, 1}, true, none, none},
        // The paper beside where the columns are, else below where the rows are, else nowhere.
        {120, 40, true, {0, 0, 25, 80}, false, Rect{25, 0, 1, 80}, Rect{0, 81, 40, 39}},
        {80, 30, true, {0, 0, 25, 80}, false, Rect{25, 0, 1, 80}, Rect{26, 0, 4, 80}},
        {100, 30, true, {0, 0, 25, 80}, false, Rect{25, 0, 1, 80}, Rect{26, 0, 4, 80}},
        {80, 28, true, {0, 0, 25, 80}, false, Rect{25, 0, 1, 80}, none},
        {80, 25, true, {0, 0, 25, 80}, false, none, none},
        {120, 20, true, {0, 0, 19, 80}, true, Rect{19, 0, 1, 80}, Rect{0, 81, 20, 39}},
        {60, 40, true, {0, 0, 25, 60}, true, Rect{25, 0, 1, 60}, Rect{26, 0, 14, 60}},
    };
    for (const LayoutCase& c : cases) {
        const std::string size = std::to_string(c.columns) + "x" + std::to_string(c.rows) + (c.paper ? " paper" : "");
        std::vector<PanelWish> wishes;
        if (c.paper) wishes.push_back({24, 3});
        const Layout l = lay_out(c.rows, c.columns, wishes);
        EXPECT_EQ(l.pc, c.pc) << size;
        EXPECT_EQ(l.clipped, c.clipped) << size;
        EXPECT_EQ(l.line, c.line) << size;
        EXPECT_EQ(l.panels.empty() ? none : l.panels.front(), c.panel) << size;
    }
}

TEST(TerminalLayout, PanelsShareTheRoom) {
    // Two panels beside share the rows; below, the last gives way when they do not both fit.
    const Layout wide = lay_out(40, 140, {{24, 3}, {24, 3}});
    EXPECT_EQ(wide.panels[0], (Rect{0, 81, 20, 59}));
    EXPECT_EQ(wide.panels[1], (Rect{20, 81, 20, 59}));
    const Layout tall = lay_out(31, 80, {{24, 3}, {24, 3}});
    EXPECT_EQ(tall.panels[0], (Rect{26, 0, 5, 80}));
    EXPECT_EQ(tall.panels[1], std::nullopt);
}

// The sizes the README gives for the panels are where the layout starts to place them: the
// debugger's view beside the PC's screen "(N columns, or M rows)", the paper panel "beside the
// PC's screen (from N columns) or below it (from M rows)".
TEST(TerminalLayout, PanelsComeAtTheSizesTheReadmeGives) {
    std::ifstream in(std::string(SOURCE_DIR) + "/README.md");
    const std::string readme{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    struct Panel {
        const char* name;
        PanelWish wish;
        std::regex said;
    };
    const Panel panels[] = {
        {"the debugger's view", DebuggerPanel::kWish,
         std::regex(
             R"(the debugger's view, beside the\s+PC's screen when the terminal has the room \((\d+) columns, or (\d+) rows\))")},
        {"the paper panel", PaperPanel::kWish,
         std::regex(
             R"(a paper panel beside the PC's screen \(from\s+(\d+) columns\) or below it \(from (\d+) rows\))")},
    };
    for (const Panel& p : panels) {
        SCOPED_TRACE(p.name);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(readme, m, p.said)) << "the README no longer says where it comes";
        const int columns = std::stoi(m[1]), rows = std::stoi(m[2]);
        EXPECT_TRUE(lay_out(25, columns, {p.wish}).panels[0].has_value()) << "beside from " << columns;
        EXPECT_FALSE(lay_out(25, columns - 1, {p.wish}).panels[0].has_value()) << "not beside at " << columns - 1;
        EXPECT_TRUE(lay_out(rows, 80, {p.wish}).panels[0].has_value()) << "below from " << rows;
        EXPECT_FALSE(lay_out(rows - 1, 80, {p.wish}).panels[0].has_value()) << "not below at " << rows - 1;
    }
}

TEST(TerminalViewport, FollowsTheCursorAndPansAtTheEdge) {
    const Rect view{0, 0, 19, 60};
    Viewport v;
    v.follow(0, 0, view);
    EXPECT_EQ(v.top(), 0);
    EXPECT_EQ(v.left(), 0);
    EXPECT_EQ(v.describe(view), "rows 1-19, columns 1-60 of 80x25");
    v.follow(24, 79, view);  // the bottom right corner comes into view, no further
    EXPECT_EQ(v.top(), 6);
    EXPECT_EQ(v.left(), 20);
    EXPECT_EQ(v.describe(view), "rows 7-25, columns 21-80 of 80x25");
    v.follow(10, 30, view);  // already in view: nothing moves
    EXPECT_EQ(v.top(), 6);
    EXPECT_EQ(v.left(), 20);
    v.follow(2, 5, view);
    EXPECT_EQ(v.top(), 2);
    EXPECT_EQ(v.left(), 5);

    // The pointer on the left edge pans left by a quarter of the view; the PC cell under a
    // terminal cell follows the view; cells outside it count as its edge.
    Viewport p;
    EXPECT_TRUE(p.pan_at_edge(5, 59, view));
    EXPECT_EQ(p.left(), 15);
    EXPECT_EQ(p.pc_cell(5, 59, view).column, 74);
    EXPECT_TRUE(p.pan_at_edge(18, 59, view));
    EXPECT_EQ(p.top(), 4);
    EXPECT_EQ(p.left(), 20);
    EXPECT_TRUE(p.pan_at_edge(18, 59, view));
    EXPECT_EQ(p.top(), 6);
    EXPECT_FALSE(p.pan_at_edge(18, 59, view)) << "the PC's screen ends there";
    EXPECT_EQ(p.pc_cell(40, 100, view).row, 24);
    EXPECT_EQ(p.pc_cell(40, 100, view).column, 79);
    EXPECT_TRUE(p.pan_at_edge(0, 0, view));
    EXPECT_EQ(p.top(), 2);
    EXPECT_EQ(p.left(), 5);

    // Rows only, columns only.
    Viewport r;
    EXPECT_EQ(r.describe({0, 0, 23, 80}), "rows 1-23 of 25");
    EXPECT_EQ(r.describe({0, 0, 25, 60}), "columns 1-60 of 80");
    EXPECT_EQ(r.describe({0, 0, 25, 80}), "");
}

TEST(TerminalStatus, ItemsFitTheWidthByPriority) {
    const std::vector<StatusItem> items{{"rows 1-23 of 25", 0}, {"b Break", 2}, {"q quit", 1}, {"v paper", 3}};
    EXPECT_EQ(fit(items, 80), "rows 1-23 of 25  b Break  q quit  v paper");
    EXPECT_EQ(fit(items, 33), "rows 1-23 of 25  b Break  q quit");
    EXPECT_EQ(fit(items, 30), "rows 1-23 of 25  q quit");
    EXPECT_EQ(fit(items, 10), "");
    EXPECT_EQ(spread("left", "right", 12), "left   right");
    EXPECT_EQ(spread("left", "right", 8), "right  l");
    EXPECT_EQ(wrap(items, 24), (std::vector<std::string>{"rows 1-23 of 25  b Break", "q quit  v paper"}));
    EXPECT_EQ(text_width("é ü"), 3);
    EXPECT_EQ(cut("éüx", 2), "éü");
}

// While a chord is chosen every chord is on the screen with its meaning, on lines of the
// terminal's width, and each is a letter the chord reader takes.
TEST(TerminalStatus, EveryChordIsExplainedAtAnyWidth) {
    for (const int width : {80, 60, 40}) {
        const auto lines = wrap(ChordReader::choices(), width);
        std::string all;
        for (const auto& line : lines) {
            EXPECT_LE(text_width(line), width) << line;
            all += line + "\n";
        }
        for (const char* chord : {"b Ctrl-Break", "a Alt", "r printer ready", "o printer off line",
                                  "p printer out of paper", "v paper", "z suspend", "q quit", "] a real Ctrl-]"})
            EXPECT_NE(all.find(chord), std::string::npos) << chord << " at " << width << ":\n" << all;
    }
    EXPECT_LE(wrap(ChordReader::choices(), 80).size(), 3u);
}

std::vector<std::string> tail(const std::string& printed, int rows, int columns) {
    PaperText paper;
    paper.write(std::vector<std::uint8_t>(printed.begin(), printed.end()));
    return paper.tail(rows, columns);
}

TEST(PaperPanel, ShowsThePaperAsThePrinterLaysItOut) {
    using Rows = std::vector<std::string>;
    EXPECT_EQ(tail("", 3, 40), Rows{""});
    EXPECT_EQ(tail("one\r\ntwo\r\nthree", 2, 40), (Rows{"two", "three"}));
    EXPECT_EQ(tail("one\r\ntwo\r\n", 5, 40), (Rows{"one", "two"})) << "a fresh line takes no row";
    EXPECT_EQ(tail("abc\rX", 1, 40), Rows{"Xbc"}) << "CR goes back over the line";
    EXPECT_EQ(tail("a\tb\bc", 1, 40), Rows{"a       c"});
    EXPECT_EQ(tail("page\f", 3, 40), (Rows{"page", ""}));
    EXPECT_EQ(tail("\x1b"
                   "E\x0e"
                   "bold",
                   1, 40),
              Rows{"Ebold"})
        << "control codes print nothing";
    EXPECT_EQ(tail("\xdb\xb0", 1, 40), Rows{"█░"}) << "CP437 as it prints";
    // 100 asterisks: a printer line of 80, then 20 more. 40 columns show each line in two rows.
    const std::string stars(100, '*');
    EXPECT_EQ(tail(stars, 4, 40), (Rows{std::string(40, '*'), std::string(40, '*'), std::string(20, '*')}));
    // In 39 columns the printer's line takes three even rows of 27.
    EXPECT_EQ(tail(std::string(80, '*'), 3, 39),
              (Rows{std::string(27, '*'), std::string(27, '*'), std::string(26, '*')}));
    EXPECT_EQ(tail(stars, 1, 80), Rows{std::string(20, '*')});
}

// The title row at any width: the name and the whole state where they fit (beside an 80-column
// screen in 120 columns the panel has 39), the state in brief, then the count alone.
TEST(PaperPanel, TitleShortensByWholeWords) {
    EXPECT_EQ(PaperPanel::title(25, "printer off line", 40), " Paper     25 printed, printer off line ");
    EXPECT_EQ(PaperPanel::title(25260, "printer off line", 39), " Paper         25260 printed, off line ");
    EXPECT_EQ(PaperPanel::title(25260, "printer off line", 30), "25260 printed, off line ");
    EXPECT_EQ(PaperPanel::title(7, "no printer port", 40), " Paper       7 printed, no printer port ");
    EXPECT_EQ(PaperPanel::title(25260, "printer off line", 10), "25260 prin");
}

TEST(PaperPanel, KeepsOnlyWhatItCanShowAndCountsAll) {
    PaperText paper;
    const std::string line = "line\r\n";
    for (int i = 0; i < 100000; ++i) paper.write(std::vector<std::uint8_t>(line.begin(), line.end()));
    EXPECT_EQ(paper.printed(), 600000u);
    EXPECT_EQ(paper.tail(500, 80).size(), PaperText::kKeptLines);
}

}  // namespace
}  // namespace pc::frontend

namespace pc::frontend {
namespace {

TerminalKey typed(int code) { return {TerminalKey::Kind::Char, code, {}, false}; }

// The debugger's view at any size: a title, the machine where it stands when there is room for
// it beside a few lines of console, the console's last lines (the one not ended yet among them),
// the line being typed last; no row
// wider than the panel. Lines are edited, and those typed before come back with Up.
TEST(DebuggerPanel, EverySizeHasTheConsoleAndTheLineTyped) {
    std::ifstream in(std::string(PROGRAM_DIR) + "/GREET.EXE", std::ios::binary);
    const std::vector<std::uint8_t> greet{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto machine_ptr = make_machine(MachineConfig{});
    Machine& machine = *machine_ptr;
    machine.load("GREET.EXE", greet);
    const debug::Disassembler dis;
    DebuggerPanel panel;
    panel.add("-- at the program's first instruction\n");
    panel.add(std::string(200, 'x') + "\nlast line");
    for (const auto& [rows, columns] : std::vector<std::pair<int, int>>{{25, 80}, {40, 60}, {8, 40}, {2, 10}}) {
        SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
        const auto shown = panel.rows(machine, dis, machine.cpu().regs(), "instruction 0", rows, columns);
        ASSERT_EQ(shown.size(), static_cast<std::size_t>(rows));
        EXPECT_TRUE(shown.front().bar);
        EXPECT_EQ(shown.front().text.rfind(cut(" Debugger  instruction 0", columns), 0), 0u) << shown.front().text;
        EXPECT_EQ(shown.back().text, "> ");
        for (const auto& row : shown) EXPECT_LE(text_width(row.text), columns) << row.text;
        const bool machine_shown =
            std::any_of(shown.begin(), shown.end(), [](const auto& r) { return r.text.starts_with("AX="); });
        EXPECT_EQ(machine_shown, rows >= 12);
        const bool last = std::any_of(shown.begin(), shown.end(), [](const auto& r) { return r.text == "last line"; });
        EXPECT_EQ(last, rows >= 4);
        // A long line wraps: where there are the rows, it is there whole.
        if (rows >= 25) {
            std::size_t xs = 0;
            for (const auto& row : shown)
                if (row.text.find_first_not_of('x') == std::string::npos) xs += row.text.size();
            EXPECT_EQ(xs, 200u);
        }
    }
    for (const int c : {int{'s'}, int{'t'}, int{'x'}, 0x7F}) EXPECT_FALSE(panel.key(typed(c)));
    EXPECT_EQ(panel.key(typed('\r')), "st");
    EXPECT_FALSE(panel.key({TerminalKey::Kind::Code, KEY_UP, {}, false}));
    EXPECT_EQ(panel.key(typed('\r')), "st") << "Up brings the line typed before back";
}

// A long view is paged: a page under its command, Space a page more, Enter a line more, q leaves
// the rest out, and only what is shown is asked of it; a view longer than the console keeps has
// every line shown in its turn, and the console keeps no more than its bound.
TEST(DebuggerPanel, PagesALongViewAndMakesOnlyWhatIsShown) {
    std::ifstream in(std::string(PROGRAM_DIR) + "/GREET.EXE", std::ios::binary);
    const std::vector<std::uint8_t> greet{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto machine_ptr = make_machine(MachineConfig{});
    Machine& machine = *machine_ptr;
    machine.load("GREET.EXE", greet);
    const debug::Disassembler dis;
    DebuggerPanel panel;
    const auto view = [&] { return panel.rows(machine, dis, machine.cpu().regs(), "instruction 0", 25, 80); };
    const auto lines = [](std::size_t count, std::size_t* made) {
        return std::make_unique<debug::Lines>([count, made]() -> std::optional<std::string> {
            if (*made == count) return std::nullopt;
            return fmt::format("line {}\n", (*made)++);
        });
    };
    const auto shown = [&](const std::string& text) {
        const auto rows = view();
        return std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.text == text; });
    };
    (void)view();  // drawn once: the page is the console's room
    std::size_t made = 0;
    panel.add("> mem 0 100000h\n");
    panel.page(lines(100000, &made));
    ASSERT_TRUE(panel.paging());
    const std::size_t page = made;
    EXPECT_GT(page, 5u);
    EXPECT_TRUE(shown("> mem 0 100000h"));
    EXPECT_TRUE(shown(fmt::format("line {}", page - 1)));
    EXPECT_EQ(view().back().text.rfind("-- more", 0), 0u);
    EXPECT_FALSE(panel.key(typed('x')));  // nothing but the pager's keys
    EXPECT_EQ(made, page);
    panel.key(typed(' '));
    EXPECT_EQ(made, page * 2 + 1);
    EXPECT_TRUE(shown(fmt::format("line {}", made - 1)));
    panel.key(typed('\r'));
    EXPECT_EQ(made, page * 2 + 2);
    // Through to the end of a view longer than the console keeps.
    panel.key(typed('q'));
    EXPECT_FALSE(panel.paging());
    EXPECT_TRUE(shown("(the rest is left out)"));
    EXPECT_EQ(view().back().text, "> ");
    made = 0;
    panel.page(lines(3 * DebuggerPanel::kKeptLines, &made));
    std::size_t presses = 0;
    while (panel.paging() && presses++ < 10 * DebuggerPanel::kKeptLines) {
        const std::size_t before = made;
        panel.key(typed(' '));
        if (panel.paging()) {
            EXPECT_TRUE(shown(fmt::format("line {}", made - 1))) << before;
        }
    }
    EXPECT_EQ(made, 3 * DebuggerPanel::kKeptLines);
    EXPECT_TRUE(shown(fmt::format("line {}", made - 1)));
    EXPECT_EQ(view().back().text, "> ");
}

}  // namespace
}  // namespace pc::frontend
