// Fuzzes reading an executable and loading it as DOS's EXEC does.
//
// Input: one byte choosing the machine's memory (0-640 KB), then the file. A file is either
// refused with a LoadError, by the parser or by EXEC for want of memory, or it is loaded; a
// loaded program starts inside its own image, and loading touches nothing above the top of
// memory nor any vector DOS does not set itself. The program then runs a few instructions.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "dos/dos.hpp"
#include "fuzz_support.hpp"
#include "loader/program_image.hpp"
#include "machine/machine.hpp"

namespace {

using pc::fuzz::check;

constexpr std::uint64_t kRunBudget = 2'000;
constexpr std::uint32_t kTerminateVector = 0x22 * 4;  // EXEC points it at the shell's return

// What parse_program promises about an image it accepts.
void check_image(const pc::ProgramImage& p, std::span<const std::uint8_t> file) {
    if (p.format == pc::ProgramImage::Format::Com) {
        check(!p.image.empty() && p.image.size() < 0xFF00, "a COM image of a size DOS cannot load was accepted");
        check(std::equal(p.image.begin(), p.image.end(), file.begin(), file.end()), "a COM image differs from its file");
        check(p.relocations.empty(), "a COM image has relocations");
        return;
    }
    check(p.image.size() < file.size(), "an MZ load module is not smaller than its file");
    check(std::size_t{p.cs} * 16 + p.ip < p.image.size(), "an MZ entry point outside the image was accepted");
    for (const pc::Relocation& r : p.relocations)
        check(std::size_t{r.segment} * 16 + r.offset + 2 <= p.image.size(), "a relocation outside the image was accepted");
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

    pc::Machine machine(config);
    const std::vector<std::uint8_t> before(machine.memory().bytes().begin(), machine.memory().bytes().end());
    try {
        machine.load("FUZZ.EXE", file, "tail");
    } catch (const pc::LoadError&) {
        return;
    }
    check(parsed, "EXEC loaded a file the parser refuses");
    check(machine.rom_intact(), "loading changed the ROM");

    const auto after = machine.memory().bytes();
    const std::size_t top = std::size_t{config.memory_kb} * 1024;
    check(std::equal(before.begin() + static_cast<std::ptrdiff_t>(top), before.end(),
                     after.begin() + static_cast<std::ptrdiff_t>(top)),
          "loading wrote above the top of memory");
    for (std::uint32_t at = 0; at < 0x400; ++at)
        if (at < kTerminateVector || at >= kTerminateVector + 4)
            check(before[at] == after[at], "loading changed an interrupt vector");

    const auto& regs = machine.cpu().regs();
    const std::uint32_t entry = pc::linear(regs.cs(), regs.ip);
    const std::uint32_t load = pc::linear(machine.dos().program_load_segment(), 0);
    const std::uint32_t start_of_image = load + (com ? 0x100u : 0u);  // a COM image follows its PSP
    check(entry >= start_of_image && entry < start_of_image + image_size, "the program starts outside its image");
    check(entry < top, "the program starts above the top of memory");

    const pc::Outcome outcome = machine.run_to_end(kRunBudget);
    check(machine.rom_intact(), "the program changed the ROM");
    check(outcome.verdict == pc::Outcome::Verdict::Exited || !outcome.message.empty(), "a run ended without a message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pc::fuzz::guarded([&] { load_one({data, size}); });
}
