#include "bios/video.hpp"

#include <algorithm>

#include "bios/bda.hpp"
#include "memory/memory.hpp"

namespace pc {

namespace {
constexpr int kColumns = TextScreen::kColumns;
constexpr int kRows = TextScreen::kRows;
constexpr std::uint8_t kDefaultAttribute = 0x07;
}  // namespace

void Video::reset() { set_mode(3); }

std::uint8_t Video::mode() const { return memory_.read8(bda::at(bda::kVideoMode)); }
std::uint8_t Video::active_page() const { return memory_.read8(bda::at(bda::kActivePage)) & 7; }

std::uint16_t Video::page_base_offset(std::uint8_t page) const {
    return static_cast<std::uint16_t>((page & 7) * kPageBytes);
}

std::uint32_t Video::cell_address(std::uint8_t page, int row, int column) const {
    const std::uint32_t base = mode() == 7 ? kMonoTextBase : kColourTextBase;
    return base + page_base_offset(mode() == 7 ? 0 : page) + static_cast<std::uint32_t>((row * kColumns + column) * 2);
}

int Video::cursor_row(std::uint8_t page) const {
    return memory_.read8(bda::at(static_cast<std::uint16_t>(bda::kCursorPos + 2 * (page & 7) + 1)));
}
int Video::cursor_column(std::uint8_t page) const {
    return memory_.read8(bda::at(static_cast<std::uint16_t>(bda::kCursorPos + 2 * (page & 7))));
}

void Video::set_cursor(std::uint8_t page, int row, int column) {
    const auto at = bda::at(static_cast<std::uint16_t>(bda::kCursorPos + 2 * (page & 7)));
    memory_.write8(at, static_cast<std::uint8_t>(column));
    memory_.write8(at + 1, static_cast<std::uint8_t>(row));
    if ((page & 7) == active_page()) {  // the hardware cursor follows the shown page
        const auto pos = static_cast<std::uint16_t>(page_base_offset(page) / 2 + row * kColumns + column);
        crtc_[0x0E] = static_cast<std::uint8_t>(pos >> 8);
        crtc_[0x0F] = static_cast<std::uint8_t>(pos);
    }
}

bool Video::cursor_hidden() const {
    // Start line with bit 5 set (e.g. CX = 2000h) turns the cursor off.
    return (memory_.read8(bda::at(bda::kCursorShape + 1)) & 0x20) != 0;
}

std::string Video::mode_name(std::uint8_t mode) {
    switch (mode) {
        case 0x00:
        case 0x01: return "40x25 text";
        case 0x02:
        case 0x03: return "80x25 text";
        case 0x04: return "320x200 graphics, 4 colours";
        case 0x05: return "320x200 graphics, 4 greys";
        case 0x06: return "640x200 graphics, 2 colours";
        case 0x07: return "80x25 monochrome text";
        case 0x08: return "160x200 graphics, 16 colours";
        case 0x09: return "320x200 graphics, 16 colours";
        case 0x0A: return "640x200 graphics, 4 colours";
        case 0x0D: return "320x200 graphics, 16 colours";
        case 0x0E: return "640x200 graphics, 16 colours";
        case 0x0F: return "640x350 graphics, monochrome";
        case 0x10: return "640x350 graphics, 16 colours";
        case 0x11: return "640x480 graphics, 2 colours";
        case 0x12: return "640x480 graphics, 16 colours";
        case 0x13: return "320x200 graphics, 256 colours";
        default: return "a mode of a particular video card";
    }
}

void Video::set_mode(std::uint8_t requested) {
    const bool keep_memory = (requested & 0x80) != 0;
    std::uint8_t m = requested & 0x7F;
    // Only the 80-column text modes are modelled; others fall back to mode 3, and are kept.
    if (!shown(m)) {
        if (unshown_.asks++ == 0) unshown_.mode = m;
        m = 3;
    }
    memory_.write8(bda::at(bda::kVideoMode), m);
    memory_.write16(bda::kSegment, bda::kColumns, kColumns);
    memory_.write16(bda::kSegment, bda::kPageSize, kPageBytes);
    memory_.write16(bda::kSegment, bda::kPageStart, 0);
    memory_.write8(bda::at(bda::kActivePage), 0);
    memory_.write16(bda::kSegment, bda::kCrtcPort, m == 7 ? 0x3B4 : 0x3D4);
    memory_.write8(bda::at(bda::kModeControl), 0x29);  // mode 7 and mode 3 alike
    memory_.write8(bda::at(bda::kPalette), 0x30);
    memory_.write8(bda::at(bda::kRows), kRows - 1);
    memory_.write16(bda::kSegment, bda::kCharHeight, 16);
    memory_.write16(bda::kSegment, bda::kCursorShape, 0x0607);
    for (std::uint8_t p = 0; p < 8; ++p) set_cursor(p, 0, 0);
    if (!keep_memory) {
        const int pages = m == 7 ? 1 : 8;
        for (int p = 0; p < pages; ++p)
            memory_.fill16(cell_address(static_cast<std::uint8_t>(p), 0, 0),
                           static_cast<std::uint32_t>(kColumns * kRows),
                           static_cast<std::uint16_t>(kDefaultAttribute << 8 | ' '));
    }
}

void Video::scroll(bool up, std::uint8_t lines, std::uint8_t attribute, int top, int left, int bottom, int right,
                   std::uint8_t page) {
    bottom = std::min(bottom, kRows - 1);
    right = std::min(right, kColumns - 1);
    if (top > bottom || left > right) return;
    const int height = bottom - top + 1;
    const int n = (lines == 0 || lines >= height) ? height : lines;  // 0 blanks the whole window
    const auto width = static_cast<std::uint32_t>((right - left + 1) * 2);
    // A window row is a run of cells in video memory; a window as wide as the screen is one run.
    auto move_rows = [&](int to, int from, int count) {
        if (count <= 0) return;
        if (width == kColumns * 2) {
            memory_.move(cell_address(page, to, 0), cell_address(page, from, 0),
                         width * static_cast<std::uint32_t>(count));
            return;
        }
        for (int i = 0; i < count; ++i) {
            const int r = up ? i : count - 1 - i;  // the order that does not overwrite rows still to move
            memory_.move(cell_address(page, to + r, left), cell_address(page, from + r, left), width);
        }
    };
    auto blank_rows = [&](int row, int count) {
        for (int r = row; r < row + count; ++r) {
            const std::uint32_t at = cell_address(page, r, left);
            for (std::uint32_t i = 0; i < width; i += 2) {
                memory_.write8(at + i, ' ');
                memory_.write8(at + i + 1, attribute);
            }
        }
    };
    if (up) {
        move_rows(top, top + n, height - n);
        blank_rows(bottom - n + 1, n);
    } else {
        move_rows(top + n, top, height - n);
        blank_rows(top, n);
    }
}

void Video::teletype(std::uint8_t ch, std::uint8_t page) {
    page &= 7;
    int row = cursor_row(page);
    int col = cursor_column(page);
    switch (ch) {
        case 0x07: ++beeps_; return;
        case 0x08:
            if (col > 0) --col;
            break;
        case 0x0D: col = 0; break;
        case 0x0A: ++row; break;
        default:
            memory_.write8(cell_address(page, row, col), ch);  // the cell keeps its attribute
            ++col;
            if (col >= kColumns) {
                col = 0;
                ++row;
            }
            break;
    }
    if (row >= kRows) {
        // The new bottom line takes the attribute of the cell at the cursor on the bottom row.
        const std::uint8_t attr = memory_.read8(cell_address(page, kRows - 1, std::min(col, kColumns - 1)) + 1);
        scroll(true, 1, attr, 0, 0, kRows - 1, kColumns - 1, page);
        row = kRows - 1;
    }
    set_cursor(page, row, col);
}

void Video::write_chars(std::uint8_t page, std::uint8_t ch, std::uint8_t attr, std::uint16_t count, bool with_attr) {
    int row = cursor_row(page);
    int col = cursor_column(page);
    // The BIOS writes linearly from the cursor, running on into the following rows; it stops at
    // the end of the page.
    for (std::uint16_t i = 0; i < count; ++i) {
        if (row >= kRows) break;
        const auto a = cell_address(page, row, col);
        memory_.write8(a, ch);
        if (with_attr) memory_.write8(a + 1, attr);
        if (++col >= kColumns) {
            col = 0;
            ++row;
        }
    }
}

void Video::write_string(cpu::Registers& r) {
    const std::uint8_t page = r.bh() & 7;
    const std::uint8_t flags = r.al();
    const int saved_row = cursor_row(page);
    const int saved_col = cursor_column(page);
    set_cursor(page, r.dh(), r.dl());
    std::uint16_t offset = r.bp();
    std::uint8_t attr = r.bl();
    const std::uint16_t stride = (flags & 2) ? 2 : 1;
    for (std::uint16_t i = 0; i < r.cx(); ++i) {
        const std::uint8_t ch = memory_.read8(r.es(), offset++);
        if (flags & 2) attr = memory_.read8(r.es(), offset++);
        if (ch == 0x0A && cursor_row(page) == kRows - 1) {
            // A run of line feeds on the bottom row: each would scroll by one with the attribute
            // under the cursor, which the first scroll makes the same for all; so scroll once.
            std::uint32_t run = 1;
            while (i + 1 < r.cx() && memory_.read8(r.es(), offset) == 0x0A) {
                ++i;
                offset = static_cast<std::uint16_t>(offset + stride);
                ++run;
            }
            const std::uint8_t below = memory_.read8(cell_address(page, kRows - 1, cursor_column(page)) + 1);
            scroll(true, static_cast<std::uint8_t>(std::min<std::uint32_t>(run, kRows)), below, 0, 0, kRows - 1,
                   kColumns - 1, page);
            continue;
        }
        if (ch == 0x07 || ch == 0x08 || ch == 0x0A || ch == 0x0D) {
            teletype(ch, page);
            continue;
        }
        write_chars(page, ch, attr, 1, true);
        // Move on as teletype output does, without writing the character a second time.
        int row = cursor_row(page);
        int col = cursor_column(page) + 1;
        if (col >= kColumns) {
            col = 0;
            ++row;
        }
        if (row >= kRows) {
            scroll(true, 1, attr, 0, 0, kRows - 1, kColumns - 1, page);
            row = kRows - 1;
        }
        set_cursor(page, row, col);
    }
    if (!(flags & 1)) set_cursor(page, saved_row, saved_col);
}

void Video::int10(cpu::Registers& r) {
    ++calls_[r.ah()];
    switch (r.ah()) {
        case 0x00: set_mode(r.al()); break;
        case 0x01: memory_.write16(bda::kSegment, bda::kCursorShape, r.cx()); break;
        case 0x02: set_cursor(r.bh() & 7, r.dh(), r.dl()); break;
        case 0x03: {
            const std::uint8_t page = r.bh() & 7;
            r.set_dh(static_cast<std::uint8_t>(cursor_row(page)));
            r.set_dl(static_cast<std::uint8_t>(cursor_column(page)));
            r.cx() = memory_.read16(bda::kSegment, bda::kCursorShape);
            break;
        }
        case 0x05: {
            const std::uint8_t page = r.al() & 7;
            memory_.write8(bda::at(bda::kActivePage), page);
            memory_.write16(bda::kSegment, bda::kPageStart, page_base_offset(page));
            set_cursor(page, cursor_row(page), cursor_column(page));
            memory_.tell_seen_anew(cell_address(page, 0, 0), kPageBytes);  // another text is on the screen
            break;
        }
        case 0x06:
        case 0x07: scroll(r.ah() == 0x06, r.al(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl(), active_page()); break;
        case 0x08: {
            const std::uint8_t page = r.bh() & 7;
            const auto a = cell_address(page, cursor_row(page), cursor_column(page));
            r.set_al(memory_.read8(a));
            r.set_ah(memory_.read8(a + 1));
            break;
        }
        case 0x09: write_chars(r.bh() & 7, r.al(), r.bl(), r.cx(), true); break;
        case 0x0A: write_chars(r.bh() & 7, r.al(), 0, r.cx(), false); break;
        case 0x0E:  // the PC's BIOS writes on the page shown, whatever BH holds
            teletype(r.al(), active_page());
            break;
        case 0x0F:
            r.set_al(mode());
            r.set_ah(static_cast<std::uint8_t>(memory_.read16(bda::kSegment, bda::kColumns)));
            r.set_bh(active_page());
            break;
        case 0x13: write_string(r); break;
        default: break;  // EGA/VGA services are not present: registers come back unchanged
    }
}

TextScreen Video::snapshot() const {
    TextScreen s;
    const std::uint8_t page = active_page();
    for (int row = 0; row < kRows; ++row)
        for (int col = 0; col < kColumns; ++col) {
            const auto a = cell_address(page, row, col);
            const auto i = static_cast<std::size_t>(row * kColumns + col);
            s.chars[i] = memory_.read8(a);
            s.attrs[i] = memory_.read8(a + 1);
        }
    s.cursor_row = cursor_row(page);
    s.cursor_column = cursor_column(page);
    s.cursor_visible = !cursor_hidden() && s.cursor_row < kRows && s.cursor_column < kColumns;
    s.mode = mode();
    s.page = page;
    return s;
}

std::uint8_t Video::read_port(std::uint16_t port) {
    switch (port) {
        case 0x3D4:
        case 0x3B4: return crtc_index_;
        case 0x3D5:
        case 0x3B5: return crtc_[crtc_index_ & 31];
        case 0x3DA:
        case 0x3BA:
            // Retrace bits toggle on every read so that programs waiting for retrace go on.
            status_toggle_ ^= 0x09;
            return status_toggle_;
        default: return 0xFF;
    }
}

void Video::write_port(std::uint16_t port, std::uint8_t value) {
    switch (port) {
        case 0x3D4:
        case 0x3B4: crtc_index_ = value; break;
        case 0x3D5:
        case 0x3B5: crtc_[crtc_index_ & 31] = value; break;
        default: break;
    }
}

}  // namespace pc
