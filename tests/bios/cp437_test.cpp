/*
 * Checks the code page in both directions: single codes to glyphs and back, then whole strings
 * between UTF-8 and code bytes. The single-character lookup is strict, while the string decoder
 * also passes CR, LF, Tab and Esc through as themselves and throws std::invalid_argument for what
 * it cannot convert.
 */
#include "bios/cp437.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using namespace pc::cp437;

TEST(Cp437, ShowsTheCodesAsThePcDraws) {
    const struct {
        std::uint8_t code;
        char32_t glyph;
    } cases[] = {
        {0x00, U' '}, {0x01, U'☺'}, {0x0D, U'♪'}, {0x1B, U'←'}, {0x20, U' '}, {0x41, U'A'},
        {0x7E, U'~'}, {0x7F, U'⌂'}, {0x80, U'Ç'}, {0x9E, U'₧'}, {0xB3, U'│'}, {0xC9, U'╔'},
        {0xDB, U'█'}, {0xE1, U'ß'}, {0xE6, U'µ'}, {0xF9, U'∙'}, {0xFA, U'·'}, {0xFF, U'\u00A0'},
    };
    for (const auto& c : cases) EXPECT_EQ(to_unicode(c.code), c.glyph) << "code " << int(c.code);
}

TEST(Cp437, EveryCodeButBlankZeroComesBackFromItsGlyph) {
    // Starts at 1 because codes 0x00 and 0x20 both draw as a blank, and the reverse lookup can
    // give only one of them, 0x20. 0xFF survives since its glyph is U+00A0, not a plain space.
    for (int code = 1; code < 256; ++code) {
        const auto back = from_unicode(to_unicode(static_cast<std::uint8_t>(code)));
        ASSERT_TRUE(back.has_value()) << "code " << code;
        EXPECT_EQ(*back, code);
    }
    EXPECT_EQ(from_unicode(U' '), 0x20);
}

TEST(Cp437, CharactersThePcLacksHaveNoCode) {
    for (const char32_t c : {U'€', U'\u00A9', U'\n', U'\u0000', U'\u4E2D'}) EXPECT_FALSE(from_unicode(c).has_value());
}

TEST(Cp437, DecodesUtf8TextToCodes) {
    EXPECT_EQ(decode_utf8_to_cp437("Ab é│☺"), "Ab \x82\xB3\x01");
    EXPECT_EQ(decode_utf8_to_cp437("\r\n\t\x1B"), "\r\n\t\x1B");  // controls stand for themselves
    EXPECT_EQ(decode_utf8_to_cp437(""), "");
}

TEST(Cp437, EncodeThenDecodeGivesTheBytesBack) {
    std::string all;
    for (int code = 1; code < 256; ++code) all += static_cast<char>(code);
    EXPECT_EQ(decode_utf8_to_cp437(encode_cp437_to_utf8(all)), all);
    // The explicit length 2 keeps the leading NUL, which would otherwise end the literal.
    EXPECT_EQ(encode_cp437_to_utf8(std::string("\0\xC4", 2)), " ─");
}

TEST(Cp437, RejectsTextItCannotShowNamingTheCharacter) {
    try {
        decode_utf8_to_cp437("price: 5€");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "the PC has no character for \"€\" (U+20AC)");
    }
}

TEST(Cp437, RejectsMalformedUtf8) {
    // In order: a lead byte with nothing after it, a stray continuation byte, an overlong slash, a
    // surrogate, a five-byte form and a three-byte sequence cut short.
    for (const char* bad : {"\xC3", "a\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF8\x88\x80\x80\x80", "\xE2\x94"})
        EXPECT_THROW(decode_utf8_to_cp437(bad), std::invalid_argument) << bad;
}

}  // namespace
