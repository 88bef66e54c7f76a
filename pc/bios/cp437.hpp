// The PC's character set (code page 437) as the screen shows it, and conversions between its
// codes and Unicode text for front ends, snapshots and scripts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc::cp437 {

// The character the video card draws for a code. Code 00h draws nothing, so it reads as a space;
// 01h-1Fh and 7Fh are the card's pictures (smileys, card suits, arrows, the house), not controls.
char32_t to_unicode(std::uint8_t code);
std::string to_utf8(std::uint8_t code);

// The code that draws a character, if the card has it. A space gives 20h, never 00h.
std::optional<std::uint8_t> from_unicode(char32_t c);

// UTF-8 text as CP437 bytes. Control characters U+0000-U+001F and U+007F stand for the codes
// themselves, so "\r" stays 0Dh; the pictures drawn for those codes (e.g. U+263A) give them too.
// Throws std::invalid_argument on malformed UTF-8 or on a character the PC cannot show.
std::string decode_utf8_to_cp437(std::string_view utf8);

// CP437 bytes as UTF-8 text of what the screen would show.
std::string encode_cp437_to_utf8(std::string_view bytes);

// One Unicode character as UTF-8.
std::string utf8_of(char32_t c);

}  // namespace pc::cp437
