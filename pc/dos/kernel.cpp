#include "dos/kernel.hpp"

#include <algorithm>

namespace pc::dos {

void Kernel::set_error(Call& c, std::uint16_t code) {
    c.carry = true;
    c.result.ax() = code;
    extended_error = code;
}

void Kernel::set_vector(std::uint8_t n, std::uint16_t segment, std::uint16_t offset) {
    memory_.write16(0, static_cast<std::uint16_t>(n * 4), offset);
    memory_.write16(0, static_cast<std::uint16_t>(n * 4 + 2), segment);
}

void Kernel::sync_indos() {
    memory_.write8(dosmem::kSegment, dosmem::kInDos, static_cast<std::uint8_t>(std::clamp(indos, 0, 255)));
    memory_.write8(dosmem::kSegment, dosmem::kErrorMode, error_mode ? 1 : 0);
}

Task<void> Kernel::guest_bios(Call& c, rom::Entry entry) {
    cpu::Registers& r = host_.regs();
    r.ss() = c.dos_ss;
    r.sp() = c.dos_sp;
    r.set_flag(cpu::IF, true);  // DOS does its work with interrupts on
    co_await host_.guest(entry);
}

std::string Kernel::guest_string(std::uint16_t segment, std::uint16_t offset) const {
    std::string s;
    for (std::uint16_t i = 0; i < 128; ++i) {
        const std::uint8_t ch = memory_.read8(segment, static_cast<std::uint16_t>(offset + i));
        if (ch == 0) return s;
        s += static_cast<char>(ch);
    }
    return s;  // no end inside DOS's limit: too long
}

void Kernel::log_file(const Call& c, const std::string& what) {
    if (c.carry)
        host_.trace().log(host_.instructions(), "DOS {} -> error {}", what, c.result.ax());
    else
        host_.trace().log(host_.instructions(), "DOS {} -> ok", what);
}

}  // namespace pc::dos
