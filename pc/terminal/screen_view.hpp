// The PC's 80x25 text screen drawn through curses in the terminal's full screen: CP437 as Unicode
// glyphs, the 16 foreground and 8 or 16 background colours, the BIOS cursor. What is drawn goes
// into a rectangle the layout gives it; when the terminal is smaller than the PC's screen, the
// part a viewport shows.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "bios/text_screen.hpp"
#include "terminal/terminal_layout.hpp"

namespace pc::frontend {

class ScreenView {
public:
    // Needs the terminal in its full screen (curses set up, colours started).
    void draw(const TextScreen& screen, const Rect& where, const Viewport& view);

    // A line of text across `where` in reverse video (the status line, a panel's title).
    static void draw_line(const Rect& where, const std::string& text);
    // The terminal's cursor on the PC's cursor when it shows and is in view; hidden otherwise.
    static void place_cursor(const TextScreen& screen, const Rect& where, const Viewport& view);

private:
    struct Look {
        unsigned attributes;  // curses attr_t bits
        int pair;
    };
    const Look& look(std::uint8_t attribute);

    std::array<std::optional<Look>, 256> looks_{};
};

}  // namespace pc::frontend
