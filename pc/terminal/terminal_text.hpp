// What the terminal front end writes to the terminal as plain text rather than through curses:
// the console byte stream while the program runs in line mode, and the PC's last screen, with its
// colours, left in the terminal's normal buffer when the run is over.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "bios/text_screen.hpp"
#include "bios/video.hpp"

namespace pc {
class Memory;
}

namespace pc::frontend {

// The terminal's colour number (ANSI order: black red green yellow blue magenta cyan white, then
// the bright ones) for a CGA colour 0-15 (black blue green cyan red magenta brown light-grey, ...).
int terminal_colour(int cga);

// The escape strings the terminal's description gives for colours; empty where it has none.
struct TerminalColours {
    int colours = 0;  // how many the terminal has: 0, 8, 16 or more
    std::array<std::string, 16> foreground;  // by terminal colour number (the first 8 or all 16)
    std::array<std::string, 16> background;
    std::string bold;
    std::string reverse;
    std::string reset;
};

// The screen's rows down to the last one that shows anything, each ending in CR LF, as UTF-8 with
// the cells' colours. Light grey on black is the terminal's own colours, and so is a black
// background, so the text reads like any command's output; with 8 colours a bright foreground is
// bold and the blink bit is ignored, with 16 it gives a bright background.
std::string screen_for_terminal(const TextScreen& screen, const TerminalColours& colours);

// Line mode: the program's console output passed to the terminal as it comes, CP437 shown as
// UTF-8, lines broken at 80 columns as the PC breaks them, CR, LF, BS and BEL as the terminal
// understands them. Keeps a copy of the PC screen the stream alone would give, so the front end
// can tell at the end whether the program changed the screen in a way the stream does not show.
class LineView {
public:
    LineView();
    ~LineView();  // where Memory is whole

    // The terminal's bytes for the next part of the console byte stream.
    std::string translate(std::span<const std::uint8_t> console_bytes);

    // How many lines the output has moved down since it began.
    int rows_down() const { return rows_down_; }
    // The column the output's cursor stands in.
    int column() const { return column_; }

    // Whether `screen` holds exactly what the byte stream put on it (characters and attributes).
    bool screen_matches(const TextScreen& screen) const;

private:
    int column_ = 0;
    int rows_down_ = 0;
    std::unique_ptr<Memory> memory_;  // the model's own video memory
    Video video_;
};

}  // namespace pc::frontend
