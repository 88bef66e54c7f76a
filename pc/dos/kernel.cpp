#include "dos/kernel.hpp"

#include <algorithm>

namespace pc::dos {

void Kernel::set_error(Call& c, std::uint16_t code) {
    c.carry = true;
    c.result.ax() = code;
    extended_error = code;
}

void Kernel::note_call(const cpu::Registers& k) {
    if (current_psp == 0) return;
    const auto sp = static_cast<std::uint16_t>(k.sp() - kPushedRegisters);
    psp().set_saved_stack(k.ss(), sp);
    auto it = std::find_if(calls_.begin(), calls_.end(), [&](const LastCall& l) { return l.psp == current_psp; });
    if (it == calls_.end()) {
        if (calls_.size() >= kCallsKept) calls_.erase(calls_.begin());
        it = calls_.insert(calls_.end(), LastCall{current_psp, 0, 0, {}});
    }
    it->ss = k.ss();
    it->sp = sp;
    it->registers = {k.ax(), k.bx(), k.cx(), k.dx(), k.si(), k.di(), k.bp(), k.ds(), k.es()};
    // The most recent last: a call made while another is taken in is never lost first.
    std::rotate(it, it + 1, calls_.end());
}

void Kernel::restore_call(std::uint16_t segment) {
    const Psp p = psp_at(segment);
    const auto it = std::find_if(calls_.begin(), calls_.end(), [&](const LastCall& l) { return l.psp == segment; });
    if (it == calls_.end() || it->ss != p.saved_ss() || it->sp != p.saved_sp()) return;  // stacked by EXEC, or moved
    for (std::uint16_t i = 0; i < 9; ++i)
        memory_.write16(it->ss, static_cast<std::uint16_t>(it->sp + i * 2), it->registers[i]);
}

void Kernel::forget_calls_of(std::uint16_t segment) {
    std::erase_if(calls_, [&](const LastCall& l) { return l.psp == segment; });
}

void Kernel::set_vector(std::uint8_t n, std::uint16_t segment, std::uint16_t offset) {
    memory_.write16(0, static_cast<std::uint16_t>(n * 4), offset);
    memory_.write16(0, static_cast<std::uint16_t>(n * 4 + 2), segment);
}

void Kernel::sync_indos() {
    memory_.write8(dosmem::kSegment, dosmem::kInDos, static_cast<std::uint8_t>(std::clamp(indos, 0, 255)));
    memory_.write8(dosmem::kSegment, dosmem::kErrorMode, error_mode ? 1 : 0);
}

GuestCall Kernel::guest_bios(Call& c, rom::Entry entry) {
    cpu::Registers& r = host_.regs();
    r.ss() = c.dos_ss;
    r.sp() = c.dos_sp;
    r.set_flag(cpu::IF, true);  // DOS does its work with interrupts on
    return host_.guest(entry);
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
