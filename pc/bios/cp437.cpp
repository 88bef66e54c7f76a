#include "bios/cp437.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace pc::cp437 {

namespace {

// What each code looks like on screen, row by row of sixteen codes.
// clang-format off
constexpr std::array<char32_t, 256> kGlyphs{
    // 00h-0Fh: 00h is blank; the rest are the card's pictures
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    // 10h-1Fh
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
    // 20h-7Fh: ASCII, then the house at 7Fh
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',
    // 80h-AFh: accented letters, currency, Spanish punctuation, fractions
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç', U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',
    U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù', U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',
    U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º', U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',
    // B0h-DFh: shades, box drawing, blocks
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
    // E0h-FFh: Greek letters and mathematics; FFh is a non-breaking space
    U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',
    U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈', U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0',
};
// clang-format on

struct Reverse {
    char32_t glyph;
    std::uint8_t code;
};

// Glyph -> code, sorted for binary search. Code 00h is left out: its blank belongs to 20h.
constexpr std::array<Reverse, 255> make_reverse() {
    std::array<Reverse, 255> table{};
    for (std::size_t code = 1; code < kGlyphs.size(); ++code)
        table[code - 1] = {kGlyphs[code], static_cast<std::uint8_t>(code)};
    std::sort(table.begin(), table.end(), [](const Reverse& a, const Reverse& b) { return a.glyph < b.glyph; });
    return table;
}

constexpr std::array<Reverse, 255> kReverse = make_reverse();

constexpr bool is_control(char32_t c) { return c < 0x20 || c == 0x7F; }

std::string codepoint_label(char32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    return buffer;
}


// Reads code points one at a time, rejecting what is not well-formed UTF-8
// (stray continuation bytes, truncated sequences, overlong forms, surrogates).
class Utf8Reader {
public:
    explicit Utf8Reader(std::string_view text) : text_(text) {}

    bool done() const { return pos_ >= text_.size(); }

    char32_t next() {
        const std::size_t start = pos_;
        const auto lead = byte();
        if (lead < 0x80) return lead;
        const Lead form = classify(lead, start);
        char32_t c = lead & form.payload_mask;
        for (int i = 0; i < form.continuation; ++i) {
            if (done()) fail(start);
            const auto b = byte();
            if ((b & 0xC0) != 0x80) fail(start);
            c = (c << 6) | (b & 0x3Fu);
        }
        if (c < form.smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) fail(start);
        return c;
    }

private:
    // A lead byte's promise: how many continuation bytes follow and the least value they may encode.
    struct Lead {
        int continuation;
        std::uint8_t payload_mask;
        char32_t smallest;
    };

    Lead classify(std::uint8_t lead, std::size_t at) const {
        if ((lead & 0xE0) == 0xC0) return {1, 0x1F, 0x80};
        if ((lead & 0xF0) == 0xE0) return {2, 0x0F, 0x800};
        if ((lead & 0xF8) == 0xF0) return {3, 0x07, 0x10000};
        fail(at);
    }

    std::uint8_t byte() { return static_cast<std::uint8_t>(text_[pos_++]); }

    [[noreturn]] void fail(std::size_t at) const {
        throw std::invalid_argument("malformed UTF-8 at byte " + std::to_string(at) + " of the text");
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::string utf8_of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

char32_t to_unicode(std::uint8_t code) { return kGlyphs[code]; }

std::string to_utf8(std::uint8_t code) { return utf8_of(kGlyphs[code]); }

std::optional<std::uint8_t> from_unicode(char32_t c) {
    const auto it = std::lower_bound(kReverse.begin(), kReverse.end(), c,
                                     [](const Reverse& r, char32_t value) { return r.glyph < value; });
    if (it == kReverse.end() || it->glyph != c) return std::nullopt;
    return it->code;
}

std::string decode_utf8_to_cp437(std::string_view utf8) {
    std::string out;
    Utf8Reader reader(utf8);
    while (!reader.done()) {
        const char32_t c = reader.next();
        if (is_control(c)) {
            out += static_cast<char>(c);
            continue;
        }
        const auto code = from_unicode(c);
        if (!code)
            throw std::invalid_argument("the PC has no character for \"" + utf8_of(c) + "\" (" + codepoint_label(c) +
                                        ")");
        out += static_cast<char>(*code);
    }
    return out;
}

std::string encode_cp437_to_utf8(std::string_view bytes) {
    std::string out;
    for (const char b : bytes) out += to_utf8(static_cast<std::uint8_t>(b));
    return out;
}

}  // namespace pc::cp437
