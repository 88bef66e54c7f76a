// Inputs the fuzzers found, each reduced to the few bytes that show the fault: a map text, or a
// COM program (its NASM source beside the bytes) that must end in a verdict, not hang or crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "loader/symbol_map.hpp"
#include "machine/interface.hpp"

namespace pc {
namespace {

Outcome run_com(const std::vector<std::uint8_t>& program) {
    const auto machine_ptr = make_machine(MachineConfig{});
    Machine& machine = *machine_ptr;
    machine.load("REPRO.COM", program);
    const Outcome outcome = machine.run_to_end(100'000);
    EXPECT_TRUE(machine.rom_intact());
    return outcome;
}

std::string map_with_symbols(const std::string& rows) {
    return "-- Symbols ---\n\n---- No Section ---\n\nValue     Name\n" + rows;
}

TEST(FuzzRegressions, MapNumberWiderThan64BitsIsAMapError) {
    EXPECT_THROW((void)SymbolMap::parse(map_with_symbols("123456789ABCDEF012  big\n")), SymbolMapError);
    const std::string section = "\n---- Section code ---\n\nReal  Virtual  Name\n0  123456789ABCDEF012  start\n";
    EXPECT_THROW((void)SymbolMap::parse(map_with_symbols("0  __para_code\n" + section)), SymbolMapError);
}

TEST(FuzzRegressions, MapConstantWiderThan32BitsIsLeftOut) {
    const SymbolMap map = SymbolMap::parse(map_with_symbols("FFFFFFFFFFFFFFFF  minus_one\n10  sixteen\n"));
    EXPECT_FALSE(map.constant("minus_one"));
    EXPECT_EQ(map.constant("sixteen"), 0x10u);
}

TEST(FuzzRegressions, MapSectionBeyondTheAddressSpaceIsAMapError) {
    const std::string map = map_with_symbols(
        "10000  __para_code\n\n---- Section code ---\n\nReal  Virtual  Name\n"
        "0  0  start\n");
    EXPECT_THROW((void)SymbolMap::parse(map), SymbolMapError);
}

// DOS walks the chain of memory blocks when a program ends; a block whose size (FFFFh) leads
// back to itself made that walk go round for ever.
TEST(FuzzRegressions, ProgramEndingWithItsMemoryBlockLinkedToItselfStops) {
    const std::vector<std::uint8_t> program = {
        0x8C, 0xC8,  // mov ax, cs
        0x48,  // dec ax
        0x8E, 0xC0,  // mov es, ax          ; the program's own block
        0x26, 0xC6, 0x06, 0x00, 0x00, 0x4D,  // mov byte [es:0], 'M'
        0x26, 0xC7, 0x06, 0x03, 0x00, 0xFF, 0xFF,  // mov word [es:3], 0FFFFh
        0xB8, 0x00, 0x4C,  // mov ax, 4C00h
        0xCD, 0x21,  // int 21h
    };
    const Outcome outcome = run_com(program);
    EXPECT_TRUE(outcome.verdict == Outcome::Verdict::Exited || outcome.verdict == Outcome::Verdict::Fault);
}

// The same chain walked when a program allocates memory: a free block linked to itself was
// merged with itself for ever.
TEST(FuzzRegressions, AllocationWithAFreeBlockLinkedToItselfStops) {
    const std::vector<std::uint8_t> program = {
        0x8C, 0xC8,  // mov ax, cs
        0x48,  // dec ax
        0x8E, 0xC0,  // mov es, ax
        0x26, 0xC6, 0x06, 0x00, 0x00, 0x4D,  // mov byte [es:0], 'M'
        0x26, 0xC7, 0x06, 0x01, 0x00, 0x00, 0x00,  // mov word [es:1], 0   ; free
        0x26, 0xC7, 0x06, 0x03, 0x00, 0xFF, 0xFF,  // mov word [es:3], 0FFFFh
        0xBB, 0x01, 0x00,  // mov bx, 1
        0xB4, 0x48,  // mov ah, 48h
        0xCD, 0x21,  // int 21h
        0xCD, 0x20,  // int 20h
    };
    const Outcome outcome = run_com(program);
    EXPECT_NE(outcome.verdict, Outcome::Verdict::Budget);
}

// Function 45h (and 46h) took the file-table index from the program's handle table without
// checking it, and counted a reference in an entry past the end of DOS's table.
TEST(FuzzRegressions, DuplicatingAHandleWithABadFileTableIndexIsRefused) {
    const std::vector<std::uint8_t> program = {
        0xC6, 0x06, 0x1D, 0x00, 0x80,  // mov byte [18h + 5], 80h   ; handle 5 -> entry 80h
        0xB4, 0x45,  // mov ah, 45h
        0xBB, 0x05, 0x00,  // mov bx, 5
        0xCD, 0x21,  // int 21h
        0x72, 0x02,  // jc failed
        0x30, 0xC0,  // xor al, al
        0xB4, 0x4C,  // failed: mov ah, 4Ch
        0xCD, 0x21,  // int 21h                   ; exit code: the error
    };
    const Outcome outcome = run_com(program);
    EXPECT_EQ(outcome.verdict, Outcome::Verdict::Exited) << outcome.message;
    EXPECT_EQ(outcome.exit_code, 6) << "invalid handle";
}

// INT 10h function 13h writes up to 65535 characters in one call, and each line feed on the
// bottom row scrolls the whole screen: one guest instruction took about 0.4 s of host time (over
// 10 s under the sanitizers), which no instruction budget bounds. Eight such calls here.
TEST(FuzzRegressions, WritingAStringOfLineFeedsAtTheBottomRowEnds) {
    const std::vector<std::uint8_t> program = {
        0x8C, 0xC8,  // mov ax, cs
        0x05, 0x00, 0x10,  // add ax, 1000h
        0x8E, 0xC0,  // mov es, ax
        0x31, 0xFF,  // xor di, di
        0xB9, 0x00, 0x80,  // mov cx, 8000h
        0xB8, 0x0A, 0x0A,  // mov ax, 0A0Ah
        0xFC,  // cld
        0xF3, 0xAB,  // rep stosw           ; 64 KiB of line feeds
        0xBE, 0x08, 0x00,  // mov si, 8
        0x31, 0xED,  // again: xor bp, bp
        0xB9, 0xFF, 0xFF,  // mov cx, 0FFFFh
        0xBA, 0x00, 0x18,  // mov dx, 1800h       ; the bottom row
        0xBB, 0x07, 0x00,  // mov bx, 0007h
        0xB8, 0x01, 0x13,  // mov ax, 1301h
        0xCD, 0x10,  // int 10h
        0x4E,  // dec si
        0x75, 0xED,  // jnz again
        0xCD, 0x20,  // int 20h
    };
    EXPECT_EQ(run_com(program).verdict, Outcome::Verdict::Exited);
}

}  // namespace
}  // namespace pc
