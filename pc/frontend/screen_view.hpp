// The PC's 80x25 text screen drawn through curses in the terminal's full screen: CP437 as Unicode
// glyphs, the 16 foreground and 8 or 16 background colours, the BIOS cursor, and only the cells
// that changed since the last frame. A terminal smaller than 80x25 gets a message saying so
// instead; one taller than 25 rows gets a status line on its 26th row, never over the PC's rows.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "bios/text_screen.hpp"

namespace pc::frontend {

class ScreenView {
public:
    // Needs the terminal in its full screen (curses set up, colours started).
    void draw(const TextScreen& screen, std::string_view status);
    // Forgets what the terminal shows, so the next frame draws every cell (after a size change).
    void invalidate();

private:
    struct Look {
        unsigned attributes;  // curses attr_t bits
        int pair;
    };
    const Look& look(std::uint8_t attribute);
    void draw_too_small();

    std::optional<TextScreen> shown_;
    std::string shown_status_;
    bool too_small_ = false;
    std::array<std::optional<Look>, 256> looks_{};
};

}  // namespace pc::frontend
