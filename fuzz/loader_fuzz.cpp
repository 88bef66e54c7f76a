// Fuzzes reading an executable and loading it as DOS's EXEC does.
//
// Input: one byte choosing the machine's memory (0-640 KB), then the file. A file is either
// refused with a LoadError, by the parser or by EXEC for want of memory, or it is loaded: its
// image inside its memory block below the top of memory, entered inside the image, with the
// ROM and every vector EXEC does not set itself unchanged. The program then runs a little.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "dos/dos.hpp"
#include "fuzz_support.hpp"
#include "loader/program_image.hpp"
#include "machine/interface.hpp"

namespace {

using pc::fuzz::check;

constexpr std::uint64_t kRunBudget = 2'000;
constexpr std::uint32_t kTerminateVector = 0x22 * 4;  // EXEC points it at the shell's return

std::uint16_t word_at(std::span<const std::uint8_t> file, std::size_t at) {
    return static_cast<std::uint16_t>(file[at] | (file[at + 1] << 8));
}

// What parse_program promises about an image it accepts.
void check_image(const pc::ProgramImage& p, std::span<const std::uint8_t> file) {
    if (p.format == pc::ProgramImage::Format::Com) {
        check(!p.image.empty() && p.image.size() < 0xFF00, "a COM image of a size DOS cannot load was accepted");
        check(std::equal(p.image.begin(), p.image.end(), file.begin(), file.end()),
              "a COM image differs from its file");
        check(p.relocations.empty(), "a COM image has relocations");
        return;
    }
    // The load module is the pages the header gives less the header; a file that ends inside its
    // last page loads, what is missing of that page as zeros.
    const std::size_t paged = std::size_t{word_at(file, 0x04)} * 512;
    const std::size_t header = std::size_t{word_at(file, 0x08)} * 16;
    check(file.size() > paged - 512, "an MZ file short of whole pages was accepted");
    check(p.image.size() == paged - header, "an MZ load module is not its pages less the header");
    const std::size_t present = std::min(paged, file.size()) - header;
    check(std::equal(p.image.begin(), p.image.begin() + static_cast<std::ptrdiff_t>(present),
                     file.begin() + static_cast<std::ptrdiff_t>(header)),
          "an MZ load module differs from its file");
    check(std::all_of(p.image.begin() + static_cast<std::ptrdiff_t>(present), p.image.end(),
                      [](std::uint8_t b) { return b == 0; }),
          "the missing end of an MZ file's last page is not zeros");
    check(std::size_t{p.cs} * 16 + p.ip < p.image.size(), "an MZ entry point outside the image was accepted");
    for (const pc::Relocation& r : p.relocations)
        check(std::size_t{r.segment} * 16 + r.offset + 2 <= p.image.size(),
              "a relocation outside the image was accepted");
}

void load_one(std::span<const std::uint8_t> input) {
    if (input.empty()) return;
    pc::MachineConfig config;
    config.memory_kb = input[0] * 640u / 255u;
    const std::span<const std::uint8_t> file = input.subspan(1);

    bool parsed = true;
    bool com = false;
    std::size_t image_size = 0;
    try {
        const pc::ProgramImage image = pc::parse_program(file);
        check_image(image, file);
        com = image.format == pc::ProgramImage::Format::Com;
        image_size = image.image.size();
    } catch (const pc::LoadError&) {
        parsed = false;
    }

    const auto machine_ptr = pc::make_machine(config);
    pc::Machine& machine = *machine_ptr;
    std::array<std::uint8_t, 0x400> vectors{};
    for (std::uint32_t at = 0; at < vectors.size(); ++at) vectors[at] = machine.memory().read8(at);
    try {
        machine.load("FUZZ.EXE", file, "tail");
    } catch (const pc::LoadError&) {
        return;
    }
    check(parsed, "EXEC loaded a file the parser refuses");
    check(machine.rom_intact(), "loading changed the ROM");
    for (std::uint32_t at = 0; at < vectors.size(); ++at)
        if (at < kTerminateVector || at >= kTerminateVector + 4)
            check(vectors[at] == machine.memory().read8(at), "loading changed an interrupt vector");

    // The image lies inside the program's memory block, the program starts inside its image, and
    // the chain of memory blocks reaches the top of memory.
    const pc::Memory& memory = machine.memory();
    const std::uint16_t psp = machine.dos().program_psp();
    const std::uint32_t top = config.memory_kb * 64u;  // paragraphs
    const std::uint32_t block_end = psp + std::uint32_t{memory.read16(static_cast<std::uint16_t>(psp - 1), 3)};
    const std::uint32_t image_start = pc::linear(machine.dos().program_load_segment(), com ? 0x100 : 0);
    check(image_start >= std::uint32_t{psp} * 16 + 0x100, "the image overlaps its PSP");
    check(image_start + image_size <= block_end * 16, "the image runs past the program's memory block");
    check(block_end <= top, "the program's memory block runs past the top of memory");
    const auto& regs = machine.cpu().regs();
    const std::uint32_t entry = pc::linear(regs.cs(), regs.ip);
    check(entry >= image_start && entry < image_start + image_size, "the program starts outside its image");
    std::uint16_t mcb = pc::dosmem::kFirstMcb;
    for (int blocks = 0;; ++blocks) {
        const auto kind = memory.read8(mcb, 0);
        check((kind == 'M' || kind == 'Z') && blocks < 16, "EXEC left a broken chain of memory blocks");
        const std::uint32_t end = mcb + 1u + memory.read16(mcb, 3);
        if (kind == 'Z') {
            check(end == top, "the last memory block does not end at the top of memory");
            break;
        }
        mcb = static_cast<std::uint16_t>(end);
    }

    const pc::Outcome outcome = machine.run_to_end(kRunBudget);
    check(machine.rom_intact(), "the program changed the ROM");
    check(outcome.verdict == pc::Outcome::Verdict::Exited || !outcome.message.empty(), "a run ended without a message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pc::fuzz::guarded([&] { load_one({data, size}); });
}
