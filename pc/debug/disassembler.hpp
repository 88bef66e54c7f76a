// Disassembly for the debugger's views, through Capstone in 16-bit mode, with what the 8086
// would make of instructions it lacks and the host traps of the ROM named.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "memory/memory.hpp"

namespace pc::debug {

struct Disassembled {
    std::uint16_t length = 1;
    std::string bytes;  // "CD 21"
    std::string text;  // "int 21h"
    std::optional<std::uint32_t> target;  // where a jump, call or loop goes (linear)
    std::string not_8086;  // empty, or what the 8086 lacks here and does instead
};

class Disassembler {
public:
    // Throws std::runtime_error when Capstone cannot be set up.
    Disassembler();
    ~Disassembler();
    Disassembler(const Disassembler&) = delete;
    Disassembler& operator=(const Disassembler&) = delete;

    Disassembled at(const Memory& memory, std::uint16_t cs, std::uint16_t ip) const;

private:
    std::size_t handle_ = 0;
};

}  // namespace pc::debug
