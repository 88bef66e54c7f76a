// One INT 21h (or INT 20h / 27h) in progress: the caller's registers at the call, what goes back
// to it, and DOS's own stack for the guest code it runs on the way.
#pragma once

#include <cstdint>
#include <optional>

#include "cpu/cpu.hpp"

namespace pc::dos {

struct Call {
    cpu::Registers caller;  // at the call: CS:IP is the ROM's IRET, SS:SP the caller's frame
    cpu::Registers result;  // what goes back to the caller
    std::uint16_t dos_ss = 0;
    std::uint16_t dos_sp = 0;
    bool stack_used_up = false;  // made on DOS's own stack with no room left below
    bool error_mode = false;  // made from inside a critical-error handler
    bool carry = false;
    std::optional<bool> zero_flag;  // 06h reports ZF
    std::uint8_t function = 0;
    bool transferred = false;  // EXEC started a child: the caller does not return now
};

}  // namespace pc::dos
