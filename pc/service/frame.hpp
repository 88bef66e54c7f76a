// The interrupt frame a service was entered with, at SS:SP + offset: IP, CS and FLAGS as the CPU
// pushed them. A service whose result is a flag (CF, ZF) changes the FLAGS image there, which the
// ROM's IRET then takes back to the program.
#pragma once

#include <cstdint>

#include "cpu/cpu.hpp"
#include "memory/memory.hpp"

namespace pc {

class InterruptFrame {
public:
    // The frame at SS:SP + `offset` of the registers as they are now.
    InterruptFrame(Memory& memory, const cpu::Registers& r, std::uint16_t offset = 0)
        : memory_(memory), ss_(r.ss()), at_(static_cast<std::uint16_t>(r.sp() + offset)) {}

    std::uint16_t ip() const { return memory_.read16(ss_, at_); }
    std::uint16_t cs() const { return memory_.read16(ss_, static_cast<std::uint16_t>(at_ + 2)); }
    std::uint16_t flags() const { return memory_.read16(ss_, flags_at()); }
    void set_flags(std::uint16_t flags) { memory_.write16(ss_, flags_at(), flags); }
    void set_flag(std::uint16_t flag, bool on) {
        const std::uint16_t f = flags();
        set_flags(static_cast<std::uint16_t>(on ? (f | flag) : (f & ~flag)));
    }

private:
    std::uint16_t flags_at() const { return static_cast<std::uint16_t>(at_ + 4); }

    Memory& memory_;
    std::uint16_t ss_;
    std::uint16_t at_;
};

}  // namespace pc
