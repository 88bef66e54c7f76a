// The opcode map of each chip the core can be, in one place: how long an instruction is, what
// kind of instruction it is (for the debugger's step over and finish), and which forms strict
// mode refuses, with why. The interpreter's strict check, the fault reports, the disassembler's
// corrections to Capstone and the debugger all read it; the interpreter's dispatch is the map
// that runs.
//
// What strict mode refuses. A program is checked against the chips it may meet: the 8086 and
// every later chip of the family, which run the 8086's documented instructions alike in real
// mode. A form is accepted when all of them run it alike, documented or not; it is refused when
// its behaviour differs on one of them, so that a program which works here works there too. From
// the chips' documentation and the captures of the 8086 and the 80286 in tests/cpu:
//
// | Form | The 8086 | Later chips | Verdict |
// |---|---|---|---|
// | 82h | alias of 80h | the same in real mode on every later chip (80286 captured) | accepted |
// | F6h/F7h /1 | alias of TEST /0 | the same (80286 captured) | accepted |
// | D6h SALC | AL = CF ? FFh : 00h | the same on every Intel chip in real mode (80286 captured), reserved only in 64-bit mode | accepted |
// | 0Fh | POP CS | the 80186 raises interrupt 6, the 80286 reads a two-byte opcode | refused |
// | 60h-6Fh | aliases of 70h-7Fh | the 80186's PUSHA, POPA, BOUND, PUSH imm, IMUL imm, INS, OUTS; 63h-67h raise interrupt 6 on the 80286 and are ARPL and the 80386's prefixes later | refused |
// | C0h, C1h, C8h, C9h | aliases of C2h, C3h, CAh, CBh | the 80186's shifts by an immediate, ENTER, LEAVE | refused |
// | F1h | alias of LOCK | the same on the 80286, INT 1 (ICEBP) on the 80386 and later | refused |
// | 8Ch/8Eh /4-/7, 8Eh /1 | ES..DS again, MOV CS | interrupt 6 on the 80286; FS and GS at /4 /5 on the 80386 | refused |
// | 8Fh, C6h, C7h /1-/7 | the /0 operation | interrupt 6 (80286 captured) | refused |
// | D0h-D3h /6 | SETMO: the operand set to all ones | SHL (80286 captured) | refused |
// | FEh /2-/7 | FFh's operations on a byte | interrupt 6 | refused |
// | FFh /7 | alias of PUSH /6 | the same on the 80286, interrupt 6 on the 80386 and later | refused |
// | FFh /3 /5, 8Dh, C4h, C5h with a register operand | use the last address computed | interrupt 6 | refused |
// | REP before IMUL or IDIV | negates the result | the prefix is ignored | refused |
// | LOCK before an instruction that cannot be locked (anything but a read-modify-write of memory by ADD, OR, ADC, SBB, AND, SUB, XOR, NOT, NEG, INC, DEC, XCHG) | no effect | interrupt 6 on the 80386 and later | refused |
//
// On the 80286 model the same rule holds for what the 80286 has: the 80186's instructions and its
// own real-mode system instructions (SMSW, LMSW, SGDT, SIDT, LGDT, LIDT, CLTS) are accepted, SALC,
// 82h, the TEST and SAL aliases too; what the 80286 does not have (the 80386's opcodes and
// prefixes, the protected-mode-only instructions, the invalid forms above) is refused as not an
// 80286 instruction, and runs as the chip runs it with --lenient: interrupt 6. Its own undocumented
// LOADALL (0Fh 05h, 0Fh 07h on the 80386), F1h and FFh /7 are refused as differing later.
#pragma once

#include <cstdint>

#include "cpu/model.hpp"

