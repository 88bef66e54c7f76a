#include "terminal/terminal_text.hpp"

#include <stdexcept>

#include "bios/cp437.hpp"
#include "memory/memory.hpp"

namespace pc::frontend {

namespace {

constexpr std::uint8_t kPlain = 0x07;  // light grey on black

bool blank_character(std::uint8_t c) { return c == 0x00 || c == 0x20 || c == 0xFF; }

// The CGA background a terminal with `colours` colours shows for an attribute.
int shown_background(std::uint8_t attribute, int colours) {
    return colours >= 16 ? attribute >> 4 : (attribute >> 4) & 7;
}

bool shows_nothing(std::uint8_t c, std::uint8_t attribute, int colours) {
    return blank_character(c) && shown_background(attribute, colours) == 0;
}

// The escape strings that switch to an attribute's colours, from the terminal's defaults.
std::string attribute_codes(std::uint8_t attribute, const TerminalColours& t) {
    if (attribute == kPlain) return {};
    const int fg = attribute & 15;
    const int bg = shown_background(attribute, t.colours);
    std::string out;
    if (t.colours >= 16) {
        if (!(fg == 7 && bg == 0)) out += t.foreground[static_cast<std::size_t>(terminal_colour(fg))];
        if (bg != 0) out += t.background[static_cast<std::size_t>(terminal_colour(bg))];
    } else if (t.colours >= 8) {
        if ((fg & 7) != 7 || bg != 0) out += t.foreground[static_cast<std::size_t>(terminal_colour(fg & 7))];
        if (fg & 8) out += t.bold;
        if (bg != 0) out += t.background[static_cast<std::size_t>(terminal_colour(bg))];
    } else {
        if (fg & 8) out += t.bold;
        if (bg != 0) out += t.reverse;
    }
    return out;
}

}  // namespace

int terminal_colour(int cga) {
    if (cga < 0 || cga > 15) throw std::out_of_range("a CGA colour is 0 to 15");
    constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kAnsi[cga & 7] + (cga & 8);
}

std::string screen_for_terminal(const TextScreen& screen, const TerminalColours& colours) {
    int last_row = -1;
    for (int row = 0; row < TextScreen::kRows; ++row)
        for (int col = 0; col < TextScreen::kColumns; ++col)
            if (!shows_nothing(screen.char_at(row, col), screen.attr_at(row, col), colours.colours)) last_row = row;
    std::string out;
    for (int row = 0; row <= last_row; ++row) {
        int last_col = -1;
        for (int col = 0; col < TextScreen::kColumns; ++col)
            if (!shows_nothing(screen.char_at(row, col), screen.attr_at(row, col), colours.colours)) last_col = col;
        std::string current;  // the codes in force
        for (int col = 0; col <= last_col; ++col) {
            const std::string codes = attribute_codes(screen.attr_at(row, col), colours);
            if (codes != current) {
                if (!current.empty()) out += colours.reset;
                out += codes;
                current = codes;
            }
            out += cp437::to_utf8(screen.char_at(row, col));
        }
        if (!current.empty()) out += colours.reset;
        out += "\r\n";
    }
    return out;
}

LineView::LineView() : memory_(std::make_unique<Memory>()), video_(*memory_) { video_.reset(); }

LineView::~LineView() = default;

std::string LineView::translate(std::span<const std::uint8_t> console_bytes) {
    std::string out;
    for (const std::uint8_t b : console_bytes) {
        video_.teletype(b, 0);
        switch (b) {
            case 0x07: out += '\a'; break;
            case 0x08:
                if (column_ > 0) {
                    --column_;
                    out += '\b';
                }
                break;
            case 0x0A:
                ++rows_down_;
                out += '\n';
                break;
            case 0x0D:
                column_ = 0;
                out += '\r';
                break;
            default:
                out += cp437::to_utf8(b);
                if (++column_ == TextScreen::kColumns) {
                    // The PC goes on at the start of the next line; so does the terminal, whatever its width.
                    column_ = 0;
                    ++rows_down_;
                    out += "\r\n";
                }
                break;
        }
    }
    return out;
}

bool LineView::screen_matches(const TextScreen& screen) const {
    const TextScreen model = video_.snapshot();
    return model.chars == screen.chars && model.attrs == screen.attrs;
}

}  // namespace pc::frontend
