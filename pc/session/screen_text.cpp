#include "session/screen_text.hpp"

#include <array>
#include <stdexcept>
#include <utility>
#include <vector>

#include "bios/cp437.hpp"

namespace pc {

namespace {

constexpr std::uint8_t kPlainAttribute = 0x07;  // light grey on black, what DOS clears the screen to
constexpr int kAttributeCount = 256;

constexpr std::array<std::string_view, 16> kColourNames{
    "black",     "blue",       "green",       "cyan",       "red",       "magenta",       "brown",  "light grey",
    "dark grey", "light blue", "light green", "light cyan", "light red", "light magenta", "yellow", "white"};


std::string hex_byte(std::uint8_t value) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    return {digits[value >> 4], digits[value & 0x0F]};
}

std::string two_digits(int value) { return {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)}; }

// The symbol for the n-th attribute other than 07h. After a-z, A-Z and 0-9 come Latin letters
// from U+00C0 on (skipping the multiplication and division signs), so even all 256 attributes on one screen get a
// one-character symbol that cannot be mistaken for the frame or for '.'.
char32_t nth_symbol(int n) {
    if (n < 26) return static_cast<char32_t>(U'a' + n);
    n -= 26;
    if (n < 26) return static_cast<char32_t>(U'A' + n);
    n -= 26;
    if (n < 10) return static_cast<char32_t>(U'0' + n);
    n -= 10;
    char32_t c = static_cast<char32_t>(0xC0 + n);
    if (c >= 0xD7) ++c;  // multiplication sign
    if (c >= 0xF7) ++c;  // division sign
    return c;
}

// Which symbol stands for which attribute in the attribute plane of one screen.
class AttributeLegend {
public:
    explicit AttributeLegend(const TextScreen& screen) {
        if (occurs(screen, kPlainAttribute)) assign(kPlainAttribute, ".");
        int next = 0;
        for (const std::uint8_t attribute : screen.attrs) {
            if (symbols_[attribute].empty()) assign(attribute, cp437::utf8_of(nth_symbol(next++)));
        }
    }

    const std::string& symbol(std::uint8_t attribute) const { return symbols_[attribute]; }

    // "a = 1F (white on blue)", one line each, in the order the symbols were given out.
    std::string lines() const {
        std::string out;
        for (const std::uint8_t attribute : order_) {
            out += symbols_[attribute] + " = " + hex_byte(attribute) + " (" + describe_attribute(attribute) + ")\n";
        }
        return out;
    }

private:
    static bool occurs(const TextScreen& screen, std::uint8_t attribute) {
        for (const std::uint8_t a : screen.attrs) {
            if (a == attribute) return true;
        }
        return false;
    }

    void assign(std::uint8_t attribute, std::string symbol) {
        symbols_[attribute] = std::move(symbol);
        order_.push_back(attribute);
    }

    std::array<std::string, kAttributeCount> symbols_;
    std::vector<std::uint8_t> order_;
};

std::string framed(int row, const std::string& cells) { return two_digits(row) + " |" + cells + "|\n"; }

std::string row_cells(const TextScreen& screen, int row) {
    std::string out;
    for (int column = 0; column < TextScreen::kColumns; ++column) out += cp437::to_utf8(screen.char_at(row, column));
    return out;
}

std::string header(const TextScreen& screen) {
    return "mode " + hex_byte(screen.mode) + "h, page " + std::to_string(screen.page) + ", cursor row " +
           std::to_string(screen.cursor_row) + " column " + std::to_string(screen.cursor_column) + ", " +
           (screen.cursor_visible ? "visible" : "hidden") + "\n";
}

std::string character_plane(const TextScreen& screen) {
    std::string out;
    for (int row = 0; row < TextScreen::kRows; ++row) out += framed(row, row_cells(screen, row));
    return out;
}

std::string attribute_plane(const TextScreen& screen, const AttributeLegend& legend) {
    std::string out;
    for (int row = 0; row < TextScreen::kRows; ++row) {
        std::string cells;
        for (int column = 0; column < TextScreen::kColumns; ++column)
            cells += legend.symbol(screen.attr_at(row, column));
        out += framed(row, cells);
    }
    return out;
}

bool blank(std::uint8_t code) { return cp437::to_unicode(code) == U' '; }

}  // namespace

std::string format_screen(const TextScreen& screen) {
    const AttributeLegend legend(screen);
    return header(screen) + "\n" + character_plane(screen) + "\nattributes\n" + attribute_plane(screen, legend) + "\n" +
           legend.lines();
}

std::string row_text(const TextScreen& screen, int row) {
    if (row < 0 || row >= TextScreen::kRows) {
        throw std::out_of_range("row " + std::to_string(row) + " is off the screen (rows 0-24)");
    }
    int end = TextScreen::kColumns;
    while (end > 0 && blank(screen.char_at(row, end - 1))) --end;
    std::string out;
    for (int column = 0; column < end; ++column) out += cp437::to_utf8(screen.char_at(row, column));
    return out;
}

std::string screen_text(const TextScreen& screen) {
    std::vector<std::string> rows;
    for (int row = 0; row < TextScreen::kRows; ++row) rows.push_back(row_text(screen, row));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) out += (i == 0 ? "" : "\n") + rows[i];
    return out;
}

std::string_view colour_name(int colour) {
    if (colour < 0 || colour >= static_cast<int>(kColourNames.size())) {
        throw std::out_of_range("colour " + std::to_string(colour) + " is not a CGA colour (0-15)");
    }
    return kColourNames[static_cast<std::size_t>(colour)];
}

std::string describe_attribute(std::uint8_t attribute) {
    std::string out{colour_name(attribute & 0x0F)};
    out += " on ";
    out += colour_name((attribute >> 4) & 0x07);
    if ((attribute & 0x80) != 0) out += ", blink";
    return out;
}

}  // namespace pc
