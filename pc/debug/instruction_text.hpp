// An instruction as text, for the debugger's views: the 8086's instructions and those the 80186
// and the 80286 added in real mode, in the MASM style DOS programmers read ("mov word ptr
// es:[bx + 6], 1", "rep movsb byte ptr es:[di], byte ptr [si]", "jne 115h"), numbers as the PC's
// tools write them (9, 0Ah, 1234h, 0F103h; a byte sign-extended to a word as -1). The escape to
// a coprocessor (D8h-DFh) is ESC with its six-bit code, as on a PC without one.
//
// It only names; what the chosen chip does with a form (its length, what strict mode refuses) is
// the CPU's opcode table's (cpu/opcodes.hpp), which the disassembler adds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pc::debug {

// The instruction at the start of `code` (prefixes first), at offset `ip` (for where a jump goes),
// as the 80286 decodes it; nothing for bytes no chip of the family up to it runs as one (FEh /2,
// a 0Fh opcode it lacks, the 80386's prefixes), or when `code` ends before the instruction.
std::optional<std::string> instruction_text(std::span<const std::uint8_t> code, std::uint16_t ip);

}  // namespace pc::debug
