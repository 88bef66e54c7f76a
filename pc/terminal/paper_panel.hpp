// The printer's paper in view while it prints: the last lines of what reached the paper and a
// running count, in a panel of the terminal beside or below the PC's screen.
//
// PaperText follows the paper as a printer lays it out (80 columns, CR back to the margin, LF a
// new line, FF a new page, tabs every 8, BS back one) and keeps only the lines a panel can show,
// however long the run. PaperPanel draws it into the panel's rectangle.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "output/sink.hpp"
#include "terminal/terminal_layout.hpp"

namespace pc::frontend {

// Attached to the machine's paper channel, it sees every byte as it is printed.
class PaperText final : public Sink {
public:
    static constexpr int kWidth = 80;  // a printer's line
    static constexpr std::size_t kKeptLines = 256;

    // The next bytes that reached the paper.
    using Sink::write;
    void write(std::span<const std::uint8_t> bytes) override;
    // Every byte that reached the paper so far.
    std::uint64_t printed() const { return printed_; }

    // The last `rows` rows of the paper as text `columns` wide (UTF-8), oldest first: a line
    // longer than that takes several rows, and the line being printed comes last.
    std::vector<std::string> tail(int rows, int columns) const;

private:
    void new_line();

    std::deque<std::vector<std::uint8_t>> lines_;  // finished lines, the newest last
    std::vector<std::uint8_t> current_;  // the line under the print head
    int column_ = 0;
    std::uint64_t printed_ = 0;
};

class PaperPanel {
public:
    // Worth showing with this many columns beside the PC's screen or rows below it.
    static constexpr PanelWish kWish{24, 3};

    // Draws the panel: a title row with the count and the printer's state, then the paper.
    // Needs the terminal in its full screen.
    static void draw(const PaperText& paper, const std::string& printer_state, const Rect& where);
    // The title row's text for a panel `columns` wide: " Paper" at the left, the count and the
    // printer's state at the right, shortened whole where they do not fit.
    static std::string title(std::uint64_t printed, const std::string& printer_state, int columns);
};

}  // namespace pc::frontend
