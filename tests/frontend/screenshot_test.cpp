#include "session/screenshot.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace pc {
void PrintTo(const Rgb& colour, std::ostream* out) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", colour.red, colour.green, colour.blue);
    *out << text;
}
}  // namespace pc

namespace {

using pc::Font;
using pc::Rgb;
using pc::TextScreen;
using Glyph = Font::Glyph;
using Bytes = std::vector<std::uint8_t>;

// --- building font files

// A different bitmap for every glyph index, so a test can tell which glyph it was given.
Glyph numbered(std::size_t index) {
    Glyph g{};
    g.fill(static_cast<std::uint8_t>(index));
    g[0] = static_cast<std::uint8_t>(index >> 8 | 0x80);
    return g;
}

void add16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void add32(Bytes& b, std::uint32_t v) {
    add16(b, static_cast<std::uint16_t>(v));
    add16(b, static_cast<std::uint16_t>(v >> 16));
}
void add_glyphs(Bytes& b, std::size_t count, std::size_t height, const std::function<Glyph(std::size_t)>& glyph) {
    for (std::size_t i = 0; i < count; ++i) {
        const Glyph g = glyph(i);
        for (std::size_t y = 0; y < height; ++y) b.push_back(y < g.size() ? g[y] : 0);
    }
}

// PSF1; a non-empty `table` lists each glyph's 16-bit entries (the FFFFh ends are added).
Bytes psf1(std::uint8_t mode, std::uint8_t height, const std::vector<std::vector<std::uint16_t>>& table = {},
           const std::function<Glyph(std::size_t)>& glyph = numbered) {
    const std::size_t count = (mode & 1) != 0 ? 512 : 256;
    Bytes b{0x36, 0x04, mode, height};
    add_glyphs(b, count, height, glyph);
    if (!table.empty()) {
        for (std::size_t i = 0; i < count; ++i) {
            if (i < table.size()) {
                for (const std::uint16_t c : table[i]) add16(b, c);
            }
            add16(b, 0xFFFF);
        }
    }
    return b;
}

struct Psf2 {
    std::uint32_t width = 8, height = 16, glyph_bytes = 16, count = 256, header_size = 32;
    std::vector<std::string> table;  // UTF-8 entries per glyph (FFh ends added); empty: no table

