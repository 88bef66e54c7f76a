#include "terminal/screen_view.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "bios/cp437.hpp"
#include "terminal/terminal_status.hpp"
#include "terminal/terminal_text.hpp"

// curses last: its macros (scroll, lines, columns...) must not meet the project's headers.
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace pc::frontend {

const ScreenView::Look& ScreenView::look(std::uint8_t attribute) {
    auto& slot = looks_[attribute];
    if (slot) return *slot;
    const int fg = attribute & 15;
    const int bg16 = attribute >> 4;  // the blink bit as a bright background
    Look l{A_NORMAL, 0};
    if (has_colors() && COLORS >= 16) {
        l.pair = alloc_pair(terminal_colour(fg), terminal_colour(bg16));
    } else if (has_colors() && COLORS >= 8) {
        l.pair = alloc_pair(terminal_colour(fg & 7), terminal_colour(bg16 & 7));
        if (fg & 8) l.attributes |= A_BOLD;
    } else {
        if (fg & 8) l.attributes |= A_BOLD;
        if (bg16 & 7) l.attributes |= A_REVERSE;
    }
    if (l.pair < 0)
        throw std::runtime_error(fmt::format("the terminal has no colour pair left for attribute {:02X}h", attribute));
    slot = l;
    return *slot;
}

void ScreenView::draw(const TextScreen& screen, const Rect& where, const Viewport& view) {
    for (int r = 0; r < where.rows; ++r) {
        const int row = view.top() + r;
        if (row >= TextScreen::kRows) break;
        for (int c = 0; c < where.columns; ++c) {
            const int col = view.left() + c;
            if (col >= TextScreen::kColumns) break;
            const Look& l = look(screen.attr_at(row, col));
            const wchar_t glyph[2] = {static_cast<wchar_t>(cp437::to_unicode(screen.char_at(row, col))), L'\0'};
            int pair = l.pair;
            cchar_t cell{};
            setcchar(&cell, glyph, static_cast<attr_t>(l.attributes), static_cast<short>(pair), &pair);
            mvadd_wch(where.top + r, where.left + c, &cell);
        }
    }
}

void ScreenView::draw_line(const Rect& where, const std::string& text) {
    attr_set(A_REVERSE, 0, nullptr);
    const std::string shown = cut(text, where.columns);
    mvaddstr(where.top, where.left, shown.c_str());
    for (int i = text_width(shown); i < where.columns; ++i) addch(' ');
    attr_set(A_NORMAL, 0, nullptr);
}

void ScreenView::place_cursor(const TextScreen& screen, const Rect& where, const Viewport& view) {
    const int r = screen.cursor_row - view.top();
    const int c = screen.cursor_column - view.left();
    const bool shown = screen.cursor_visible && r >= 0 && r < where.rows && c >= 0 && c < where.columns;
    curs_set(shown ? 1 : 0);
    if (shown)
        move(where.top + r, where.left + c);
    else
        move(where.top, where.left);
}

}  // namespace pc::frontend
