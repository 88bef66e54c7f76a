// The text screen as a picture: 80x25 cells of 8x16 pixels in the 16 CGA colours, written as PNG.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "bios/text_screen.hpp"

namespace pc {

// An 8x16 console font, reduced to the 256 glyphs of the PC's character set.
class Font {
public:
    static constexpr int kWidth = 8;
    static constexpr int kHeight = 16;
    using Glyph = std::array<std::uint8_t, kHeight>;  // one byte per scan line, bit 7 the leftmost pixel

    // A PSF1 or PSF2 font file, gzipped or plain. Glyphs are found through the font's Unicode table
    // (a character the font lacks is a box); a font without a table is taken to be in CP437 order.
    static Font load_psf(const std::filesystem::path& file);
    // The same from the file's (uncompressed) bytes; `origin` names them in error messages.
    static Font parse_psf(std::span<const std::uint8_t> bytes, const std::string& origin);

    // The IBM PC font shipped with Debian's console-data; throws if it is not installed.
    static std::filesystem::path default_font_path();

    // What stands in for a character the font has no glyph for: a hollow box.
    static const Glyph& missing_glyph();

    const Glyph& glyph(std::uint8_t cp437_code) const { return glyphs_[cp437_code]; }

private:
    explicit Font(const std::array<Glyph, 256>& glyphs) : glyphs_(glyphs) {}

    std::array<Glyph, 256> glyphs_;
};

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// CGA colour 0-15 as the monitor shows it.
Rgb cga_colour(int colour);

class RgbImage {
public:
    RgbImage(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    Rgb at(int x, int y) const;
    void set(int x, int y, Rgb colour);
    // Red, green, blue bytes per pixel, row by row from the top.
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::size_t offset(int x, int y) const;

    int width_;
    int height_;
    std::vector<std::uint8_t> bytes_;
};

// Foreground from attribute bits 0-3, background from bits 4-6; a blinking cell (bit 7) is drawn
// in the phase where its character shows. A visible cursor is an underline on the two bottom scan
// lines of its cell in the cell's foreground colour.
RgbImage render_screen(const TextScreen& screen, const Font& font);

void write_png(const RgbImage& image, const std::filesystem::path& png);
// The picture as the bytes of a PNG file.
std::vector<std::uint8_t> encode_png(const RgbImage& image);
std::vector<std::uint8_t> screenshot_png(const TextScreen& screen, const Font& font);

void write_screenshot(const TextScreen& screen, const std::filesystem::path& png, const Font& font);

}  // namespace pc
