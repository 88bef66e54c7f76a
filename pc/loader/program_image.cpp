#include "loader/program_image.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace pc {

namespace {

constexpr std::size_t kMzHeaderSize = 0x1C;
constexpr std::size_t kComLimit = 0xFF00;  // 64 KiB less the PSP; a file that fills it is refused

std::uint16_t word_at(std::span<const std::uint8_t> f, std::size_t offset) {
    return static_cast<std::uint16_t>(f[offset] | (f[offset + 1] << 8));
}

ProgramImage parse_com(std::span<const std::uint8_t> file) {
    if (file.empty()) throw LoadError("the file is empty");
    if (file.size() >= kComLimit)
        throw LoadError(
            fmt::format("a COM program must be smaller than {} bytes; this one has {}", kComLimit, file.size()));
    ProgramImage p;
    p.format = ProgramImage::Format::Com;
    p.image.assign(file.begin(), file.end());
    return p;
}

ProgramImage parse_exe(std::span<const std::uint8_t> file) {
    if (file.size() < kMzHeaderSize)
        throw LoadError(
            fmt::format("truncated MZ header: {} bytes, the header alone needs {}", file.size(), kMzHeaderSize));
    const std::uint16_t last_page = word_at(file, 0x02);
    const std::uint16_t pages = word_at(file, 0x04);
    const std::uint16_t reloc_count = word_at(file, 0x06);
    const std::uint16_t header_paragraphs = word_at(file, 0x08);
    const std::uint16_t reloc_offset = word_at(file, 0x18);

    if (pages == 0) throw LoadError("bad MZ header: it gives the file no pages");
    // DOS loads the pages less the header, whatever the last page's byte count says, and takes
    // a short last page as it comes: a file that ends inside its last page loads (what is
    // missing of it reads as zeros); one that lacks whole pages is damaged.
    const std::size_t paged = std::size_t{pages} * 512;
    const std::size_t declared = paged - (last_page > 0 && last_page < 512 ? 512 - last_page : 0);
    const std::size_t header_bytes = std::size_t{header_paragraphs} * 16;
    if (header_bytes < kMzHeaderSize)
        throw LoadError(fmt::format("bad MZ header: header size of {} paragraphs is smaller than the header itself",
                                    header_paragraphs));
    if (header_bytes > paged)
        throw LoadError(
            fmt::format("bad MZ header: the header ({} bytes) is larger than the file it describes ({} bytes)",
                        header_bytes, declared));
    if (file.size() <= paged - 512 || file.size() < header_bytes)
        throw LoadError(
            fmt::format("truncated file: the MZ header says {} bytes, the file has {}", declared, file.size()));
    const std::size_t reloc_end = std::size_t{reloc_offset} + std::size_t{reloc_count} * 4;
    if (reloc_count > 0 && reloc_end > file.size())
        throw LoadError(
            fmt::format("bad MZ header: the relocation table ({} entries at offset {}) runs past the end "
                        "of the file",
                        reloc_count, reloc_offset));

    ProgramImage p;
    p.format = ProgramImage::Format::Exe;
    p.image.assign(file.begin() + static_cast<std::ptrdiff_t>(header_bytes),
                   file.begin() + static_cast<std::ptrdiff_t>(std::min(paged, file.size())));
    p.image.resize(paged - header_bytes, 0);
    p.min_extra_paragraphs = word_at(file, 0x0A);
    p.max_extra_paragraphs = word_at(file, 0x0C);
    p.ss = word_at(file, 0x0E);
    p.sp = word_at(file, 0x10);
    p.ip = word_at(file, 0x14);
    p.cs = word_at(file, 0x16);

    for (std::uint16_t i = 0; i < reloc_count; ++i) {
        const std::size_t at = reloc_offset + std::size_t{i} * 4;
        const Relocation r{word_at(file, at), word_at(file, at + 2)};
        const std::size_t target = std::size_t{r.segment} * 16 + r.offset;
        if (target + 2 > p.image.size())
            throw LoadError(fmt::format("bad relocation {}: {:04X}:{:04X} points outside the image ({} bytes)", i,
                                        r.segment, r.offset, p.image.size()));
        p.relocations.push_back(r);
    }

    const std::size_t entry = std::size_t{p.cs} * 16 + p.ip;
    if (entry >= p.image.size())
        throw LoadError(fmt::format("bad MZ header: the entry point {:04X}:{:04X} lies outside the image ({} bytes)",
                                    p.cs, p.ip, p.image.size()));
    // The stack may lie past the least memory the header asks for (a program linked without a
    // stack segment starts at SS:SP = 0000:0000, the top of its first 64 KB, which DOS gives it
    // when it gives the most); not past the most.
    const std::size_t most_bytes = p.image.size() + std::size_t{p.max_extra_paragraphs} * 16;
    const std::size_t stack_top = std::size_t{p.ss} * 16 + (p.sp == 0 ? 0x10000 : p.sp);
    if (stack_top > ((most_bytes + 15) & ~std::size_t{15}))
        throw LoadError(
            fmt::format("bad MZ header: the stack {:04X}:{:04X} lies outside the {} bytes of memory the "
                        "header asks for at most",
                        p.ss, p.sp, most_bytes));
    return p;
}

}  // namespace

ProgramImage parse_program(std::span<const std::uint8_t> file) {
    const bool mz = file.size() >= 2 && ((file[0] == 'M' && file[1] == 'Z') || (file[0] == 'Z' && file[1] == 'M'));
    return mz ? parse_exe(file) : parse_com(file);
}

}  // namespace pc