namespace pc::cpu::opcodes {

using u8 = std::uint8_t;

struct Format {
    bool modrm = false;  // a ModR/M byte (and its displacement) follows the opcode
    u8 immediate = 0;  // bytes after that
    bool two_byte = false;  // the opcode is 0Fh and the byte after it (the 80286's)
};

constexpr bool is_prefix(u8 byte) {
    return byte == 0x26 || byte == 0x2E || byte == 0x36 || byte == 0x3E || (byte >= 0xF0 && byte <= 0xF3);
}

// Bytes taken by ModR/M and its displacement.
constexpr unsigned modrm_length(u8 modrm) {
    const u8 mod = static_cast<u8>(modrm >> 6);
    if (mod == 1) return 2;
    if (mod == 2) return 3;
    if (mod == 0 && (modrm & 7) == 6) return 3;
    return 1;
}

// The format the 8086 decodes for `opcode`; `reg` is the ModR/M reg field, which decides whether
// F6h/F7h carry an immediate (TEST).
constexpr Format format_8086(u8 opcode, u8 reg) {
    if (opcode < 0x40) {
        switch (opcode & 7) {
            case 4: return {false, 1};
            case 5: return {false, 2};
            case 6:
            case 7: return {};
            default: return {true, 0};
        }
    }
    if (opcode < 0x60) return {};
    if (opcode < 0x80) return {false, 1};
    switch (opcode) {
        case 0x80:
        case 0x82:
        case 0x83:
        case 0xC6: return {true, 1};
        case 0x81:
        case 0xC7: return {true, 2};
        case 0x9A:
        case 0xEA: return {false, 4};
        case 0xA0:
        case 0xA1:
        case 0xA2:
        case 0xA3:
        case 0xA9:
        case 0xC0:
        case 0xC2:
        case 0xC8:
        case 0xCA:
        case 0xE8:
        case 0xE9: return {false, 2};
        case 0xA8:
        case 0xCD:
        case 0xD4:
        case 0xD5:
        case 0xEB: return {false, 1};
        case 0xF6: return {true, static_cast<u8>(reg < 2 ? 1 : 0)};
        case 0xF7: return {true, static_cast<u8>(reg < 2 ? 2 : 0)};
        case 0xFE:
        case 0xFF:
        case 0xC4:
        case 0xC5: return {true, 0};
        default: break;
    }
    if (opcode >= 0x84 && opcode <= 0x8F) return {true, 0};
    if (opcode >= 0xB0 && opcode <= 0xB7) return {false, 1};
    if (opcode >= 0xB8 && opcode <= 0xBF) return {false, 2};
    if (opcode >= 0xD0 && opcode <= 0xD3) return {true, 0};
    if (opcode >= 0xD8 && opcode <= 0xDF) return {true, 0};
    if (opcode >= 0xE0 && opcode <= 0xE7) return {false, 1};
    return {};
}

// The 80286's: the 80186's instructions where the 8086 has aliases, and its two-byte opcodes.
// `second` is the byte after 0Fh.
constexpr Format format_80286(u8 opcode, u8 reg, u8 second = 0) {
    switch (opcode) {
        case 0x0F:
            if (second <= 0x03) return {true, 0, true};  // groups 6 and 7, LAR, LSL
            return {false, 0, true};  // LOADALL, CLTS, and the invalid rest
        case 0x60:
        case 0x61:
        case 0x64:
        case 0x65:
        case 0x66:
        case 0x67:
        case 0x6C:
        case 0x6D:
        case 0x6E:
        case 0x6F:
        case 0xC9: return {};
        case 0x62:
        case 0x63: return {true, 0};
        case 0x68: return {false, 2};
        case 0x69: return {true, 2};
        case 0x6A: return {false, 1};
        case 0x6B: return {true, 1};
        case 0xC0:
        case 0xC1: return {true, 1};
        case 0xC8: return {false, 3};
        default: return format_8086(opcode, reg);
    }
}

// What the debugger needs to know of an instruction to step over it or out of a routine.
enum class Kind : u8 {
    Plain,
    Prefix,
    JumpShort,  // a jump by a signed byte: Jcc, JMP short, JCXZ (and 60h-6Fh on the 8086)
    JumpNear,  // E9h
    JumpFar,  // EAh
    JumpIndirect,  // FFh /4 /5 (FEh too on the 8086)
    CallNear,  // E8h
    CallFar,  // 9Ah
    CallIndirect,  // FFh /2 /3 (FEh too on the 8086)
    Loop,  // E0h-E2h
    Interrupt,  // INT 3, INT n, INTO
    Return,  // RET, RETF, IRET (and C0h, C1h, C8h, C9h on the 8086)
    String,  // MOVS, CMPS, STOS, LODS, SCAS (and INS, OUTS from the 80186 on)
    Invalid,  // the chip raises interrupt 6
};

struct Form {
    Format format;  // as this chip decodes it
    Kind kind = Kind::Plain;
    // Strict mode refuses it: what it is, and what this chip does with it. Null when accepted.
    const char* refused = nullptr;
    Format intended{};  // for a refused form, its format as the program most likely meant it
    bool by_modrm = false;  // the verdict depends on the ModR/M byte (a group's reg field, or mod)
};

namespace detail {

constexpr Kind kind_common(u8 opcode, u8 reg) {
    if (is_prefix(opcode)) return Kind::Prefix;
    if ((opcode >= 0x70 && opcode <= 0x7F) || opcode == 0xEB || opcode == 0xE3) return Kind::JumpShort;
    switch (opcode) {
        case 0xE0:
        case 0xE1:
        case 0xE2: return Kind::Loop;
        case 0xE8: return Kind::CallNear;
        case 0xE9: return Kind::JumpNear;
        case 0xEA: return Kind::JumpFar;
        case 0x9A: return Kind::CallFar;
        case 0xCC:
        case 0xCD:
        case 0xCE: return Kind::Interrupt;
        case 0xC2:
        case 0xC3:
        case 0xCA:
        case 0xCB:
        case 0xCF: return Kind::Return;
        case 0xA4:
        case 0xA5:
        case 0xA6:
        case 0xA7:
        case 0xAA:
        case 0xAB:
        case 0xAC:
        case 0xAD:
        case 0xAE:
        case 0xAF: return Kind::String;
        case 0xFE:
        case 0xFF:
            if (reg == 2 || reg == 3) return Kind::CallIndirect;
            if (reg == 4 || reg == 5) return Kind::JumpIndirect;
            return Kind::Plain;
        default: return Kind::Plain;
    }
}

constexpr Form form_8086(u8 opcode, u8 modrm) {
    const u8 mod = static_cast<u8>(modrm >> 6);
    const u8 reg = static_cast<u8>((modrm >> 3) & 7);
    Form f{format_8086(opcode, reg), kind_common(opcode, reg)};
    if (opcode >= 0x60 && opcode <= 0x6F) f.kind = Kind::JumpShort;
    if (opcode == 0xC0 || opcode == 0xC1 || opcode == 0xC8 || opcode == 0xC9) f.kind = Kind::Return;
    if (opcode == 0xF1) f.kind = Kind::Prefix;
    const auto refuse = [&](const char* what, Format intended, bool by_modrm = false) {
        f.refused = what;
        f.intended = intended;
        f.by_modrm = by_modrm;
        return f;
    };
    const Format own = f.format;
    switch (opcode) {
        case 0x0F: return refuse("POP CS; later chips read a two-byte opcode there", {false, 1});
        case 0x60: return refuse("80186 PUSHA; the 8086 runs it as JO", {});
        case 0x61: return refuse("80186 POPA; the 8086 runs it as JNO", {});
        case 0x62: return refuse("80186 BOUND; the 8086 runs it as JB", {true, 0});
        case 0x63: return refuse("80286 ARPL; the 8086 runs it as JNB", {true, 0});
        case 0x64: return refuse("80386 FS prefix; the 8086 runs it as JZ", {});
        case 0x65: return refuse("80386 GS prefix; the 8086 runs it as JNZ", {});
        case 0x66: return refuse("80386 operand-size prefix; the 8086 runs it as JBE", {});
        case 0x67: return refuse("80386 address-size prefix; the 8086 runs it as JA", {});
        case 0x68: return refuse("80186 PUSH imm16; the 8086 runs it as JS", {false, 2});
        case 0x69: return refuse("80186 IMUL imm16; the 8086 runs it as JNS", {true, 2});
        case 0x6A: return refuse("80186 PUSH imm8; the 8086 runs it as JP", {false, 1});
        case 0x6B: return refuse("80186 IMUL imm8; the 8086 runs it as JNP", {true, 1});
        case 0x6C: return refuse("80186 INSB; the 8086 runs it as JL", {});
        case 0x6D: return refuse("80186 INSW; the 8086 runs it as JNL", {});
        case 0x6E: return refuse("80186 OUTSB; the 8086 runs it as JLE", {});
        case 0x6F: return refuse("80186 OUTSW; the 8086 runs it as JG", {});
        case 0xC0: return refuse("80186 shift by immediate; the 8086 runs it as RET imm16", {true, 1});
        case 0xC1: return refuse("80186 shift by immediate; the 8086 runs it as RET", {true, 1});
        case 0xC8: return refuse("80186 ENTER; the 8086 runs it as RETF imm16", {false, 3});
        case 0xC9: return refuse("80186 LEAVE; the 8086 runs it as RETF", {});
        case 0xF1: return refuse("alias of the LOCK prefix; the 80386 runs it as INT 1", {});
        case 0x8C:
            if (reg >= 4) return refuse("MOV from segment register field 4-7; the 80286 raises interrupt 6", own, true);
            break;
        case 0x8E:
            if (reg >= 4) return refuse("MOV to segment register field 4-7; the 80286 raises interrupt 6", own, true);
            if (reg == 1) return refuse("MOV CS; the 80286 raises interrupt 6", own, true);
            break;
        case 0x8F:
        case 0xC6:
        case 0xC7:
            if (reg != 0) return refuse("reg field other than 0; the 80286 raises interrupt 6", own, true);
            break;
        case 0xD0:
        case 0xD1:
        case 0xD2:
        case 0xD3:
            if (reg == 6) return refuse("SETMO, reg field 6; the 80286 runs it as SHL", own, true);
            break;
        case 0xFE:
            if (reg >= 2) return refuse("byte form of an FFh operation; the 80286 raises interrupt 6", own, true);
            break;
        case 0xFF:
            if (reg == 7) return refuse("PUSH alias, reg field 7; the 80386 raises interrupt 6", own, true);
            if ((reg == 3 || reg == 5) && mod == 3)
                return refuse("far CALL/JMP with a register operand; the 80286 raises interrupt 6", own, true);
            break;
        case 0x8D:
        case 0xC4:
        case 0xC5:
            if (mod == 3)
                return refuse("register operand where memory is required; the 80286 raises interrupt 6", own, true);
            break;
        default: break;
    }
    return f;
}

constexpr Form form_80286(u8 opcode, u8 modrm, u8 third) {
    const u8 mod = static_cast<u8>(modrm >> 6);
    const u8 reg = static_cast<u8>((modrm >> 3) & 7);
    Form f{format_80286(opcode, reg, modrm), kind_common(opcode, reg)};
    if (opcode == 0x6C || opcode == 0x6D || opcode == 0x6E || opcode == 0x6F) f.kind = Kind::String;
    if (opcode == 0xF1) f.kind = Kind::Prefix;
    if (opcode == 0xFE && reg >= 2) f.kind = Kind::Invalid;
    const auto refuse = [&](const char* what, bool by_modrm = false) {
        f.refused = what;
        f.intended = f.format;
        f.by_modrm = by_modrm;
        return f;
    };
    const auto invalid = [&](const char* what, bool by_modrm = false) {
        f.kind = Kind::Invalid;
        return refuse(what, by_modrm);
    };
    switch (opcode) {
        case 0x0F: {
            // `modrm` is the second opcode byte here, `third` the ModR/M byte after it.
            const u8 sub = static_cast<u8>((third >> 3) & 7);
            switch (modrm) {
                case 0x00: return invalid("a protected-mode instruction; the 80286 raises interrupt 6 in real mode");
                case 0x01:
                    if (sub == 5 || sub == 7) return invalid("undefined group 7 form; the 80286 raises interrupt 6");
                    if ((third >> 6) == 3 && sub < 4)
                        return invalid(
                            "descriptor-table load or store with a register operand; the 80286 raises "
                            "interrupt 6");
                    return f;  // SGDT, SIDT, LGDT, LIDT, SMSW, LMSW
                case 0x02:
                case 0x03: return invalid("LAR/LSL, protected mode only; the 80286 raises interrupt 6 in real mode");
                case 0x05: return refuse("80286 LOADALL, undocumented; the 80386's is 0Fh 07h");
                case 0x06: return f;  // CLTS
                default: return invalid("80386 two-byte opcode; the 80286 raises interrupt 6");
            }
        }
        case 0x63: return invalid("80286 ARPL, protected mode only; the 80286 raises interrupt 6 in real mode");
        case 0x64: return invalid("80386 FS prefix; the 80286 raises interrupt 6");
        case 0x65: return invalid("80386 GS prefix; the 80286 raises interrupt 6");
        case 0x66: return invalid("80386 operand-size prefix; the 80286 raises interrupt 6");
        case 0x67: return invalid("80386 address-size prefix; the 80286 raises interrupt 6");
        case 0xF1: return refuse("alias of the LOCK prefix; the 80386 runs it as INT 1");
        case 0x8C:
            if (reg >= 4) return invalid("MOV from segment register field 4-7; the 80286 raises interrupt 6", true);
            break;
        case 0x8E:
            if (reg >= 4) return invalid("MOV to segment register field 4-7; the 80286 raises interrupt 6", true);
            if (reg == 1) return invalid("MOV CS; the 80286 raises interrupt 6", true);
            break;
        case 0x8F:
        case 0xC6:
        case 0xC7:
            if (reg != 0) return invalid("reg field other than 0; the 80286 raises interrupt 6", true);
            break;
        case 0xFE:
            if (reg >= 2) return invalid("byte form of an FFh operation; the 80286 raises interrupt 6", true);
            break;
        case 0xFF:
            if (reg == 7) return refuse("PUSH alias, reg field 7; the 80386 raises interrupt 6", true);
            if ((reg == 3 || reg == 5) && mod == 3)
                return invalid("far CALL/JMP with a register operand; the 80286 raises interrupt 6", true);
            break;
        case 0x62:
        case 0x8D:
        case 0xC4:
        case 0xC5:
            if (mod == 3)
                return invalid("register operand where memory is required; the 80286 raises interrupt 6", true);
            break;
        default: break;
    }
    return f;
}

}  // namespace detail

// The form of the instruction whose opcode (after any prefixes) is `opcode`. `next` is the byte
// after it (the ModR/M byte, or the second opcode byte after 0Fh on the 80286), `third` the byte
// after that (looked at only for the 80286's two-byte opcodes).
constexpr Form form(Model model, u8 opcode, u8 next, u8 third = 0) {
    return model == Model::I80286 ? detail::form_80286(opcode, next, third) : detail::form_8086(opcode, next);
}

// Bytes an instruction of this format takes, its opcode included (prefixes not).
constexpr unsigned length(const Format& format, u8 modrm) {
    return 1u + (format.two_byte ? 1u : 0u) + (format.modrm ? modrm_length(modrm) : 0u) + format.immediate;
}

// What the prefixes in front of an instruction may make of it: the forms strict mode refuses
// for a prefix they carry (null when none), on either chip.
constexpr const char* refused_prefix(bool lock, bool rep, u8 opcode, u8 modrm) {
    const u8 reg = static_cast<u8>((modrm >> 3) & 7);
    const bool memory = (modrm >> 6) != 3;
    if (rep && (opcode == 0xF6 || opcode == 0xF7) && (reg == 5 || reg == 7))
        return "REP before IMUL or IDIV; the 8086 negates the result, later chips ignore the prefix";
    if (lock) {
        bool lockable = false;
        if (opcode < 0x40 && (opcode & 7) <= 1 && (opcode & 0x38) != 0x38) lockable = memory;  // ALU r/m, reg
        if (opcode >= 0x80 && opcode <= 0x83) lockable = memory && reg != 7;  // group 1 but CMP
        if (opcode == 0x86 || opcode == 0x87) lockable = memory;  // XCHG
        if ((opcode == 0xF6 || opcode == 0xF7) && (reg == 2 || reg == 3)) lockable = memory;  // NOT, NEG
        if ((opcode == 0xFE || opcode == 0xFF) && reg <= 1) lockable = memory;  // INC, DEC
        if (!lockable) return "LOCK before an instruction that cannot be locked; the 80386 raises interrupt 6";
    }
    return nullptr;
}

// The same verdicts as form() for the dispatch, by table: per opcode, the reg fields (bit n for
// reg n) whose forms are selected (refused by strict mode, or invalid on the chip) with a memory
// operand and with a register one. An opcode selected whatever follows has all eight bits set,
// one never selected none. The 80286's 0Fh has all bits set and a closer look (form()) decides.
struct FormTable {
    enum class Select : u8 { Refused, Invalid };
    u8 memory[256] = {};
    u8 register_form[256] = {};
    bool any[256] = {};
    constexpr FormTable(Model model, Select select) {
        const auto selected = [&](unsigned op, unsigned modrm) {
            if (model == Model::I80286 && op == 0x0F) return true;
            const Form f = form(model, static_cast<u8>(op), static_cast<u8>(modrm));
            return select == Select::Refused ? f.refused != nullptr : f.kind == Kind::Invalid;
        };
        for (unsigned op = 0; op < 256; ++op) {
            for (unsigned reg = 0; reg < 8; ++reg) {
                if (selected(op, reg << 3)) memory[op] |= static_cast<u8>(1u << reg);
                if (selected(op, 0xC0 | reg << 3)) register_form[op] |= static_cast<u8>(1u << reg);
            }
            any[op] = memory[op] != 0 || register_form[op] != 0;
        }
    }
    constexpr bool any_in(unsigned low, unsigned high) const {
        for (unsigned op = low; op <= high; ++op)
            if (any[op]) return true;
        return false;
    }
    // `next` is the byte after the opcode, looked at only as a ModR/M byte.
    constexpr bool selected(u8 opcode, u8 next) const {
        const u8 forms = next >= 0xC0 ? register_form[opcode] : memory[opcode];
        return ((forms >> ((next >> 3) & 7)) & 1) != 0;
    }
};
inline constexpr FormTable kStrict8086{Model::I8086, FormTable::Select::Refused};
inline constexpr FormTable kStrict80286{Model::I80286, FormTable::Select::Refused};
inline constexpr FormTable kInvalid80286{Model::I80286, FormTable::Select::Invalid};
constexpr const FormTable& strict_table(Model model) { return model == Model::I80286 ? kStrict80286 : kStrict8086; }

}  // namespace pc::cpu::opcodes
