// The 8086 opcode map as strict mode needs it: how long an instruction is, and which encodings
// Intel documents. The interpreter's dispatch switch is the map that runs; it asks kForms only
// in the cases of opcodes that have an undocumented form.
#pragma once

#include <cstdint>

namespace pc::cpu::opcodes {

using u8 = std::uint8_t;

struct Format {
    bool modrm = false;  // a ModR/M byte (and its displacement) follows the opcode
    u8 immediate = 0;  // bytes after that
};

constexpr bool is_prefix(u8 byte) {
    return byte == 0x26 || byte == 0x2E || byte == 0x36 || byte == 0x3E || (byte >= 0xF0 && byte <= 0xF3);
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

// An encoding outside the documented 8086 set: what it is, and its format as the program most
// likely meant it (the later CPU's instruction, which is what a fault report should show).
struct Undocumented {
    const char* what;
    Format intended;
    bool by_modrm = false;  // the verdict depends on the ModR/M byte (a group's reg field, or mod)
};

constexpr Format kNoOperands{};

// `what` is nullptr for a documented encoding. `modrm` is the byte after the opcode (only looked
// at for opcodes that have one).
constexpr Undocumented undocumented(u8 opcode, u8 modrm) {
    const u8 mod = static_cast<u8>(modrm >> 6);
    const u8 reg = static_cast<u8>((modrm >> 3) & 7);
    const Format own = format_8086(opcode, reg);
    switch (opcode) {
        case 0x0F: return {"POP CS (an 80286 two-byte opcode on later CPUs)", {false, 1}};
        case 0x60: return {"80186 PUSHA; the 8086 runs it as JO", kNoOperands};
        case 0x61: return {"80186 POPA; the 8086 runs it as JNO", kNoOperands};
        case 0x62: return {"80186 BOUND; the 8086 runs it as JB", {true, 0}};
        case 0x63: return {"80286 ARPL; the 8086 runs it as JNB", {true, 0}};
        case 0x64: return {"80386 FS prefix; the 8086 runs it as JZ", kNoOperands};
        case 0x65: return {"80386 GS prefix; the 8086 runs it as JNZ", kNoOperands};
        case 0x66: return {"80386 operand-size prefix; the 8086 runs it as JBE", kNoOperands};
        case 0x67: return {"80386 address-size prefix; the 8086 runs it as JA", kNoOperands};
        case 0x68: return {"80186 PUSH imm16; the 8086 runs it as JS", {false, 2}};
        case 0x69: return {"80186 IMUL imm16; the 8086 runs it as JNS", {true, 2}};
        case 0x6A: return {"80186 PUSH imm8; the 8086 runs it as JP", {false, 1}};
        case 0x6B: return {"80186 IMUL imm8; the 8086 runs it as JNP", {true, 1}};
        case 0x6C: return {"80186 INSB; the 8086 runs it as JL", kNoOperands};
        case 0x6D: return {"80186 INSW; the 8086 runs it as JNL", kNoOperands};
        case 0x6E: return {"80186 OUTSB; the 8086 runs it as JLE", kNoOperands};
        case 0x6F: return {"80186 OUTSW; the 8086 runs it as JG", kNoOperands};
        case 0x82: return {"alias of 80h", own};
        case 0xC0: return {"80186 shift by immediate; the 8086 runs it as RET imm16", {true, 1}};
        case 0xC1: return {"80186 shift by immediate; the 8086 runs it as RET", {true, 1}};
        case 0xC8: return {"80186 ENTER; the 8086 runs it as RETF imm16", {false, 3}};
        case 0xC9: return {"80186 LEAVE; the 8086 runs it as RETF", kNoOperands};
        case 0xD6: return {"SALC", kNoOperands};
        case 0xF1: return {"alias of the LOCK prefix", kNoOperands};
        case 0x8C:
            if (reg >= 4) return {"MOV from segment register field 4-7", own, true};
            break;
        case 0x8E:
            if (reg >= 4) return {"MOV to segment register field 4-7", own, true};
            if (reg == 1) return {"MOV CS", own, true};
            break;
        case 0x8F:
        case 0xC6:
        case 0xC7:
            if (reg != 0) return {"reg field other than 0", own, true};
            break;
        case 0xD0:
        case 0xD1:
        case 0xD2:
        case 0xD3:
            if (reg == 6) return {"SETMO, reg field 6", own, true};
            break;
        case 0xF6:
        case 0xF7:
            if (reg == 1) return {"TEST alias, reg field 1", own, true};
            break;
        case 0xFE:
            if (reg >= 2) return {"byte form of an FFh operation", own, true};
            break;
        case 0xFF:
            if (reg == 7) return {"PUSH alias, reg field 7", own, true};
            if ((reg == 3 || reg == 5) && mod == 3) return {"far CALL/JMP with a register operand", own, true};
            break;
        case 0x8D:
        case 0xC4:
        case 0xC5:
            if (mod == 3) return {"register operand where memory is required", own, true};
            break;
        default: break;
    }
    return {nullptr, own};
}

// The same verdict as undocumented(), by table, for the dispatch: per opcode, the reg fields
// (bit n for reg n) whose forms are undocumented with a memory operand and with a register one.
// An opcode undocumented whatever follows has all eight bits set, a documented one none.
struct FormTable {
    u8 memory[256] = {};
    u8 register_form[256] = {};
    constexpr FormTable() {
        for (unsigned op = 0; op < 256; ++op) {
            for (unsigned reg = 0; reg < 8; ++reg) {
                if (cpu::opcodes::undocumented(static_cast<u8>(op), static_cast<u8>(reg << 3)).what != nullptr)
                    memory[op] |= static_cast<u8>(1u << reg);
                if (cpu::opcodes::undocumented(static_cast<u8>(op), static_cast<u8>(0xC0 | reg << 3)).what != nullptr)
                    register_form[op] |= static_cast<u8>(1u << reg);
            }
        }
    }
    // `next` is the byte after the opcode, looked at only as a ModR/M byte.
    constexpr bool undocumented(u8 opcode, u8 next) const {
        const u8 forms = next >= 0xC0 ? register_form[opcode] : memory[opcode];
        return ((forms >> ((next >> 3) & 7)) & 1) != 0;
    }
};
inline constexpr FormTable kForms{};

// Bytes taken by ModR/M and its displacement.
constexpr unsigned modrm_length(u8 modrm) {
    const u8 mod = static_cast<u8>(modrm >> 6);
    if (mod == 1) return 2;
    if (mod == 2) return 3;
    if (mod == 0 && (modrm & 7) == 6) return 3;
    return 1;
}

}  // namespace pc::cpu::opcodes
