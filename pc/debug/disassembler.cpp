#include "debug/disassembler.hpp"

#include <fmt/format.h>

#include <array>

#include "cpu/opcodes.hpp"
#include "debug/instruction.hpp"
#include "debug/instruction_text.hpp"
#include "rom/names.hpp"

namespace pc::debug {

namespace {

// The host call's name as the ROM's layout has it, or its number.
std::string trap_name(std::uint16_t id) {
    if (const auto name = rom::call_name(id)) return std::string(*name);
    return fmt::format("{:04X}h", id);
}

}  // namespace

Disassembled Disassembler::at(const Memory& memory, std::uint16_t cs, std::uint16_t ip, cpu::Model model) const {
    std::array<std::uint8_t, 16> code{};
    for (std::size_t i = 0; i < code.size(); ++i) code[i] = memory.read8(cs, static_cast<std::uint16_t>(ip + i));
    Disassembled d;
    const Instruction own = decode(memory, cs, ip, model);
    auto bytes_of = [&](unsigned n) {
        std::string b;
        for (unsigned i = 0; i < n; ++i) b += fmt::format("{}{:02X}", i ? " " : "", code[i]);
        return b;
    };
    if (own.opcode == 0xF1 && own.length == 3) {
        d.length = 3;
        d.bytes = bytes_of(3);
        d.text = "hostcall " + trap_name(static_cast<std::uint16_t>(code[1] | code[2] << 8));
        return d;
    }
    // The text names what the 80286 decodes (the 8086's instructions and the 80186's); what the
    // chosen chip does with it is the opcode table's, below.
    if (const auto text = instruction_text(code, ip))
        d.text = *text;
    else
        d.text = fmt::format("db {:02X}h", code[0]);
    // What the chip itself decodes: a form it lacks or runs differently from a later chip is
    // marked with what it does. Where the chip runs it (the 8086's aliases), its length is the
    // chip's; where it raises interrupt 6, the text and length are those of what was meant.
    unsigned prefixes = 0;
    while (prefixes < 6 && cpu::opcodes::is_prefix(code[prefixes]) && code[prefixes] != 0xF1) ++prefixes;
    const auto form = cpu::opcodes::form(model, code[prefixes], code[prefixes + 1], code[prefixes + 2]);
    d.length = static_cast<std::uint16_t>(own.length);
    if (form.refused != nullptr) {
        d.not_this_chip = form.refused;
        if (form.kind == cpu::opcodes::Kind::Invalid) {
            const std::uint8_t after = code[prefixes + (form.intended.two_byte ? 2 : 1)];
            d.length = static_cast<std::uint16_t>(prefixes + cpu::opcodes::length(form.intended, after));
        }
    }
    d.bytes = bytes_of(d.length);
    // Branch targets, for labels.
    const std::uint8_t op = own.opcode;
    const auto next = static_cast<std::uint16_t>(ip + own.length);
    const std::uint8_t* after = code.data() + (own.length >= 2 ? own.length - 1 : 0);
    if (own.kind == cpu::opcodes::Kind::JumpShort || own.kind == cpu::opcodes::Kind::Loop)
        d.target = linear(cs, static_cast<std::uint16_t>(next + static_cast<std::int8_t>(*after)));
    else if (op == 0xE8 || op == 0xE9)
        d.target = linear(cs, static_cast<std::uint16_t>(next + static_cast<std::int16_t>(after[-1] | after[0] << 8)));
    else if ((op == 0x9A || op == 0xEA) && own.length >= 5)
        d.target = linear(static_cast<std::uint16_t>(code[own.length - 2] | code[own.length - 1] << 8),
                          static_cast<std::uint16_t>(code[own.length - 4] | code[own.length - 3] << 8));
    return d;
}

}  // namespace pc::debug