    Bytes bytes() const {
        Bytes b{0x72, 0xB5, 0x4A, 0x86};
        for (const std::uint32_t v : {0u, header_size, table.empty() ? 0u : 1u, count, glyph_bytes, height, width})
            add32(b, v);
        b.resize(std::max<std::size_t>(b.size(), header_size));
        add_glyphs(b, count, glyph_bytes, numbered);
        if (!table.empty()) {
            for (std::size_t i = 0; i < count; ++i) {
                if (i < table.size()) b.insert(b.end(), table[i].begin(), table[i].end());
                b.push_back(0xFF);
            }
        }
        return b;
    }
};

Font parse(const Bytes& bytes) { return Font::parse_psf(bytes, "test.psf"); }

// A file under the test's temporary directory, removed afterwards.
class TempFile {
public:
    explicit TempFile(const std::string& name) : path_(std::filesystem::path(testing::TempDir()) / name) {}
    ~TempFile() { std::filesystem::remove(path_); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

    void write_plain(const Bytes& bytes) const {
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void write_gzip(const Bytes& bytes) const {
        gzFile out = gzopen(path_.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size()));
        gzclose(out);
    }
    Bytes read() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    std::filesystem::path path_;
};

std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// --- the font formats

TEST(Font, WithoutTableGlyphIndexIsTheCode) {
    const Font font = parse(psf1(0, 16));
    for (const int code : {0x00, 0x41, 0xC9, 0xFF}) {
        EXPECT_EQ(font.glyph(static_cast<std::uint8_t>(code)), numbered(static_cast<std::size_t>(code))) << code;
    }
}

TEST(Font, WithoutTableCodesBeyondTheLastGlyphAreBoxes) {
    Psf2 small;
    small.count = 128;
    const Font font = parse(small.bytes());
    EXPECT_EQ(font.glyph(0x7F), numbered(0x7F));
    EXPECT_EQ(font.glyph(0x80), Font::missing_glyph());
}

TEST(Font, Psf1TableMapsCharactersAndSkipsSequences) {
    std::vector<std::vector<std::uint16_t>> table(512);
    table[7] = {0x263A, 0xFFFE, 0x0041, 0x0301};  // ☺, then a sequence A + combining acute
    table[9] = {0x0041};  // A
    table[300] = {0x2554, 0x0020};  // ╔ and space on one glyph of the upper half
    const Font font = parse(psf1(0x03, 16, table));
    EXPECT_EQ(font.glyph(0x01), numbered(7));
    EXPECT_EQ(font.glyph(0x41), numbered(9));
    EXPECT_EQ(font.glyph(0xC9), numbered(300));
    EXPECT_EQ(font.glyph(0x20), numbered(300));
    EXPECT_EQ(font.glyph(0x00), numbered(300));  // NUL is shown as a space
    EXPECT_EQ(font.glyph(0x42), Font::missing_glyph());
}

TEST(Font, Psf2TableIsUtf8) {
    Psf2 font_file;
    font_file.table.resize(16);
    font_file.table[2] = "\u2554";  // ╔
    font_file.table[5] = "A";
    font_file.table[6] =
        "\xFE"
        "A\u0301";  // only a sequence
    font_file.table[10] = "\u00E9\u2591";  // é and ░
    const Font font = parse(font_file.bytes());
    EXPECT_EQ(font.glyph(0xC9), numbered(2));
    EXPECT_EQ(font.glyph(0x41), numbered(5));
    EXPECT_EQ(font.glyph(0x82), numbered(10));
    EXPECT_EQ(font.glyph(0xB0), numbered(10));
    EXPECT_EQ(font.glyph(0x42), Font::missing_glyph());
}

TEST(Font, MalformedFilesAreRejectedWithTheReason) {
    const Bytes psf1_with_table = psf1(0x02, 16, {{0x41}});
    Psf2 wide;
    wide.width = 9;
    const Bytes wide_bytes = wide.bytes();
    Psf2 tall_glyphs;
    tall_glyphs.glyph_bytes = 32;
    Psf2 short_header;
    short_header.header_size = 16;
    Psf2 empty;
    empty.count = 0;
    Psf2 bad_utf8;
    bad_utf8.table = {"A", "\x80"};
    Psf2 cut_utf8;
    cut_utf8.table = {"\xE2\x95"};  // two bytes of a three-byte character, then the FFh end

    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    const std::vector<Case> cases{
        {"empty", {}, "font test.psf is not a PSF font (bad magic number)"},
        {"gzip bytes", {0x1F, 0x8B, 0x08, 0x00}, "font test.psf is not a PSF font (bad magic number)"},
        {"PSF1 header cut", {0x36, 0x04, 0x02}, "font test.psf is truncated"},
        {"PSF1 glyphs cut", Bytes(psf1_with_table.begin(), psf1_with_table.begin() + 1000),
         "font test.psf is truncated"},
        {"PSF1 table cut", Bytes(psf1_with_table.begin(), psf1_with_table.end() - 1), "font test.psf is truncated"},
        {"PSF1 8x14", psf1(0, 14), "font test.psf is 8x14; only 8x16 fonts can be used"},
        {"PSF2 header cut", Bytes(wide_bytes.begin(), wide_bytes.begin() + 20), "font test.psf is truncated"},
        {"PSF2 9x16", wide_bytes, "font test.psf is 9x16; only 8x16 fonts can be used"},
        {"PSF2 glyph size", tall_glyphs.bytes(), "font test.psf has 32-byte glyphs; an 8x16 glyph is 16 bytes"},
        {"PSF2 header size", short_header.bytes(), "font test.psf has a header of 16 bytes (at least 32)"},
        {"PSF2 no glyphs", empty.bytes(), "font test.psf claims 0 glyphs"},
        {"PSF2 bad UTF-8", bad_utf8.bytes(), "font test.psf has a malformed Unicode table"},
        {"PSF2 cut UTF-8", cut_utf8.bytes(), "font test.psf has a malformed Unicode table"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of([&] { parse(c.bytes); }), c.message) << c.name;
}

TEST(Font, LoadsGzippedAndPlainFiles) {
    const Bytes bytes = psf1(0x02, 16, {{}, {0x263A}});
    const TempFile plain("plain.psf");
    const TempFile gzipped("packed.psf.gz");
    plain.write_plain(bytes);
    gzipped.write_gzip(bytes);
    for (const TempFile* file : {&plain, &gzipped}) {
        const Font font = Font::load_psf(file->path());
        EXPECT_EQ(font.glyph(0x01), numbered(1)) << file->path();
        EXPECT_EQ(font.glyph(0x02), Font::missing_glyph()) << file->path();
    }
}

TEST(Font, FileErrorsNameTheFile) {
    const TempFile missing("no-such-font.psf.gz");
    EXPECT_EQ(error_of([&] { Font::load_psf(missing.path()); }),
              "cannot open font file " + missing.path().string() + ": No such file or directory");

    const TempFile cut("cut.psf.gz");
    cut.write_gzip(psf1(0, 16));
    const Bytes packed = cut.read();
    cut.write_plain(Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2)));
    EXPECT_EQ(error_of([&] { Font::load_psf(cut.path()); }),
              "cannot read font file " + cut.path().string() + ": unexpected end of file");
}

// --- the PC font on this machine

TEST(DefaultFont, HasThePcGlyphs) {
    const Font font = Font::load_psf(Font::default_font_path());
    struct Case {
        std::uint8_t code;
        Glyph bitmap;
    };
    const Case cases[] = {
        {0x41, {0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00}},
        {0xDB, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0xC9, {0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x30, 0x37, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36}},
        {0x01, {0x00, 0x00, 0x7E, 0x81, 0xA5, 0x81, 0x81, 0xBD, 0x99, 0x81, 0x81, 0x7E, 0x00, 0x00, 0x00, 0x00}},
        {0xB0, {0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44}},
        {0x00, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(font.glyph(c.code), c.bitmap) << int{c.code};
}

TEST(DefaultFont, CoversEveryPcCharacter) {
    const Font font = Font::load_psf(Font::default_font_path());
    for (int code = 0; code < 256; ++code) {
        EXPECT_NE(font.glyph(static_cast<std::uint8_t>(code)), Font::missing_glyph()) << code;
    }
}

// --- drawing

// Every glyph lights the left half of its cell, so foreground and background sit side by side.
const Font& half_font() {
    static const Font font = parse(psf1(0, 16, {}, [](std::size_t) {
        Glyph g{};
        g.fill(0xF0);
        return g;
    }));
    return font;
}

TextScreen blank_screen(std::uint8_t attribute) {
    TextScreen screen;
    screen.chars.fill(0x20);
    screen.attrs.fill(attribute);
    screen.cursor_visible = false;
    return screen;
}

constexpr Rgb rgb(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value)};
}

TEST(Render, CellColoursComeFromTheAttribute) {
    struct Case {
        int row, column;
        std::uint8_t attribute;
        std::uint32_t foreground, background;
    };
    const Case cases[] = {
        {0, 0, 0x1E, 0xFFFF55, 0x0000AA},  // yellow on blue
        {3, 5, 0x9E, 0xFFFF55, 0x0000AA},  // blinking: background stays dark, character shown
        {12, 40, 0x70, 0x000000, 0xAAAAAA},  // black on light grey
        {20, 1, 0x4F, 0xFFFFFF, 0xAA0000},  // white on red
        {7, 60, 0xE6, 0xAA5500, 0xAA5500},  // brown on brown, blinking
        {24, 79, 0x3D, 0xFF55FF, 0x00AAAA},  // light magenta on cyan, bottom right
        {10, 10, 0x08, 0x555555, 0x000000},  // dark grey on black
    };
    for (const Case& c : cases) {
        TextScreen screen = blank_screen(0x07);
        screen.chars[static_cast<std::size_t>(c.row * 80 + c.column)] = 'X';
        screen.attrs[static_cast<std::size_t>(c.row * 80 + c.column)] = c.attribute;
        const pc::RgbImage image = pc::render_screen(screen, half_font());
        ASSERT_EQ(image.width(), 640);
        ASSERT_EQ(image.height(), 400);
        const int x = c.column * 8;
        const int y = c.row * 16;
        for (const int dy : {0, 15}) {
            EXPECT_EQ(image.at(x, y + dy), rgb(c.foreground)) << int{c.attribute};
            EXPECT_EQ(image.at(x + 3, y + dy), rgb(c.foreground)) << int{c.attribute};
            EXPECT_EQ(image.at(x + 4, y + dy), rgb(c.background)) << int{c.attribute};
            EXPECT_EQ(image.at(x + 7, y + dy), rgb(c.background)) << int{c.attribute};
        }
        if (c.column > 0) {
            EXPECT_EQ(image.at(x - 1, y), rgb(0x000000));  // the neighbour is untouched
        }
    }
}

TEST(Render, CursorUnderlinesTheTwoBottomScanLinesInTheForeground) {
    TextScreen screen = blank_screen(0x17);
    screen.attrs[3 * 80 + 5] = 0x1E;
    screen.cursor_row = 3;
    screen.cursor_column = 5;

    const pc::RgbImage hidden = pc::render_screen(screen, half_font());
    screen.cursor_visible = true;
    const pc::RgbImage shown = pc::render_screen(screen, half_font());

    const int right_half = 5 * 8 + 6;
    EXPECT_EQ(hidden.at(right_half, 3 * 16 + 15), rgb(0x0000AA));
    EXPECT_EQ(shown.at(right_half, 3 * 16 + 13), rgb(0x0000AA));
    EXPECT_EQ(shown.at(right_half, 3 * 16 + 14), rgb(0xFFFF55));
    EXPECT_EQ(shown.at(right_half, 3 * 16 + 15), rgb(0xFFFF55));
    EXPECT_EQ(shown.at(right_half + 8, 3 * 16 + 15), rgb(0x0000AA));  // the next cell
    int changed = 0;
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 640; ++x) changed += shown.at(x, y) != hidden.at(x, y);
    }
    EXPECT_EQ(changed, 2 * 4);  // the right half of two scan lines; the left half was lit already

    screen.cursor_row = 25;  // parked below the screen: not drawn
    EXPECT_EQ(pc::render_screen(screen, half_font()).bytes(), hidden.bytes());
}

