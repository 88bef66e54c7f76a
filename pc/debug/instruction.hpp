// What the debugger needs to know of the instruction at an address to step over it or out of a
// routine: its length and its kind, as the 8086 decodes it (so 60h-6Fh are jumps, C0h/C1h
// returns), from the CPU's own opcode table.
#pragma once

#include <cstdint>

#include "cpu/opcodes.hpp"
#include "memory/memory.hpp"

namespace pc::debug {

struct Instruction {
    unsigned length = 1;  // prefixes included
    std::uint8_t opcode = 0;
    std::uint8_t modrm = 0;
    bool repeated = false;  // a REP prefix

    // CALL, INT, a repeated string instruction or LOOP: step over runs until the next one.
    bool steps_over() const {
        const unsigned reg = (modrm >> 3) & 7u;
        switch (opcode) {
            case 0xE8:
            case 0x9A:
            case 0xCC:
            case 0xCD:
            case 0xCE:  // CALL near/far, INT 3, INT n, INTO
            case 0xE0:
            case 0xE1:
            case 0xE2:  // LOOPNZ, LOOPZ, LOOP
                return true;
            case 0xFF: return reg == 2 || reg == 3;  // CALL through memory
            default: break;
        }
        const bool string_op = (opcode >= 0xA4 && opcode <= 0xA7) || (opcode >= 0xAA && opcode <= 0xAF);
        return repeated && string_op;
    }
    // A near or far return or IRET (the 8086 also runs C0h/C1h and C8h/C9h as returns).
    bool returns() const {
        switch (opcode) {
            case 0xC0:
            case 0xC1:
            case 0xC2:
            case 0xC3:
            case 0xC8:
            case 0xC9:
            case 0xCA:
            case 0xCB:
            case 0xCF: return true;
            default: return false;
        }
    }
};

inline Instruction decode(const Memory& memory, std::uint16_t cs, std::uint16_t ip) {
    Instruction insn;
    unsigned at = 0;
    auto byte = [&](unsigned i) { return memory.read8(cs, static_cast<std::uint16_t>(ip + i)); };
    if (byte(0) == 0xF1 && linear(cs, ip) >= memory.rom_start()) {  // a host trap: F1h and the call number
        insn.opcode = 0xF1;
        insn.length = 3;
        return insn;
    }
    while (at < 15 && cpu::opcodes::is_prefix(byte(at))) {
        if (byte(at) == 0xF2 || byte(at) == 0xF3) insn.repeated = true;
        ++at;
    }
    insn.opcode = byte(at);
    insn.modrm = byte(at + 1);
    const auto format = cpu::opcodes::format_8086(insn.opcode, static_cast<std::uint8_t>((insn.modrm >> 3) & 7));
    insn.length = at + 1 + (format.modrm ? cpu::opcodes::modrm_length(insn.modrm) : 0) + format.immediate;
    return insn;
}

}  // namespace pc::debug
