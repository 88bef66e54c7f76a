// Executable files as DOS loads them: MZ (.EXE) with its header and relocations, or a flat
// .COM image. Parsing checks everything DOS would trip over and refuses a malformed file with a
// one-line message saying what is wrong; placing the image in memory is the DOS room's job.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace pc {

class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Relocation {
    std::uint16_t offset;
    std::uint16_t segment;  // relative to the image start
};

struct ProgramImage {
    enum class Format { Exe, Com };
    Format format = Format::Com;
    std::vector<std::uint8_t> image;  // the load module: what DOS copies to PSP + 10h
    std::vector<Relocation> relocations;
    std::uint16_t min_extra_paragraphs = 0;  // memory needed beyond the image
    std::uint16_t max_extra_paragraphs = 0xFFFF;
    std::uint16_t cs = 0, ip = 0x100, ss = 0, sp = 0xFFFE;  // EXE: relative to the load segment

    // Paragraphs of the image itself, rounded up.
    std::uint32_t image_paragraphs() const { return static_cast<std::uint32_t>((image.size() + 15) / 16); }
};

// Reads an executable. A file that starts with "MZ" (or "ZM") is an MZ executable whatever its
// name, any other file a COM image, as DOS decides. Throws LoadError.
ProgramImage parse_program(std::span<const std::uint8_t> file);

}  // namespace pc
