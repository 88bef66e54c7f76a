#include "frontend/screen_view.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "bios/cp437.hpp"
#include "frontend/terminal_text.hpp"

// curses last: its macros (scroll, lines, columns...) must not meet the project's headers.
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace pc::frontend {

namespace {

constexpr int kRows = TextScreen::kRows;
constexpr int kColumns = TextScreen::kColumns;

bool fits() { return LINES >= kRows && COLS >= kColumns; }

void centred(int row, const std::string& text) {
    const int width = static_cast<int>(text.size());
    mvaddnstr(row, std::max(0, (COLS - width) / 2), text.c_str(), COLS);
}

}  // namespace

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

void ScreenView::invalidate() {
    shown_.reset();
    shown_status_.clear();
    too_small_ = false;
    clearok(curscr, TRUE);
}

void ScreenView::draw_too_small() {
    erase();
    curs_set(0);
    const int middle = LINES / 2;
    centred(middle - 1, fmt::format("The PC's screen needs a terminal of {} x {}.", kColumns, kRows));
    centred(middle, fmt::format("This one is {} x {}.", COLS, LINES));
    refresh();
}

void ScreenView::draw(const TextScreen& screen, std::string_view status) {
    if (!fits()) {
        if (!too_small_) draw_too_small();
        too_small_ = true;
        shown_.reset();
        return;
    }
    if (too_small_) {
        erase();
        too_small_ = false;
    }
    bool changed = !shown_;
    for (int row = 0; row < kRows; ++row) {
        for (int col = 0; col < kColumns; ++col) {
            const std::uint8_t ch = screen.char_at(row, col);
            const std::uint8_t attr = screen.attr_at(row, col);
            if (shown_ && shown_->char_at(row, col) == ch && shown_->attr_at(row, col) == attr) continue;
            const Look& l = look(attr);
            const wchar_t glyph[2] = {static_cast<wchar_t>(cp437::to_unicode(ch)), L'\0'};
            int pair = l.pair;
            cchar_t cell{};
            setcchar(&cell, glyph, static_cast<attr_t>(l.attributes), static_cast<short>(pair), &pair);
            mvadd_wch(row, col, &cell);
            changed = true;
        }
    }
    if (LINES > kRows && (status != shown_status_ || !shown_)) {
        attr_set(A_REVERSE, 0, nullptr);
        mvaddnstr(kRows, 0, std::string(status).c_str(), COLS);
        attr_set(A_NORMAL, 0, nullptr);
        clrtoeol();
        shown_status_ = status;
        changed = true;
    }
    const bool cursor_changed = !shown_ || shown_->cursor_visible != screen.cursor_visible ||
                                shown_->cursor_row != screen.cursor_row ||
                                shown_->cursor_column != screen.cursor_column;
    if (changed || cursor_changed) {
        curs_set(screen.cursor_visible ? 1 : 0);
        if (screen.cursor_visible) move(screen.cursor_row, screen.cursor_column);
        else move(0, 0);
        refresh();
    }
    shown_ = screen;
}

}  // namespace pc::frontend
