// web_assets OUTDIR: writes what the page takes from the native build's screen pictures, so that
// the page and `dosrun --screenshot` show the same PC:
//   OUTDIR/glyphs.txt   the 8x16 PC font, one glyph a line: "U+263A 00007e81a5818199bd8181 7e000000"
//                       (the Unicode character the page shows for the CP437 code, then its 16
//                       scan lines in hex, top first, bit 7 the leftmost pixel), read by make_font.py
//   OUTDIR/palette.css  the 16 CGA colours as classes: .f0-.f15 foreground, .b0-.b7 background
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "bios/cp437.hpp"
#include "session/screenshot.hpp"

namespace {

void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string glyph_lines(const pc::Font& font) {
    std::string out;
    for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<std::uint8_t>(code);
        out += fmt::format("U+{:04X} ", static_cast<std::uint32_t>(pc::cp437::to_unicode(c)));
        for (const std::uint8_t line : font.glyph(c)) out += fmt::format("{:02x}", line);
        out += '\n';
    }
    return out;
}

std::string palette_css() {
    std::string out = "/* The CGA colours, as dosrun --screenshot paints them (made by web_assets). */\n";
    for (int i = 0; i < 16; ++i) {
        const pc::Rgb c = pc::cga_colour(i);
        const std::string hex = fmt::format("#{:02x}{:02x}{:02x}", c.red, c.green, c.blue);
        out += fmt::format(".f{} {{ color: {}; }}\n", i, hex);
        if (i < 8) out += fmt::format(".b{} {{ background-color: {}; }}\n", i, hex);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: web_assets OUTDIR\n");
        return 2;
    }
    try {
        const std::filesystem::path dir = argv[1];
        std::filesystem::create_directories(dir);
        write(dir / "glyphs.txt", glyph_lines(pc::Font::load_psf(pc::Font::default_font_path())));
        write(dir / "palette.css", palette_css());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "web_assets: %s\n", e.what());
        return 1;
    }
    return 0;
}
