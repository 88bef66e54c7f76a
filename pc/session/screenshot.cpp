#include "session/screenshot.hpp"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "bios/cp437.hpp"

namespace pc {

namespace {

constexpr std::array<Rgb, 16> kCgaPalette{{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

constexpr int kPcCodes = 256;
constexpr int kCursorScanLines = 2;  // the bottom lines of the cell the cursor underlines

// --- reading the file

struct GzCloser {
    void operator()(gzFile file) const { gzclose(file); }
};
using GzFile = std::unique_ptr<std::remove_pointer_t<gzFile>, GzCloser>;

// zlib's account of what went wrong, without the file name it puts in front.
std::string gz_error(gzFile file, const std::filesystem::path& path) {
    int code = Z_OK;
    const std::string message = gzerror(file, &code);
    if (code == Z_OK) return "";
    const std::string prefix = path.string() + ": ";
    return message.starts_with(prefix) ? message.substr(prefix.size()) : message;
}

// The whole file, inflated if it is gzipped (zlib passes plain files through unchanged).
std::vector<std::uint8_t> read_font_file(const std::filesystem::path& file) {
    errno = 0;
    const GzFile in{gzopen(file.c_str(), "rb")};
    if (!in) {
        throw std::runtime_error("cannot open font file " + file.string() + ": " +
                                 (errno != 0 ? std::strerror(errno) : "out of memory"));
    }
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 16384> chunk{};
    for (;;) {
        const int count = gzread(in.get(), chunk.data(), static_cast<unsigned>(chunk.size()));
        if (count <= 0) break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + count);
    }
    // A damaged or cut-off gzip stream ends the loop like the end of the file does; zlib tells which.
    if (const std::string error = gz_error(in.get(), file); !error.empty()) {
        throw std::runtime_error("cannot read font file " + file.string() + ": " + error);
    }
    return bytes;
}

// --- taking the PSF formats apart

// Little-endian fields from the font's bytes; running off the end means the file is cut short.
class ByteReader {
public:
    ByteReader(std::span<const std::uint8_t> bytes, std::string origin) : bytes_(bytes), origin_(std::move(origin)) {}

    std::uint8_t u8() {
        need(1);
        return bytes_[position_++];
    }
    std::uint16_t u16() {
        const std::uint16_t low = u8();
        return static_cast<std::uint16_t>(low | (u8() << 8));
    }
    std::uint32_t u32() {
        const std::uint32_t low = u16();
        return low | (static_cast<std::uint32_t>(u16()) << 16);
    }
    Font::Glyph glyph() {
        need(Font::kHeight);
        Font::Glyph g{};
        std::memcpy(g.data(), bytes_.data() + position_, g.size());
        position_ += g.size();
        return g;
    }
    void seek(std::size_t position) {
        if (position > bytes_.size()) fail("is truncated");
        position_ = position;
    }

    [[noreturn]] void fail(const std::string& what) const { throw std::runtime_error("font " + origin_ + " " + what); }

private:
    void need(std::size_t count) const {
        if (bytes_.size() - position_ < count) fail("is truncated");
    }

    std::span<const std::uint8_t> bytes_;
    std::string origin_;
    std::size_t position_ = 0;
};

using UnicodeTable = std::unordered_map<char32_t, std::size_t>;  // character -> glyph index

struct PsfContents {
    std::vector<Font::Glyph> glyphs;
    std::optional<UnicodeTable> unicode;  // absent: the glyphs are in CP437 order
};

constexpr std::array<std::uint8_t, 2> kPsf1Magic{0x36, 0x04};
constexpr std::array<std::uint8_t, 4> kPsf2Magic{0x72, 0xB5, 0x4A, 0x86};

std::vector<Font::Glyph> read_glyphs(ByteReader& in, std::size_t count) {
    std::vector<Font::Glyph> glyphs;
    glyphs.reserve(count);
    for (std::size_t i = 0; i < count; ++i) glyphs.push_back(in.glyph());
    return glyphs;
}

void reject_size(ByteReader& in, std::uint32_t width, std::uint32_t height) {
    if (width != Font::kWidth || height != Font::kHeight) {
        in.fail("is " + std::to_string(width) + "x" + std::to_string(height) + "; only 8x16 fonts can be used");
    }
}

// PSF1: per glyph, 16-bit characters up to FFFFh; after FFFEh come sequences of combining
// characters, which a text screen cell cannot show and are skipped.
UnicodeTable read_psf1_table(ByteReader& in, std::size_t glyph_count) {
    constexpr std::uint16_t kSequence = 0xFFFE;
    constexpr std::uint16_t kEnd = 0xFFFF;
    UnicodeTable table;
    for (std::size_t glyph = 0; glyph < glyph_count; ++glyph) {
        bool in_sequence = false;
        for (std::uint16_t c = in.u16(); c != kEnd; c = in.u16()) {
            if (c == kSequence) in_sequence = true;
            if (!in_sequence) table.emplace(c, glyph);
        }
    }
    return table;
}

PsfContents parse_psf1(ByteReader& in) {
    constexpr std::uint8_t kMode512 = 0x01;
    constexpr std::uint8_t kModeTable = 0x02 | 0x04;  // a table, with or without sequences
    in.seek(kPsf1Magic.size());
    const std::uint8_t mode = in.u8();
    const std::uint8_t height = in.u8();
    reject_size(in, Font::kWidth, height);
    const std::size_t count = (mode & kMode512) != 0 ? 512 : 256;
    PsfContents font{read_glyphs(in, count), std::nullopt};
    if ((mode & kModeTable) != 0) font.unicode = read_psf1_table(in, count);
    return font;
}

// One UTF-8 character whose first byte has been read.
char32_t read_utf8(ByteReader& in, std::uint8_t first) {
    int more = 0;
    char32_t c = 0;
    if (first < 0x80) return first;
    if ((first & 0xE0) == 0xC0) {
        more = 1;
        c = first & 0x1Fu;
    } else if ((first & 0xF0) == 0xE0) {
        more = 2;
        c = first & 0x0Fu;
    } else if ((first & 0xF8) == 0xF0) {
        more = 3;
        c = first & 0x07u;
    } else {
        in.fail("has a malformed Unicode table");
    }
    for (; more > 0; --more) {
        const std::uint8_t next = in.u8();
        if ((next & 0xC0) != 0x80) in.fail("has a malformed Unicode table");
        c = (c << 6) | (next & 0x3Fu);
    }
    return c;
}

// PSF2: per glyph, UTF-8 characters up to an FFh byte; after an FEh byte come sequences (skipped).
UnicodeTable read_psf2_table(ByteReader& in, std::size_t glyph_count) {
    constexpr std::uint8_t kSequence = 0xFE;
    constexpr std::uint8_t kEnd = 0xFF;
    UnicodeTable table;
    for (std::size_t glyph = 0; glyph < glyph_count; ++glyph) {
        bool in_sequence = false;
        for (std::uint8_t b = in.u8(); b != kEnd; b = in.u8()) {
            if (b == kSequence) {
                in_sequence = true;
                continue;
            }
            const char32_t c = read_utf8(in, b);
            if (!in_sequence) table.emplace(c, glyph);
        }
    }
    return table;
}

PsfContents parse_psf2(ByteReader& in) {
    constexpr std::uint32_t kHeaderSize = 32;
    constexpr std::uint32_t kFlagTable = 0x01;
    constexpr std::uint32_t kMaxGlyphs = 65536;
    in.seek(kPsf2Magic.size());
    in.u32();  // version
    const std::uint32_t header_size = in.u32();
    const std::uint32_t flags = in.u32();
    const std::uint32_t count = in.u32();
    const std::uint32_t glyph_bytes = in.u32();
    const std::uint32_t height = in.u32();
    const std::uint32_t width = in.u32();
    reject_size(in, width, height);
    if (header_size < kHeaderSize) in.fail("has a header of " + std::to_string(header_size) + " bytes (at least 32)");
    if (glyph_bytes != Font::kHeight) {
        in.fail("has " + std::to_string(glyph_bytes) + "-byte glyphs; an 8x16 glyph is 16 bytes");
    }
    if (count == 0 || count > kMaxGlyphs) in.fail("claims " + std::to_string(count) + " glyphs");
    in.seek(header_size);
    PsfContents font{read_glyphs(in, count), std::nullopt};
    if ((flags & kFlagTable) != 0) font.unicode = read_psf2_table(in, count);
    return font;
}

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& magic) {
    return bytes.size() >= N && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// The glyph drawn for CP437 code `code`.
const Font::Glyph& pc_glyph(const PsfContents& font, std::uint8_t code) {
    if (!font.unicode) return code < font.glyphs.size() ? font.glyphs[code] : Font::missing_glyph();
    const auto found = font.unicode->find(cp437::to_unicode(code));
    if (found == font.unicode->end() || found->second >= font.glyphs.size()) return Font::missing_glyph();
    return font.glyphs[found->second];
}

// --- drawing

void draw_cell(RgbImage& image, int row, int column, const Font::Glyph& glyph, Rgb foreground, Rgb background) {
    const int left = column * Font::kWidth;
    const int top = row * Font::kHeight;
    for (int y = 0; y < Font::kHeight; ++y) {
        for (int x = 0; x < Font::kWidth; ++x) {
            const bool lit = (glyph[static_cast<std::size_t>(y)] & (0x80 >> x)) != 0;
            image.set(left + x, top + y, lit ? foreground : background);
        }
    }
}

void draw_cursor(RgbImage& image, int row, int column, Rgb colour) {
    const int left = column * Font::kWidth;
    const int bottom = (row + 1) * Font::kHeight;
    for (int y = bottom - kCursorScanLines; y < bottom; ++y) {
        for (int x = left; x < left + Font::kWidth; ++x) image.set(x, y, colour);
    }
}

bool on_screen(int row, int column) {
    return row >= 0 && row < TextScreen::kRows && column >= 0 && column < TextScreen::kColumns;
}

}  // namespace

// --- Font

Font Font::load_psf(const std::filesystem::path& file) {
    const std::vector<std::uint8_t> bytes = read_font_file(file);
    return parse_psf(bytes, file.string());
}

Font Font::parse_psf(std::span<const std::uint8_t> bytes, const std::string& origin) {
    ByteReader in(bytes, origin);
    PsfContents contents;
    if (starts_with(bytes, kPsf1Magic)) {
        contents = parse_psf1(in);
    } else if (starts_with(bytes, kPsf2Magic)) {
        contents = parse_psf2(in);
    } else {
        in.fail("is not a PSF font (bad magic number)");
    }
    std::array<Glyph, kPcCodes> glyphs{};
    for (int code = 0; code < kPcCodes; ++code) {
        glyphs[static_cast<std::size_t>(code)] = pc_glyph(contents, static_cast<std::uint8_t>(code));
    }
    return Font(glyphs);
}

std::filesystem::path Font::default_font_path() {
    const std::filesystem::path path = "/usr/share/consolefonts/default8x16.psf.gz";
    if (!std::filesystem::exists(path)) {
        throw std::runtime_error("PC font " + path.string() + " is missing; install the Debian package console-data");
    }
    return path;
}

const Font::Glyph& Font::missing_glyph() {
    static constexpr Glyph kBox{0x00, 0x00, 0x7E, 0x42, 0x42, 0x42, 0x42, 0x42,
                                0x42, 0x42, 0x42, 0x42, 0x42, 0x7E, 0x00, 0x00};
    return kBox;
}

// --- pictures

Rgb cga_colour(int colour) {
    if (colour < 0 || colour >= static_cast<int>(kCgaPalette.size())) {
        throw std::out_of_range("colour " + std::to_string(colour) + " is not a CGA colour (0-15)");
    }
    return kCgaPalette[static_cast<std::size_t>(colour)];
}

RgbImage::RgbImage(int width, int height) : width_(width), height_(height) {
    if (width <= 0 || height <= 0) {
        throw std::invalid_argument("image size " + std::to_string(width) + "x" + std::to_string(height) + " is empty");
    }
    bytes_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
}

std::size_t RgbImage::offset(int x, int y) const {
    if (x < 0 || x >= width_ || y < 0 || y >= height_) {
        throw std::out_of_range("pixel " + std::to_string(x) + "," + std::to_string(y) + " is outside the " +
                                std::to_string(width_) + "x" + std::to_string(height_) + " image");
    }
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 3;
}

Rgb RgbImage::at(int x, int y) const {
    const std::size_t i = offset(x, y);
    return {bytes_[i], bytes_[i + 1], bytes_[i + 2]};
}

void RgbImage::set(int x, int y, Rgb colour) {
    const std::size_t i = offset(x, y);
    bytes_[i] = colour.red;
    bytes_[i + 1] = colour.green;
    bytes_[i + 2] = colour.blue;
}

RgbImage render_screen(const TextScreen& screen, const Font& font) {
    RgbImage image(TextScreen::kColumns * Font::kWidth, TextScreen::kRows * Font::kHeight);
    for (int row = 0; row < TextScreen::kRows; ++row) {
        for (int column = 0; column < TextScreen::kColumns; ++column) {
            const std::uint8_t attribute = screen.attr_at(row, column);
            draw_cell(image, row, column, font.glyph(screen.char_at(row, column)), cga_colour(attribute & 0x0F),
                      cga_colour((attribute >> 4) & 0x07));
        }
    }
    const int row = screen.cursor_row;
    const int column = screen.cursor_column;
    // A cursor moved off the screen is how programs hide it, so it is simply not drawn.
    if (screen.cursor_visible && on_screen(row, column)) {
        draw_cursor(image, row, column, cga_colour(screen.attr_at(row, column) & 0x0F));
    }
    return image;
}

void write_png(const RgbImage& image, const std::filesystem::path& png) {
    png_image header{};
    header.version = PNG_IMAGE_VERSION;
    header.width = static_cast<png_uint_32>(image.width());
    header.height = static_cast<png_uint_32>(image.height());
    header.format = PNG_FORMAT_RGB;
    // libpng releases its own state whether this succeeds or fails.
    if (png_image_write_to_file(&header, png.c_str(), 0, image.bytes().data(), 0, nullptr) == 0) {
        throw std::runtime_error("cannot write screenshot " + png.string() + ": " + header.message);
    }
}

std::vector<std::uint8_t> encode_png(const RgbImage& image) {
    png_image header{};
    header.version = PNG_IMAGE_VERSION;
    header.width = static_cast<png_uint_32>(image.width());
    header.height = static_cast<png_uint_32>(image.height());
    header.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (png_image_write_to_memory(&header, nullptr, &size, 0, image.bytes().data(), 0, nullptr) == 0)
        throw std::runtime_error(std::string("cannot make the PNG picture: ") + header.message);
    std::vector<std::uint8_t> png(size);
    if (png_image_write_to_memory(&header, png.data(), &size, 0, image.bytes().data(), 0, nullptr) == 0)
        throw std::runtime_error(std::string("cannot make the PNG picture: ") + header.message);
    png.resize(size);
    return png;
}

std::vector<std::uint8_t> screenshot_png(const TextScreen& screen, const Font& font) {
    return encode_png(render_screen(screen, font));
}

void write_screenshot(const TextScreen& screen, const std::filesystem::path& png, const Font& font) {
    write_png(render_screen(screen, font), png);
}

}  // namespace pc
