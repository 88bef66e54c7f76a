#include "terminal/paper_panel.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "bios/cp437.hpp"
#include "terminal/screen_view.hpp"
#include "terminal/terminal_status.hpp"

// curses last: its macros (scroll, lines, columns...) must not meet the project's headers.
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace pc::frontend {

namespace {
constexpr int kTab = 8;
}  // namespace

void PaperText::write(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
        ++printed_;
        switch (b) {
            case 0x0D: column_ = 0; break;
            case 0x0A: new_line(); break;
            case 0x0C:
                new_line();
                new_line();  // a new page shows as a blank line
                break;
            case 0x09: column_ = std::min(kWidth, (column_ / kTab + 1) * kTab); break;
            case 0x08:
                if (column_ > 0) --column_;
                break;
            default:
                if (b < 0x20) break;  // the printer's own control codes print nothing
                if (column_ >= kWidth) new_line();  // the printer goes on on the next line
                if (current_.size() <= static_cast<std::size_t>(column_))
                    current_.resize(static_cast<std::size_t>(column_) + 1, ' ');
                current_[static_cast<std::size_t>(column_)] = b;
                ++column_;
                break;
        }
    }
}

void PaperText::new_line() {
    lines_.push_back(std::move(current_));
    current_.clear();
    column_ = 0;
    if (lines_.size() > kKeptLines) lines_.pop_front();
}

std::vector<std::string> PaperText::tail(int rows, int columns) const {
    std::vector<std::string> out;  // newest first while collecting
    if (rows <= 0 || columns <= 0) return out;
    // A printer's line narrower than the panel takes rows of equal width: 80 columns in 39 are
    // three rows of 27, not two full ones and a stub.
    const int rows_per_line = (kWidth + columns - 1) / columns;
    const std::size_t width = static_cast<std::size_t>((kWidth + rows_per_line - 1) / rows_per_line);
    auto add_line = [&](const std::vector<std::uint8_t>& line) {
        // The line's rows, the last first.
        const std::size_t pieces = std::max<std::size_t>(1, (line.size() + width - 1) / width);
        for (std::size_t p = pieces; p-- > 0 && out.size() < static_cast<std::size_t>(rows);) {
            std::string text;
            for (std::size_t i = p * width; i < std::min(line.size(), (p + 1) * width); ++i)
                text += cp437::to_utf8(line[i]);
            out.push_back(std::move(text));
        }
    };
    if (!current_.empty() || lines_.empty()) add_line(current_);
    for (auto it = lines_.rbegin(); it != lines_.rend() && out.size() < static_cast<std::size_t>(rows); ++it)
        add_line(*it);
    std::reverse(out.begin(), out.end());
    return out;
}

std::string PaperPanel::title(std::uint64_t printed, const std::string& printer_state, int columns) {
    const std::string name = " Paper";
    // Short of room the state goes without its "printer " (the panel says whose it is), then the
    // name goes: neither is ever cut in the middle of a word.
    const std::string brief =
        printer_state.starts_with("printer ") ? printer_state.substr(std::string("printer ").size()) : printer_state;
    for (const std::string& state : {printer_state, brief}) {
        const std::string count = fmt::format("{} printed, {} ", printed, state);
        if (text_width(name) + 2 + text_width(count) <= columns) return spread(name, count, columns);
    }
    return cut(fmt::format("{} printed, {} ", printed, brief), columns);
}

void PaperPanel::draw(const PaperText& paper, const std::string& printer_state, const Rect& where) {
    if (where.rows <= 0 || where.columns <= 0) return;
    ScreenView::draw_line({where.top, where.left, 1, where.columns},
                          title(paper.printed(), printer_state, where.columns));
    const auto rows = paper.tail(where.rows - 1, where.columns);
    for (int r = 1; r < where.rows; ++r) {
        move(where.top + r, where.left);
        const std::size_t index = static_cast<std::size_t>(r - 1);
        const std::string text = index < rows.size() ? rows[index] : std::string();
        addstr(text.c_str());
        for (int i = text_width(text); i < where.columns; ++i) addch(' ');
    }
}

}  // namespace pc::frontend
