// What the debugger needs to know of the instruction at an address to step over it or out of a
// routine: its length and its kind, as the chosen chip decodes it (so 60h-6Fh are jumps and
// C0h/C1h returns on the 8086), from the CPU's own opcode table.
#pragma once

#include <cstdint>

#include "cpu/model.hpp"
#include "cpu/opcodes.hpp"
#include "memory/memory.hpp"

namespace pc::debug {

struct Instruction {
    unsigned length = 1;  // prefixes included
    std::uint8_t opcode = 0;
    std::uint8_t modrm = 0;
    bool repeated = false;  // a REP prefix
    cpu::opcodes::Kind kind = cpu::opcodes::Kind::Plain;

    // CALL, INT, a repeated string instruction or LOOP: step over runs until the next one.
    bool steps_over() const {
        using enum cpu::opcodes::Kind;
        switch (kind) {
            case CallNear:
            case CallFar:
            case CallIndirect:
            case Interrupt:
            case Loop: return true;
            case String: return repeated;
            default: return false;
        }
    }
    // A near or far return or IRET.
    bool returns() const { return kind == cpu::opcodes::Kind::Return; }
};

inline Instruction decode(const Memory& memory, std::uint16_t cs, std::uint16_t ip,
                          cpu::Model model = cpu::Model::I8086) {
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
    const cpu::opcodes::Form form = cpu::opcodes::form(model, insn.opcode, insn.modrm, byte(at + 2));
    insn.kind = form.kind;
    insn.length = at + cpu::opcodes::length(form.format, form.format.two_byte ? byte(at + 2) : insn.modrm);
    return insn;
}

}  // namespace pc::debug
