// Changes made by hand at a stop (a register, bytes of memory), each with the instruction count
// it was made at, so that a run taken back over it makes it again at the same moment and goes
// the same way: what InputLog is for typed keys. Bounded: past kKept edits the next is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cpu/cpu.hpp"
#include "machine/interface.hpp"

namespace pc::debug {

// The registers an edit can change, in the order of cpu::Registers.
enum class Register : std::uint8_t { AX, CX, DX, BX, SP, BP, SI, DI, ES, CS, SS, DS, IP, Flags };
// "ax", "cs", "ip", "flags" (any case); nullopt for another name.
std::optional<Register> register_named(std::string_view name);
const char* register_name(Register reg);
std::uint16_t& register_slot(cpu::Registers& regs, Register reg);
std::uint16_t register_value(const cpu::Registers& regs, Register reg);
// FLAGS as the 8086 holds them: bits 1 and 12-15 set, 3 and 5 clear.
std::uint16_t flags_as_held(std::uint16_t value);

struct RegisterEdit {
    Register reg;
    std::uint16_t value;
};
struct MemoryEdit {
    std::uint32_t linear;
    std::vector<std::uint8_t> bytes;
};
struct Edit {
    std::uint64_t at = 0;
    std::variant<RegisterEdit, MemoryEdit> what;
};

// Makes the edit on the machine (memory as guest writes, so the ROM keeps its bytes and
// whoever listens to memory hears of it).
void apply(Machine& machine, const Edit& edit);

class EditLog {
public:
    static constexpr std::size_t kKept = 1u << 16;

    bool full() const { return log_.size() >= kKept; }
    // A new edit, made now at the present (applied by the caller).
    void add(Edit edit) {
        log_.push_back(std::move(edit));
        applied_ = log_.size();
    }
    // The count at which the next edit not yet made again is due; UINT64_MAX for none.
    std::uint64_t next_due() const { return applied_ < log_.size() ? log_[applied_].at : UINT64_MAX; }
    // Makes again, on `machine`, the edits due at or before `now`.
    void apply_due(Machine& machine, std::uint64_t now) {
        while (applied_ < log_.size() && log_[applied_].at <= now) apply(machine, log_[applied_++]);
    }
    std::size_t size() const { return log_.size(); }
    const std::vector<Edit>& entries() const { return log_; }
    // How many were made by the point a snapshot holds.
    template <class A>
    void fields(A& a) {
        a(applied_);
        if (a.reading() && applied_ > log_.size()) applied_ = log_.size();
    }

private:
    std::vector<Edit> log_;
    std::size_t applied_ = 0;
};

}  // namespace pc::debug