// --- the PNG file

pc::RgbImage read_png(const std::filesystem::path& file) {
    png_image header{};
    header.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&header, file.c_str()) == 0) throw std::runtime_error(header.message);
    header.format = PNG_FORMAT_RGB;
    pc::RgbImage image(static_cast<int>(header.width), static_cast<int>(header.height));
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(header));
    if (png_image_finish_read(&header, nullptr, pixels.data(), 0, nullptr) == 0)
        throw std::runtime_error(header.message);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const std::size_t i =
                (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width()) + static_cast<std::size_t>(x)) *
                3;
            image.set(x, y, {pixels[i], pixels[i + 1], pixels[i + 2]});
        }
    }
    return image;
}

TEST(Screenshot, PngHoldsTheRenderedScreen) {
    TextScreen screen = blank_screen(0x1F);
    const std::string text = "\xC9\xCD\xBB Hello \x01 \xB0\xB1\xB2\xDB";
    for (std::size_t i = 0; i < text.size(); ++i) screen.chars[i + 85] = static_cast<std::uint8_t>(text[i]);
    screen.attrs[90] = 0xCE;
    screen.cursor_visible = true;
    screen.cursor_row = 1;
    screen.cursor_column = 20;
    const Font font = Font::load_psf(Font::default_font_path());
    const TempFile png("screen.png");

    pc::write_screenshot(screen, png.path(), font);
    const pc::RgbImage read = read_png(png.path());
    EXPECT_EQ(read.width(), 640);
    EXPECT_EQ(read.height(), 400);
    EXPECT_EQ(read.bytes(), pc::render_screen(screen, font).bytes());
}

TEST(Screenshot, UnwritablePathIsAnError) {
    const std::filesystem::path png = std::filesystem::path(testing::TempDir()) / "no-such-dir" / "screen.png";
    EXPECT_EQ(error_of([&] { pc::write_screenshot(blank_screen(0x07), png, half_font()); }),
              "cannot write screenshot " + png.string() + ": No such file or directory");
}

}  // namespace
