#include "terminal/debugger_panel.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "debug/views.hpp"
#include "machine/interface.hpp"
#include "terminal/screen_view.hpp"
#include "terminal/terminal_status.hpp"

// curses last: its macros (scroll, lines, columns...) must not meet the project's headers.
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace pc::frontend {

namespace {

constexpr int kEsc = 0x1B;

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string utf8(int code) {
    std::string out;
    const auto c = static_cast<unsigned>(code);
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// A line as rows of at most `columns` characters, wrapped at the last space that fits (where the
// width ends inside a word longer than a row); an empty line is one empty row. Nothing is lost.
std::vector<std::string> wrap(const std::string& text, int columns) {
    std::vector<std::string> out;
    std::string rest = text;
    do {
        std::string row = cut(rest, columns);
        std::size_t taken = row.size();
        if (taken < rest.size() && rest[taken] != ' ') {
            const auto space = row.rfind(' ');
            if (space != std::string::npos && space > 0) {
                row.resize(space);
                taken = space + 1;
            }
        } else if (taken < rest.size()) {
            ++taken;  // the space the row ends at
        }
        rest.erase(0, taken);
        out.push_back(std::move(row));
    } while (!rest.empty() && columns > 0);
    return out;
}

void drop_last_character(std::string& s) {
    while (!s.empty()) {
        const auto byte = static_cast<unsigned char>(s.back());
        s.pop_back();
        if ((byte & 0xC0) != 0x80) break;  // the first byte of the character
    }
}

}  // namespace

void DebuggerPanel::add(std::string_view text) {
    for (const char c : text) {
        if (c != '\n') {
            open_ += c;
            continue;
        }
        lines_.push_back(std::move(open_));
        open_.clear();
        if (lines_.size() > kKeptLines) lines_.pop_front();
    }
    scrolled_ = 0;
}

void DebuggerPanel::page(std::unique_ptr<debug::Lines> lines) {
    pager_ = std::move(lines);
    more(std::max(room_ - 1, 1));  // under the command, still shown
}

void DebuggerPanel::more(int rows) {
    // The rows the view's lines take, wrapped; a line longer than a page is shown whole.
    for (int shown = 0; pager_ && shown < rows;) {
        const std::optional<std::string> line = pager_->next();
        if (!line) {
            pager_.reset();
            break;
        }
        const std::string text = line->ends_with('\n') ? line->substr(0, line->size() - 1) : *line;
        shown += static_cast<int>(wrap(text, std::max(columns_, 1)).size());
        add(*line);
    }
}

std::optional<std::string> DebuggerPanel::key(const TerminalKey& key) {
    if (pager_) {
        // Paging: Space, Enter and q; PgUp and PgDn still scroll.
        const bool is_char = key.kind == TerminalKey::Kind::Char && !key.meta;
        const int c = is_char ? key.code : 0;
        if (c == ' ') {
            more(std::max(room_, 1));
        } else if (c == '\r' || c == '\n' || (key.kind == TerminalKey::Kind::Code && key.code == KEY_ENTER)) {
            more(1);
        } else if (c == 'q' || c == 'Q' || c == kEsc || c == 0x03) {
            pager_.reset();
            add("(the rest is left out)\n");
        } else if (key.kind == TerminalKey::Kind::Code && (key.code == KEY_PPAGE || key.code == KEY_NPAGE)) {
            scrolled_ = key.code == KEY_PPAGE ? std::min<int>(scrolled_ + 10, static_cast<int>(lines_.size()))
                                              : std::max(scrolled_ - 10, 0);
        }
        return std::nullopt;
    }
    if (key.kind == TerminalKey::Kind::Char && !key.meta) {
        const int c = key.code;
        if (c == '\r' || c == '\n') {
            std::string line = std::move(typed_);
            typed_.clear();
            if (!line.empty() && (history_.empty() || history_.back() != line)) history_.push_back(line);
            if (history_.size() > kKeptCommands) history_.erase(history_.begin());
            recalled_ = history_.size();
            return line;
        }
        if (c == 0x7F || c == 0x08)
            drop_last_character(typed_);
        else if (c == kEsc || c == 0x15)
            typed_.clear();  // Esc, Ctrl-U
        else if (c >= 0x20)
            typed_ += utf8(c);
        return std::nullopt;
    }
    if (key.kind != TerminalKey::Kind::Code) return std::nullopt;
    if (key.code == KEY_ENTER) return this->key(TerminalKey{TerminalKey::Kind::Char, '\r', {}, false});
    if (key.code == KEY_BACKSPACE) {
        drop_last_character(typed_);
    } else if (key.code == KEY_UP && recalled_ > 0) {
        typed_ = history_[--recalled_];
    } else if (key.code == KEY_DOWN && recalled_ < history_.size()) {
        ++recalled_;
        typed_ = recalled_ < history_.size() ? history_[recalled_] : std::string();
    } else if (key.code == KEY_PPAGE) {
        scrolled_ = std::min<int>(scrolled_ + 10, static_cast<int>(lines_.size()));
    } else if (key.code == KEY_NPAGE) {
        scrolled_ = std::max(scrolled_ - 10, 0);
    }
    return std::nullopt;
}

std::vector<DebuggerPanel::Row> DebuggerPanel::rows(const Machine& m, const debug::Disassembler& dis,
                                                    const cpu::Registers& before, const std::string& title, int rows,
                                                    int columns) const {
    std::vector<Row> out;
    if (rows <= 0 || columns <= 0) return out;
    // The title, and the chord back to the PC where it fits beside it.
    const std::string head = " Debugger  " + title, back = "Ctrl-] d: the PC ";
    out.push_back({text_width(head) + 2 + text_width(back) <= columns ? spread(head, back, columns) : head, true});
    // The machine where it stands, when there is room for it beside a few lines of console.
    if (rows >= 12) {
        const auto& r = m.cpu().regs();
        for (const auto& line : split(debug::registers_view(r, before)))
            for (auto& row : wrap(line, columns)) out.push_back({std::move(row)});
        // The line of the program's source that made the instruction, from its listing.
        if (const std::string source = debug::source_view(m, r.cs(), r.ip); !source.empty())
            for (auto& row : wrap(source, columns))
                if (out.size() < 5) out.push_back({std::move(row)});
        const int code = std::clamp((rows - 6) / 3, 2, 8);
        auto listing = split(debug::disassembly_view(m, dis, r.cs(), r.ip, code, linear(r.cs(), r.ip)));
        if (listing.size() > static_cast<std::size_t>(code)) listing.resize(static_cast<std::size_t>(code));
        // Wrapped, the code takes what is left above a few lines of console.
        const auto most = static_cast<std::size_t>(std::max(rows - 6, 3));
        for (const auto& line : listing)
            for (auto& row : wrap(line, columns))
                if (out.size() < most) out.push_back({std::move(row)});
        out.push_back({" Console: help lists the commands; Up, Down: those typed; PgUp, PgDn: scroll", true});
    }
    // The console's last rows (or those scrolled to), its lines wrapped, then the line being typed
    // (or, while a long view is paged, what the keys do).
    const int room = rows - static_cast<int>(out.size()) - 1;
    room_ = room;
    columns_ = columns;
    // Only the last lines are wrapped, as many as fill the rows shown and those scrolled past.
    std::vector<std::string> console;
    const auto wanted = static_cast<std::size_t>(std::max(room, 0) + scrolled_);
    std::vector<std::vector<std::string>> last;  // newest first until reversed
    std::size_t taken = 0;
    if (!open_.empty()) taken += last.emplace_back(wrap(open_, columns)).size();
    for (auto line = lines_.rbegin(); line != lines_.rend() && taken < wanted; ++line)
        taken += last.emplace_back(wrap(*line, columns)).size();
    std::reverse(last.begin(), last.end());
    for (auto& rows_of : last)
        for (auto& row : rows_of) console.push_back(std::move(row));
    const int end = static_cast<int>(console.size()) - std::min(scrolled_, static_cast<int>(console.size()));
    const int start = std::max(0, end - room);
    for (int i = 0; i < room; ++i) out.push_back({start + i < end ? console[static_cast<std::size_t>(start + i)] : ""});
    if (pager_)
        out.push_back({"-- more: Space a page, Enter a line, q the rest left out --", true});
    else
        out.push_back({"> " + typed_});
    for (Row& row : out) row.text = cut(row.text, columns);
    return out;
}

int DebuggerPanel::cursor_column(int columns) const {
    return std::min(2 + text_width(typed_), std::max(columns - 1, 0));
}

void DebuggerPanel::draw(const std::vector<Row>& rows, const Rect& where) const {
    for (int r = 0; r < where.rows && r < static_cast<int>(rows.size()); ++r) {
        const Row& row = rows[static_cast<std::size_t>(r)];
        const Rect line{where.top + r, where.left, 1, where.columns};
        if (row.bar) {
            ScreenView::draw_line(line, row.text);
            continue;
        }
        move(line.top, line.left);
        addstr(row.text.c_str());
        for (int i = text_width(row.text); i < where.columns; ++i) addch(' ');
    }
}

}  // namespace pc::frontend
