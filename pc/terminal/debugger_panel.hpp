// The debugger's view in the terminal: a title with where the run stopped and why, the
// registers (changed ones marked), the source line of the instruction at CS:IP (where the
// program's listing has it) and the instructions there, then the console: what the
// commands wrote, and the line being typed. The layout gives it a region beside or below the
// PC's screen, or it is drawn over it.
//
// DebuggerPanel keeps the console's text and the line being edited, and makes the rows to show
// for any size (tested without a terminal); draw() puts them on the screen with curses.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cpu/cpu.hpp"
#include "debug/commands.hpp"
#include "debug/disassembler.hpp"
#include "terminal/terminal_input.hpp"
#include "terminal/terminal_layout.hpp"

namespace pc {
class Machine;
}  // namespace pc

namespace pc::frontend {

class DebuggerPanel {
public:
    static constexpr std::size_t kKeptLines = 2000;
    static constexpr std::size_t kKeptCommands = 100;
    // What it needs to be worth showing beside or below the PC's screen.
    // Beside the screen only where the registers and the code fit whole (their lines run to 72
    // columns); the console's lines wrap at any width.
    static constexpr PanelWish kWish{72, 16};

    // Text the console wrote (commands, their output, stop reports).
    void add(std::string_view text);
    // A long view (mem, calls) shown a page at a time: a page now (the rows the console had
    // when last drawn), then Space shows the next page, Enter one line more, q (or Esc) leaves
    // the rest out; the line being typed waits meanwhile. Only what is shown is made, so however
    // long the view the console keeps its kKeptLines.
    void page(std::unique_ptr<debug::Lines> lines);
    bool paging() const { return pager_ != nullptr; }
    // A key typed while the view is shown: the line when Enter ends it. Up and Down go through
    // the lines typed before, PgUp and PgDn scroll the console, Esc empties the line.
    std::optional<std::string> key(const TerminalKey& key);

    struct Row {
        std::string text;
        bool bar = false;  // a title: drawn in reverse video
    };
    // The rows of a panel `rows` x `columns`: `title` on the first.
    std::vector<Row> rows(const Machine& machine, const debug::Disassembler& dis, const cpu::Registers& before,
                          const std::string& title, int rows, int columns) const;
    // Where the line being typed ends, in the panel's last row.
    int cursor_column(int columns) const;

    // Needs the terminal in its full screen.
    void draw(const std::vector<Row>& rows, const Rect& where) const;

private:
    // Up to `rows` rows more of the view being paged (whole lines, wrapped at `columns`).
    void more(int rows);

    std::deque<std::string> lines_;
    std::unique_ptr<debug::Lines> pager_;
    // The console's rows and columns when last drawn: the size of a page.
    mutable int room_ = 0;
    mutable int columns_ = 80;
    std::string open_;  // the last line, not ended yet
    std::string typed_;
    std::vector<std::string> history_;
    std::size_t recalled_ = 0;  // history_.size(): not recalling
    int scrolled_ = 0;  // rows up from the bottom of the console
};

}  // namespace pc::frontend
