// The machine as a DOS programmer thinks of it, as text: registers and flags, disassembly with
// the program's labels, the stack with its interrupt frames, the vector table with each vector's
// owner, memory as bytes and text, the last service calls. The debugger's script output and the
// terminal's debugger view both show these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cpu/cpu.hpp"
#include "debug/disassembler.hpp"

namespace pc {
class Machine;
}  // namespace pc

namespace pc::debug {

// AX=... with a '*' after each register changed since `before`, and the flags as DEBUG writes
// them (NV UP EI PL NZ NA PO NC), changed ones marked too.
std::string registers_view(const cpu::Registers& r, const cpu::Registers& before);

// `count` instructions from CS:IP, the one at `current` marked "=>", labels on lines of their own.
std::string disassembly_view(const Machine& machine, const Disassembler& dis, std::uint16_t cs, std::uint16_t ip,
                             int count, std::uint32_t current);

// `words` words from SS:SP up, with interrupt frames (IP, CS, FLAGS), return addresses and, while
// a critical-error handler runs, the caller's registers DOS saved under its frame.
std::string stack_view(const Machine& machine, int words);

// Who a far address belongs to: the ROM (which entry), DOS, the program (and which label), the
// shell, freed memory.
std::string owner_of(const Machine& machine, std::uint16_t segment, std::uint16_t offset);
// One line per vector: number, far address, owner.
std::string vectors_view(const Machine& machine, const std::vector<std::uint8_t>& vectors);

// `length` bytes from a linear address, 16 a line, in hex and as text.
std::string memory_view(const Machine& machine, std::uint32_t at, std::uint32_t length);

// The last `n` lines of the service-call trace.
std::string calls_view(const Machine& machine, std::size_t n);

// The label an address of the program lies in, the offset into it in hexadecimal ("" when none),
// and SEG:OFF with that label in parentheses.
std::string label_of(const Machine& machine, std::uint16_t segment, std::uint16_t offset);
std::string describe_address(const Machine& machine, std::uint16_t segment, std::uint16_t offset);

// One line: the instruction count, CS:IP with its label and the instruction there; under it, with
// `source`, the source line that made the instruction, where the program's listing has it.
std::string where_view(const Machine& machine, const Disassembler& dis, bool source = true);

// The line of the program's source that made the byte at SEG:OFF, from its NASM listing and map.
struct SourceLine {
    std::string file;  // as the map and the listing name it ("" when neither does)
    std::uint32_t number = 0;
    std::uint32_t index = 0;  // of the listing's lines
};
std::optional<SourceLine> source_at(const Machine& machine, std::uint16_t segment, std::uint16_t offset);
// "FILE:N  TEXT" (tabs expanded, the indentation left out); "" without one.
std::string source_view(const Machine& machine, std::uint16_t segment, std::uint16_t offset);
// `count` lines of the source file around the line of SEG:OFF, that line marked "=>". Throws
// std::invalid_argument with the reason when there is none.
std::string listing_view(const Machine& machine, std::uint16_t segment, std::uint16_t offset, std::size_t count);

}  // namespace pc::debug
