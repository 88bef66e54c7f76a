// A picture of the text screen as the user sees it: what front ends, snapshots and tests read.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pc {

struct TextScreen {
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;

    std::array<std::uint8_t, kColumns * kRows> chars{};  // CP437 codes, row by row
    std::array<std::uint8_t, kColumns * kRows> attrs{};  // attribute bytes: bits 0-3 fg, 4-6 bg, 7 blink
    int cursor_row = 0;
    int cursor_column = 0;
    bool cursor_visible = true;
    std::uint8_t mode = 3;
    std::uint8_t page = 0;

    std::uint8_t char_at(int row, int column) const { return chars[static_cast<std::size_t>(row * kColumns + column)]; }
    std::uint8_t attr_at(int row, int column) const { return attrs[static_cast<std::size_t>(row * kColumns + column)]; }

    // Whether a row holds `text` (CP437), blanks and all: a text never runs on from one row into the next.
    bool shows(std::string_view text) const {
        for (int row = 0; row < kRows; ++row) {
            const std::string_view line(reinterpret_cast<const char*>(chars.data()) + row * kColumns, kColumns);
            if (line.find(text) != std::string_view::npos) return true;
        }
        return false;
    }
};

}  // namespace pc
