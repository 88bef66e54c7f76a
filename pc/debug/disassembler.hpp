// Disassembly for the debugger's views: the instruction's text (instruction_text.hpp) and, from
// the CPU's opcode table for the chosen chip, what it makes of instructions it lacks and its own
// lengths; the host traps of the ROM named. The same in every build (the web page's too).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cpu/model.hpp"

namespace pc {
class Memory;
}

namespace pc::debug {

struct Disassembled {
    std::uint16_t length = 1;
    std::string bytes;  // "CD 21"
    std::string text;  // "int 21h"
    std::optional<std::uint32_t> target;  // where a jump, call or loop goes (linear)
    // Empty, or why strict mode refuses it on the chosen chip: what it is and what the chip does.
    std::string not_this_chip;
};

class Disassembler {
public:
    Disassembled at(const Memory& memory, std::uint16_t cs, std::uint16_t ip,
                    cpu::Model model = cpu::Model::I8086) const;
};

}  // namespace pc::debug
