// The ROM's layout, shared with its NASM source.
//
// The ROM (segment F000h) holds real 8086 code: interrupt entry points that trap to the host and
// return, and short sequences the host points the CPU at when a service must run guest code
// (issue an interrupt, wait for one) before it can go on. Entry points sit at fixed offsets, as
// in a real BIOS, so the vector table and the host agree on them without a lookup.
//
// The build turns every `NAME = 0x....,` line of the two enums below into a NASM %define
// (CALL_NAME / ENTRY_NAME), so this file is the one place where the numbers live.
#pragma once

#include <cstdint>

namespace pc::rom {

inline constexpr std::uint16_t kSegment = 0xF000;
inline constexpr std::uint32_t kBase = 0xF0000;

// Operand of the host trap (F1h lo hi) at each ROM site.
enum class Call : std::uint16_t {
    Resume = 0x0001,  // a guest sequence started by the host has come back
    TimerTick = 0x0002,  // INT 08h: count a tick
    KeyboardScan = 0x0003,  // INT 09h: AL = scan code read from port 60h; CF=1 back on Ctrl-Break
    KeyboardBreakDone = 0x0004,  // INT 09h after INT 1Bh: store the 0000h key word
    DosCtrlBreak = 0x0005,  // DOS's INT 1Bh routine: makes ^C the next console character
    ShellCritical = 0x0006,  // the shell's INT 24h handler
    ShellReturn = 0x0007,  // the shell's terminate address: the program has ended
    Boot = 0x0008,  // reset vector / INT 19h: the machine was restarted
    DivideOverflow = 0x0009,  // DOS's INT 00h handler
    UnusedIrq = 0x000A,  // IRQ 2-7 without a handler
    BoundRange = 0x000B,  // INT 05h: Print Screen, or the 80286's BOUND out of range
    InvalidOpcode = 0x000C,  // INT 06h: the 80286's invalid opcode
    RomBasic = 0x000D,  // INT 18h: the IBM PC's ROM BASIC, which this PC does not have
    RomBasicArea = 0xF1F1,  // every byte of ROM BASIC's place: a program went into it
    Int10 = 0x0010,
    Int11 = 0x0011,
    Int12 = 0x0012,
    Int13 = 0x0013,
    Int14 = 0x0014,
    Int15 = 0x0015,
    Int16 = 0x0016,  // CF=1 back: the call must wait (HLT, then ask again)
    Int17 = 0x0017,
    Int1A = 0x001A,
    Int20 = 0x0020,
    Int21 = 0x0021,
    Int25 = 0x0025,
    Int26 = 0x0026,
    Int27 = 0x0027,
    Int33 = 0x0033,
};

// Offsets of entry points and sequences inside segment F000h.
enum class Entry : std::uint16_t {
    DivideOverflow = 0x0100,  // INT 00h as DOS sets it
    Iret = 0x0110,  // a bare IRET: BIOS defaults (INT 01h-05h, 1Bh, 1Ch)
    Int08 = 0x0120,
    Int09 = 0x0140,
    UnusedIrq = 0x0180,  // INT 0Ah-0Fh
    Int10 = 0x01A0,
    Int11 = 0x01B0,
    Int12 = 0x01C0,
    Int13 = 0x01D0,
    Int14 = 0x01E0,
    Int15 = 0x01F0,
    Int16 = 0x0200,
    Int17 = 0x0220,
    Int19 = 0x0230,
    Int1A = 0x0240,
    DosInt1B = 0x0250,
    Int20 = 0x0260,
    Int21 = 0x0270,
    Int25 = 0x0280,
    Int26 = 0x0290,
    Int27 = 0x02A0,
    Int29 = 0x02B0,
    Int33 = 0x02D0,
    ShellInt23 = 0x02E0,
    ShellInt24 = 0x02F0,
    ShellReturn = 0x0300,
    TerminateReturn = 0x0310,  // DOS ends a program: the parent's registers off its stack, IRET
    CallFive = 0x0320,  // the CP/M-style entry: CALL 5 in a PSP, by way of 0000:00C0
    Int05 = 0x0350,
    Int06 = 0x0360,
    ConfigTable = 0x0370,  // what INT 15h AH=C0h points at on an AT
    Int18 = 0x0380,
    // Sequences the host runs: `int nn` then a Resume trap; Idle waits for any interrupt.
    CallInt10 = 0x0400,
    CallInt16 = 0x0410,
    CallInt17 = 0x0420,
    CallInt21 = 0x0430,
    CallInt23 = 0x0440,
    CallInt24 = 0x0450,
    CallInt29 = 0x0460,
    CallInt28 = 0x0470,
    Idle = 0x0480,
    // DOS's country data for the United States and code page 437 (38h, 65h): the case map 38h
    // gives, and the tables 65h points at, each a length word and its bytes.
    CaseMap = 0x0500,  // a far routine: AL from 80h up in upper case
    UpperTable = 0x0510,  // 80h-FFh in upper case (names as well as text)
    FileChars = 0x05A0,  // the characters a file name may hold
    CollateTable = 0x05C0,  // the order SORT and the like put characters in
    DbcsTable = 0x06D0,  // double-byte lead ranges: none
    RomBasicArea = 0x6000,  // F600:0000-FDFF:000F, where the IBM PC keeps ROM BASIC (this PC has none)
    Reset = 0xFFF0,
};

constexpr std::uint16_t offset(Entry e) { return static_cast<std::uint16_t>(e); }

// Each sequence the host runs (CallInt10 ... Idle) has this many bytes of the ROM: the Resume
// trap inside them continues the service that waits on that sequence and no other.
constexpr std::uint16_t kSequenceBytes = 0x10;

}  // namespace pc::rom
