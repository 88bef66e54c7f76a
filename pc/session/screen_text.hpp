// The text screen written out as plain text: what `dosrun --screen` saves at the end of a run and
// what tests compare with their expected files, so every part of it reads well in a diff.
//
//   mode 03h, page 0, cursor row 2 column 0, visible
//
//   00 |C:\>greet             (80 cells)             |
//   01 |Hello, world!                                |
//   ...
//   24 |                                             |
//
//   attributes
//   00 |.............................................|
//   01 |aaaaaaaaaaaaa................................|
//   ...
//
//   . = 07 (light grey on black)
//   a = 1F (white on blue)
//
// Characters are CP437 shown as UTF-8; the bars make trailing blanks visible. In the attribute
// plane each cell is one symbol: '.' for 07h, then a-z, A-Z, 0-9 and Latin letters from U+00C0
// on, given out in the order the attributes first occur (row by row).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bios/text_screen.hpp"

namespace pc {

std::string format_screen(const TextScreen& screen);

// Row `row` (0-24) as UTF-8 without its trailing blanks; throws std::out_of_range off the screen.
std::string row_text(const TextScreen& screen, int row);

// Every row as row_text gives it, joined by '\n'; blank rows at the bottom are left out, so a
// blank screen is "".
std::string screen_text(const TextScreen& screen);

// Name of CGA colour 0-15: "black" ... "white".
std::string_view colour_name(int colour);

// "light grey on black", "yellow on blue, blink".
std::string describe_attribute(std::uint8_t attribute);

}  // namespace pc
