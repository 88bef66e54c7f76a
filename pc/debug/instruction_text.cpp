#include "debug/instruction_text.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace pc::debug {

namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;

constexpr std::array<std::string_view, 8> kByteRegs{"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
constexpr std::array<std::string_view, 8> kWordRegs{"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
constexpr std::array<std::string_view, 4> kSegRegs{"es", "cs", "ss", "ds"};
constexpr std::array<std::string_view, 8> kBases{"bx + si", "bx + di", "bp + si", "bp + di", "si", "di", "bp", "bx"};
constexpr std::array<std::string_view, 8> kAlu{"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};
constexpr std::array<std::string_view, 8> kShifts{"rol", "ror", "rcl", "rcr", "shl", "shr", "sal", "sar"};
constexpr std::array<std::string_view, 16> kJumps{"jo", "jno", "jb", "jae", "je", "jne", "jbe", "ja",
                                                  "js", "jns", "jp", "jnp", "jl", "jge", "jle", "jg"};

// A number as the PC's tools write it: decimal below 10, else hexadecimal with an h, a 0 in
// front when it would start with a letter.
std::string number(unsigned value) {
    if (value < 10) return std::to_string(value);
    const std::string hex = fmt::format("{:X}", value);
    return fmt::format("{}{}h", hex.front() > '9' ? "0" : "", hex);
}

// A byte sign-extended: -1, -80h, 7Fh.
std::string signed_number(int value) {
    return value < 0 ? fmt::format("-{}", number(static_cast<unsigned>(-value))) : number(static_cast<unsigned>(value));
}

// The operand size a memory operand is shown with.
enum class Size { None, Byte, Word, Dword };

class Reader {
public:
    Reader(std::span<const u8> code, u16 ip) : code_(code), ip_(ip) {}

    bool ok() const { return ok_; }
    u8 byte() {
        if (at_ >= code_.size()) {
            ok_ = false;
            return 0;
        }
        return code_[at_++];
    }
    u16 word() {
        const u8 lo = byte();
        return static_cast<u16>(lo | byte() << 8);
    }
    // Where the instruction read so far ends, as an offset: the base of a relative jump.
    u16 next_ip() const { return static_cast<u16>(ip_ + at_); }

    // The ModR/M byte, read once an operand needs it.
    u8 modrm() {
        if (!modrm_) modrm_ = byte();
        return *modrm_;
    }
    unsigned reg() { return (modrm() >> 3) & 7u; }
    bool register_operand() { return (modrm() >> 6) == 3; }

    // The ModR/M operand: a register of `size`, or memory with its displacement read.
    std::string rm(Size size, bool words) {
        const u8 m = modrm();
        const unsigned mod = m >> 6;
        const unsigned rmf = m & 7u;
        if (mod == 3) return std::string(words ? kWordRegs[rmf] : kByteRegs[rmf]);
        std::string inside;
        if (mod == 0 && rmf == 6) {
            inside = number(word());
        } else {
            inside = kBases[rmf];
            int disp = 0;
            // NOLINTNEXTLINE(bugprone-signed-char-misuse): the displacement byte is signed
            if (mod == 1) disp = static_cast<std::int8_t>(byte());
            if (mod == 2) disp = static_cast<std::int16_t>(word());
            if (disp > 0) inside += " + " + number(static_cast<unsigned>(disp));
            if (disp < 0) inside += " - " + number(static_cast<unsigned>(-disp));
        }
        return memory(size, inside);
    }
    // A memory operand at `inside` ("bx + 6", a direct address), with the segment override.
    std::string memory(Size size, const std::string& inside) const {
        return at_segment(size, inside, segment_ ? std::string(kSegRegs[*segment_]) + ":" : std::string());
    }
    // ... or in the one segment it can be in (ES:DI of the string instructions).
    static std::string at_segment(Size size, const std::string& inside, const std::string& segment) {
        static constexpr std::array<std::string_view, 4> kSizes{"", "byte ptr ", "word ptr ", "dword ptr "};
        return fmt::format("{}{}[{}]", kSizes[static_cast<unsigned>(size)], segment, inside);
    }

    std::optional<unsigned> segment_;
    bool lock_ = false;
    u8 repeat_ = 0;  // F2h or F3h

private:
    std::span<const u8> code_;
    u16 ip_;
    std::size_t at_ = 0;
    bool ok_ = true;
    std::optional<u8> modrm_;
};

std::string join(std::string_view mnemonic, const std::string& a = {}, const std::string& b = {},
                 const std::string& c = {}) {
    std::string out(mnemonic);
    for (const std::string* operand : {&a, &b, &c}) {
        if (operand->empty()) break;
        out += (operand == &a ? " " : ", ") + *operand;
    }
    return out;
}

// The string instructions, with their operands spelled out (the source's segment can be
// overridden, ES:DI's cannot) and the repeat prefix they take.
std::string string_op(Reader& r, u8 op) {
    const bool words = op & 1;
    const Size size = words ? Size::Word : Size::Byte;
    const std::string acc(words ? "ax" : "al");
    const std::string dest = Reader::at_segment(size, "di", "es:");
    const std::string source = r.memory(size, "si");
    const char suffix = words ? 'w' : 'b';
    const bool compares = (op & 0xFE) == 0xA6 || (op & 0xFE) == 0xAE;
    std::string repeat;
    if (r.repeat_ == 0xF3) repeat = compares ? "repe " : "rep ";
    if (r.repeat_ == 0xF2) repeat = "repne ";
    switch (op & 0xFE) {
        case 0xA4: return repeat + join(fmt::format("movs{}", suffix), dest, source);
        case 0xA6: return repeat + join(fmt::format("cmps{}", suffix), source, dest);
        case 0xAA: return repeat + join(fmt::format("stos{}", suffix), dest, acc);
        case 0xAC: return repeat + join(fmt::format("lods{}", suffix), acc, source);
        case 0xAE: return repeat + join(fmt::format("scas{}", suffix), acc, dest);
        case 0x6C: return repeat + join(fmt::format("ins{}", suffix), dest, "dx");
        case 0x6E: return repeat + join(fmt::format("outs{}", suffix), "dx", source);
        default: return {};
    }
}

// The 80286's two-byte opcodes (0Fh first).
std::optional<std::string> two_byte(Reader& r) {
    const u8 op = r.byte();
    switch (op) {
        case 0x00: {
            static constexpr std::array<std::string_view, 8> kGroup6{"sldt", "str",  "lldt", "ltr",
                                                                     "verr", "verw", "",     ""};
            const auto name = kGroup6[r.reg()];
            if (name.empty()) return std::nullopt;
            return join(name, r.rm(Size::Word, true));
        }
        case 0x01: {
            static constexpr std::array<std::string_view, 8> kGroup7{"sgdt", "sidt", "lgdt", "lidt",
                                                                     "smsw", "",     "lmsw", ""};
            const unsigned reg = r.reg();
            const auto name = kGroup7[reg];
            if (name.empty() || (reg < 4 && r.register_operand())) return std::nullopt;
            return join(name, r.rm(reg < 4 ? Size::None : Size::Word, true));
        }
        case 0x02:
        case 0x03: {
            const std::string dest(kWordRegs[r.reg()]);
            return join(op == 0x02 ? "lar" : "lsl", dest, r.rm(Size::Word, true));
        }
        case 0x05: return "loadall";
        case 0x06: return "clts";
        default: return std::nullopt;
    }
}

std::optional<std::string> decode(Reader& r) {
    u8 op = r.byte();
    // Prefixes: any number, the last segment override counting.
    for (;;) {
        if (op == 0x26 || op == 0x2E || op == 0x36 || op == 0x3E)
            r.segment_ = (op >> 3) & 3u;
        else if (op == 0xF0)
            r.lock_ = true;
        else if (op == 0xF2 || op == 0xF3)
            r.repeat_ = op;
        else
            break;
        op = r.byte();
        if (!r.ok()) return std::nullopt;
    }
    const bool words = op & 1;
    const Size size = words ? Size::Word : Size::Byte;
    auto reg_operand = [&](bool w) { return std::string(w ? kWordRegs[r.reg()] : kByteRegs[r.reg()]); };
    auto imm = [&](bool w) { return number(w ? r.word() : r.byte()); };

    if (op < 0x40 && (op & 7) < 6) {
        const auto name = kAlu[op >> 3];
        switch (op & 7) {
            case 0:
            case 1: {
                const std::string dest = r.rm(size, words);
                return join(name, dest, reg_operand(words));
            }
            case 2:
            case 3: {
                const std::string dest = reg_operand(words);
                return join(name, dest, r.rm(size, words));
            }
            case 4: return join(name, "al", imm(false));
            default: return join(name, "ax", imm(true));
        }
    }
    if (op < 0x40) {
        switch (op) {
            case 0x27: return "daa";
            case 0x2F: return "das";
            case 0x37: return "aaa";
            case 0x3F: return "aas";
            case 0x0F: return two_byte(r);
            default: return join((op & 1) ? "pop" : "push", std::string(kSegRegs[op >> 3]));
        }
    }
    if (op < 0x60) {
        static constexpr std::array<std::string_view, 4> kOps{"inc", "dec", "push", "pop"};
        return join(kOps[(op - 0x40) >> 3], std::string(kWordRegs[op & 7]));
    }
    if (op >= 0x70 && op < 0x80) {
        const auto rel = static_cast<std::int8_t>(r.byte());
        return join(kJumps[op & 15], number(static_cast<u16>(r.next_ip() + rel)));
    }
    if (op >= 0x91 && op <= 0x97) return join("xchg", "ax", std::string(kWordRegs[op & 7]));
    if (op >= 0xB0 && op <= 0xB7) return join("mov", std::string(kByteRegs[op & 7]), imm(false));
    if (op >= 0xB8 && op <= 0xBF) return join("mov", std::string(kWordRegs[op & 7]), imm(true));
    if (op >= 0xD8 && op <= 0xDF) {
        const unsigned code = (op & 7u) << 3 | r.reg();
        return join("esc", number(code), r.rm(Size::None, true));
    }
    switch (op) {
        case 0x60: return "pusha";
        case 0x61: return "popa";
        case 0x62: {
            const std::string dest = reg_operand(true);
            if (r.register_operand()) return std::nullopt;
            return join("bound", dest, r.rm(Size::Dword, true));
        }
        case 0x63: {
            const std::string dest = r.rm(Size::Word, true);
            return join("arpl", dest, reg_operand(true));
        }
        case 0x68: return join("push", imm(true));
        case 0x6A: return join("push", signed_number(static_cast<std::int8_t>(r.byte())));
        case 0x69:
        case 0x6B: {
            const std::string dest = reg_operand(true);
            const std::string source = r.rm(Size::Word, true);
            return join("imul", dest, source,
                        op == 0x69 ? imm(true) : signed_number(static_cast<std::int8_t>(r.byte())));
        }
        case 0x6C:
        case 0x6D:
        case 0x6E:
        case 0x6F:
        case 0xA4:
        case 0xA5:
        case 0xA6:
        case 0xA7:
        case 0xAA:
        case 0xAB:
        case 0xAC:
        case 0xAD:
        case 0xAE:
        case 0xAF: return string_op(r, op);
        case 0x80:
        case 0x81:
        case 0x82:
        case 0x83: {
            const auto name = kAlu[r.reg()];
            const bool w = op == 0x81 || op == 0x83;
            const std::string dest = r.rm(w ? Size::Word : Size::Byte, w);
            const std::string source = op == 0x83 ? signed_number(static_cast<std::int8_t>(r.byte())) : imm(op == 0x81);
            return join(name, dest, source);
        }
        case 0x84:
        case 0x85:
        case 0x86:
        case 0x87:
        case 0x88:
        case 0x89: {
            const std::string dest = r.rm(size, words);
            return join(op < 0x86 ? "test" : op < 0x88 ? "xchg" : "mov", dest, reg_operand(words));
        }
        case 0x8A:
        case 0x8B: {
            const std::string dest = reg_operand(words);
            return join("mov", dest, r.rm(size, words));
        }
        case 0x8C: {
            // Fields 4-7 are ES..DS again on the 8086 (the 80286 refuses them).
            const std::string segment(kSegRegs[r.reg() & 3]);
            return join("mov", r.rm(Size::Word, true), segment);
        }
        case 0x8D: {
            const std::string dest = reg_operand(true);
            if (r.register_operand()) return std::nullopt;
            return join("lea", dest, r.rm(Size::None, true));
        }
        case 0x8E: {
            const std::string segment(kSegRegs[r.reg() & 3]);
            return join("mov", segment, r.rm(Size::Word, true));
        }
        case 0x8F:
            if (r.reg() != 0) return std::nullopt;
            return join("pop", r.rm(Size::Word, true));
        case 0x90: return "nop";
        case 0x98: return "cbw";
        case 0x99: return "cwd";
        case 0x9A:
        case 0xEA: {
            const u16 offset = r.word();
            const u16 segment = r.word();
            return join(op == 0x9A ? "call" : "jmp", number(segment) + ":" + number(offset));
        }
        case 0x9B: return "wait";
        case 0x9C: return "pushf";
        case 0x9D: return "popf";
        case 0x9E: return "sahf";
        case 0x9F: return "lahf";
        case 0xA0:
        case 0xA1: {
            const std::string source = r.memory(size, number(r.word()));
            return join("mov", words ? "ax" : "al", source);
        }
        case 0xA2:
        case 0xA3: {
            const std::string dest = r.memory(size, number(r.word()));
            return join("mov", dest, words ? "ax" : "al");
        }
        case 0xA8: return join("test", "al", imm(false));
        case 0xA9: return join("test", "ax", imm(true));
        case 0xC0:
        case 0xC1:
        case 0xD0:
        case 0xD1:
        case 0xD2:
        case 0xD3: {
            const auto name = kShifts[r.reg()];
            const std::string dest = r.rm(size, words);
            const std::string count = op >= 0xD2 ? "cl" : op >= 0xD0 ? "1" : imm(false);
            return join(name, dest, count);
        }
        case 0xC2: return join("ret", imm(true));
        case 0xC3: return "ret";
        case 0xC4:
        case 0xC5: {
            const std::string dest = reg_operand(true);
            if (r.register_operand()) return std::nullopt;
            return join(op == 0xC4 ? "les" : "lds", dest, r.rm(Size::Dword, true));
        }
        case 0xC6:
        case 0xC7: {
            if (r.reg() != 0) return std::nullopt;
            const std::string dest = r.rm(size, words);
            return join("mov", dest, imm(words));
        }
        case 0xC8: {
            const std::string frame = imm(true);
            return join("enter", frame, imm(false));
        }
        case 0xC9: return "leave";
        case 0xCA: return join("retf", imm(true));
        case 0xCB: return "retf";
        case 0xCC: return "int3";
        case 0xCD: return join("int", imm(false));
        case 0xCE: return "into";
        case 0xCF: return "iret";
        case 0xD4:
        case 0xD5: {
            const u8 base = r.byte();
            return join(op == 0xD4 ? "aam" : "aad", base == 10 ? std::string() : number(base));
        }
        case 0xD6: return "salc";
        case 0xD7: return "xlatb";
        case 0xE0:
        case 0xE1:
        case 0xE2:
        case 0xE3:
        case 0xEB: {
            static constexpr std::array<std::string_view, 4> kLoops{"loopne", "loope", "loop", "jcxz"};
            const auto rel = static_cast<std::int8_t>(r.byte());
            return join(op == 0xEB ? "jmp" : kLoops[op - 0xE0], number(static_cast<u16>(r.next_ip() + rel)));
        }
        case 0xE4:
        case 0xE5: return join("in", words ? "ax" : "al", imm(false));
        case 0xE6:
        case 0xE7: {
            const std::string port = imm(false);
            return join("out", port, words ? "ax" : "al");
        }
        case 0xE8:
        case 0xE9: {
            const auto rel = static_cast<std::int16_t>(r.word());
            return join(op == 0xE8 ? "call" : "jmp", number(static_cast<u16>(r.next_ip() + rel)));
        }
        case 0xEC:
        case 0xED: return join("in", words ? "ax" : "al", "dx");
        case 0xEE:
        case 0xEF: return join("out", "dx", words ? "ax" : "al");
        case 0xF4: return "hlt";
        case 0xF5: return "cmc";
        case 0xF6:
        case 0xF7: {
            static constexpr std::array<std::string_view, 8> kGroup3{"test", "test", "not", "neg",
                                                                     "mul",  "imul", "div", "idiv"};
            const unsigned reg = r.reg();
            const std::string operand = r.rm(size, words);
            if (reg < 2) return join("test", operand, imm(words));
            return join(kGroup3[reg], operand);
        }
        case 0xF8: return "clc";
        case 0xF9: return "stc";
        case 0xFA: return "cli";
        case 0xFB: return "sti";
        case 0xFC: return "cld";
        case 0xFD: return "std";
        case 0xFE:
        case 0xFF: {
            const unsigned reg = r.reg();
            if (reg < 2) return join(reg == 0 ? "inc" : "dec", r.rm(size, words));
            if (op == 0xFE || reg == 7) return std::nullopt;
            static constexpr std::array<std::string_view, 8> kGroup5{"", "", "call", "call", "jmp", "jmp", "push", ""};
            const bool far = reg == 3 || reg == 5;
            if (far && r.register_operand()) return std::nullopt;
            return join(kGroup5[reg], r.rm(far ? Size::Dword : Size::Word, true));
        }
        default: return std::nullopt;  // the 80386's prefixes, F1h
    }
}

}  // namespace

std::optional<std::string> instruction_text(std::span<const std::uint8_t> code, std::uint16_t ip) {
    Reader r(code, ip);
    std::optional<std::string> text = decode(r);
    if (!r.ok() || !text) return std::nullopt;
    return r.lock_ ? "lock " + *text : *text;
}

}  // namespace pc::debug
