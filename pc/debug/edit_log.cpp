#include "debug/edit_log.hpp"

#include <array>
#include <cctype>

#include "memory/memory.hpp"

namespace pc::debug {

namespace {

constexpr std::array<const char*, 14> kNames = {"ax", "cx", "dx", "bx", "sp", "bp", "si",
                                                "di", "es", "cs", "ss", "ds", "ip", "flags"};

}  // namespace

std::optional<Register> register_named(std::string_view name) {
    std::string l(name);
    for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (l == kNames[i]) return static_cast<Register>(i);
    return std::nullopt;
}

const char* register_name(Register reg) { return kNames[static_cast<std::size_t>(reg)]; }

std::uint16_t& register_slot(cpu::Registers& regs, Register reg) {
    const auto i = static_cast<std::size_t>(reg);
    if (i < 8) return regs.gpr[i];
    if (i < 12) return regs.sreg[i - 8];
    return reg == Register::IP ? regs.ip : regs.flags;
}

std::uint16_t register_value(const cpu::Registers& regs, Register reg) {
    const auto i = static_cast<std::size_t>(reg);
    if (i < 8) return regs.gpr[i];
    if (i < 12) return regs.sreg[i - 8];
    return reg == Register::IP ? regs.ip : regs.flags;
}

std::uint16_t flags_as_held(std::uint16_t value) { return static_cast<std::uint16_t>((value & 0x0FD5u) | 0xF002u); }

void apply(Machine& machine, const Edit& edit) {
    if (const auto* r = std::get_if<RegisterEdit>(&edit.what)) {
        register_slot(machine.cpu().regs(), r->reg) = r->reg == Register::Flags ? flags_as_held(r->value) : r->value;
    } else {
        const auto& m = std::get<MemoryEdit>(edit.what);
        for (std::size_t i = 0; i < m.bytes.size(); ++i)
            machine.memory().write8(m.linear + static_cast<std::uint32_t>(i), m.bytes[i]);
    }
}

}  // namespace pc::debug
