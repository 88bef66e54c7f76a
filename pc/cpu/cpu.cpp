// The CPU's state outside the run loop: reset, interrupt entry, breakpoints, host traps and the
// strict-mode check. The run loop and the instruction set are in interpreter.cpp.

#include "cpu/cpu.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "cpu/alu.hpp"
#include "cpu/opcodes.hpp"
#include "memory/memory.hpp"

namespace pc::cpu {

Cpu::Cpu(Memory& memory, IoBus& io) : memory_(memory), io_(io) { reset(); }

Cpu::~Cpu() = default;

void Cpu::reset() {
    const std::uint64_t counted = state_.instructions;
    state_ = CpuState{};
    state_.instructions = counted;
    state_.regs.cs() = 0xFFFF;
    state_.regs.flags = alu::normalized(0);
    state_.status.set_word(state_.regs.flags);
    stop_requested_ = false;
    internal_stop_ = StopReason::Requested;
    interrupt_stop_ = false;
}

void Cpu::set_host_trap(HostTrap* handler, std::uint32_t window_start, std::uint32_t window_end) {
    trap_ = handler;
    trap_start_ = window_start;
    trap_size_ =
        handler == nullptr || window_end < window_start ? 0 : window_end - window_start;  // no handler, no window
}

// A breakpoint's address is where the CPU fetches: on the 80286 with address line 20 on, up to
// 10FFEFh; an address past the memory wraps at 1 MiB as a reference to it would.
namespace {
std::uint32_t fetched_at(std::uint32_t linear_address) {
    return linear_address < kMemorySize ? linear_address : linear_address & kAddressMask;
}
}  // namespace

void Cpu::add_breakpoint(std::uint32_t linear_address) { breakpoints_.push_back(fetched_at(linear_address)); }

void Cpu::remove_breakpoint(std::uint32_t linear_address) {
    const auto it = std::find(breakpoints_.begin(), breakpoints_.end(), fetched_at(linear_address));
    if (it != breakpoints_.end()) breakpoints_.erase(it);
}

void Cpu::clear_breakpoints() { breakpoints_.clear(); }

bool Cpu::breakpoint_at(std::uint32_t linear_address) const {
    return std::find(breakpoints_.begin(), breakpoints_.end(), linear_address) != breakpoints_.end();
}

bool Cpu::paused_in_rep() const {
    const CpuState::RepPause& p = state_.rep_pause;
    return p.active && p.cs == state_.regs.cs() && p.ip == state_.regs.ip;
}

// Strict mode: looks at the instruction at CS:IP without executing it. Returns true, with fault_
// filled in, when the opcode table refuses it for this chip (its prefixes included).
bool Cpu::refused_at_ip() {
    const std::uint16_t cs = state_.regs.cs();
    const std::uint16_t ip = state_.regs.ip;
    const auto byte_at = [&](unsigned i) { return memory_.read8(cs, static_cast<std::uint16_t>(ip + i)); };

    const std::uint8_t first = byte_at(0);
    if (first == 0xF1 && linear(cs, ip) - trap_start_ < trap_size_) {
        return false;  // a host trap
    }
    unsigned prefixes = 0;
    bool lock = false;
    bool rep = false;
    while (prefixes < 0xFFFF && opcodes::is_prefix(byte_at(prefixes)) && byte_at(prefixes) != 0xF1) {
        lock = lock || byte_at(prefixes) == 0xF0;
        rep = rep || byte_at(prefixes) == 0xF2 || byte_at(prefixes) == 0xF3;
        ++prefixes;
    }
    const std::uint8_t opcode = byte_at(prefixes);
    const std::uint8_t next = byte_at(prefixes + 1);
    const std::uint8_t third = byte_at(prefixes + 2);
    const opcodes::Form form = opcodes::form(model_, opcode, next, third);
    const char* what = form.refused;
    opcodes::Format format = form.intended;
    bool by_modrm = form.by_modrm;
    if (what == nullptr) {
        what = opcodes::refused_prefix(lock, rep, opcode, next);
        format = form.format;
        by_modrm = form.format.modrm && (opcode == 0xF6 || opcode == 0xF7 || (opcode >= 0x80 && opcode <= 0x83) ||
                                         opcode == 0xFE || opcode == 0xFF);
    }
    if (what == nullptr) return false;

    const std::uint8_t modrm = format.two_byte ? third : next;
    const unsigned length = prefixes + opcodes::length(format, modrm);
    char head[48];
    char form_text[8] = "";
    if (by_modrm) std::snprintf(form_text, sizeof form_text, " /%u", (modrm >> 3) & 7u);
    const std::string chip(chip_name(model_));
    if (opcode == 0x0F && model_ == Model::I80286)
        std::snprintf(head, sizeof head, "strict %s: opcode 0Fh %02Xh%s", chip.c_str(), next, form_text);
    else
        std::snprintf(head, sizeof head, "strict %s: opcode %02Xh%s", chip.c_str(), opcode, form_text);
    record_fault(length, head, "is not an " + chip + " instruction (" + what + ")");
    return true;
}

// Fault report for the instruction at CS:IP: "<head> at CS:IP (bytes ...) <tail>", with at most
// six of its bytes.
void Cpu::record_fault(unsigned length, const std::string& head, const std::string& tail) {
    const Registers& r = state_.regs;
    fault_ = Fault{r.cs(), r.ip, {}, {}};
    std::string bytes;
    for (unsigned i = 0; i < std::min(length, 6u); ++i) {
        const std::uint8_t b = memory_.read8(r.cs(), static_cast<std::uint16_t>(r.ip + i));
        fault_.bytes.push_back(b);
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", b);
        if (!bytes.empty()) bytes += ' ';
        bytes += hex;
    }
    char where[16];
    std::snprintf(where, sizeof where, "%04X:%04X", r.cs(), r.ip);
    fault_.message = head + " at " + where + " (bytes " + bytes + ") " + tail;
}

}  // namespace pc::cpu
