// The decoder and executor behind Cpu::run(): fetches, decodes ModR/M operands, dispatches
// opcodes and handles instruction boundaries. Internal to the CPU library.
#pragma once

#include <cstdint>

#include "cpu/alu.hpp"
#include "cpu/cpu.hpp"
#include "cpu/opcodes.hpp"

namespace pc::cpu {

// The hot path compiles into one function: the dispatch switch with the common handlers and
// the operand decoding inlined into it (GCC would not inline into a switch this large on its
// own, hence always_inline on those members).
class Cpu::Interpreter {
public:
    explicit Interpreter(Cpu& cpu)
        : cpu_(cpu), s_(cpu.state_), r_(cpu.state_.regs), f_(cpu.state_.status), memory_(cpu.memory_),
          ram_(cpu.memory_.bytes().data()) {}

    StopReason run(std::uint64_t max_instructions);
    StopReason settle();

private:
    using u8 = std::uint8_t;
    using u16 = std::uint16_t;
    using u32 = std::uint32_t;
    template <class T> static constexpr bool kByte = sizeof(T) == 1;

    // REP prefixes: F3h repeats while ZF=1 for CMPS/SCAS, F2h while ZF=0; both plainly repeat
    // the other string instructions.
    enum class Rep : u8 { None, WhileNotZero, WhileZero };
    enum class StringOp : u8 { Movs, Cmps, Stos, Lods, Scas };

    // A decoded ModR/M byte. A memory operand carries its segment value and offset; a register
    // operand (mod 3) is register `rm`.
    struct ModRM {
        u8 mod;
        u8 reg;
        u8 rm;
        u16 segment = 0;
        u16 offset = 0;
        bool is_register() const { return mod == 3; }
    };

    // --- The run loop and instruction boundaries ---
    template <bool kChecked> StopReason loop();
    bool service_boundary();
    StopReason take_interrupt_stop() {
        cpu_.interrupt_stop_ = false;
        cpu_.stop_requested_ = false;
        cpu_.internal_stop_ = StopReason::Requested;
        return StopReason::Interrupt;
    }
    [[gnu::always_inline]] inline void execute();
    [[gnu::always_inline]] inline bool dispatch(u8 opcode);
    void stop(StopReason reason) {
        cpu_.internal_stop_ = reason;
        cpu_.stop_requested_ = true;
    }
    // Strict mode's check, folded into the dispatch: the cases of opcodes with a form outside the
    // documented 8086 set call this first, so no other instruction pays for it. It looks at the
    // opcode and the byte after it (the ModR/M byte, where the verdict depends on it) and, for an
    // encoding to refuse, stops the run before the instruction has done anything.
    [[gnu::always_inline]] bool refused(u8 opcode) {
        if (!cpu_.strict_ || !opcodes::kForms.undocumented(opcode, ram_[linear(r_.cs(), r_.ip)])) [[likely]] return false;
        return refuse();
    }
    [[gnu::cold]] bool refuse();

    // --- Instruction stream ---
    [[gnu::always_inline]] u8 fetch8() {
        const u8 byte = ram_[linear(r_.cs(), r_.ip)];
        ++r_.ip;
        return byte;
    }
    [[gnu::always_inline]] u16 fetch16() {
        const u8 low = fetch8();
        return static_cast<u16>(low | fetch8() << 8);
    }
    template <alu::Operand T> [[gnu::always_inline]] T fetch() {
        if constexpr (kByte<T>) return fetch8();
        else return fetch16();
    }
    u16 fetch_sign_extended8() { return static_cast<u16>(static_cast<std::int8_t>(fetch8())); }

    // --- Registers: byte registers are AL CL DL BL AH CH DH BH ---
    template <alu::Operand T> [[gnu::always_inline]] T reg(u8 index) const {
        if constexpr (kByte<T>) return static_cast<u8>(r_.gpr[index & 3] >> ((index & 4) * 2));
        else return r_.gpr[index];
    }
    template <alu::Operand T> [[gnu::always_inline]] void set_reg(u8 index, T value) {
        if constexpr (kByte<T>) {
            u16& word = r_.gpr[index & 3];
            word = (index & 4) ? static_cast<u16>((word & 0x00FF) | value << 8) : static_cast<u16>((word & 0xFF00) | value);
        } else {
            r_.gpr[index] = value;
        }
    }
    // A segment register load holds off interrupts and the single-step trap for one instruction,
    // so that a MOV SS / MOV SP pair cannot be interrupted in between.
    void load_segment(Seg segment, u16 value) {
        r_[segment] = value;
        s_.boundary |= CpuState::kIrqShadow | CpuState::kTrapShadow;
    }

    // --- FLAGS: TF, IF and DF live in r_.flags; the status flags in f_ while the run goes on ---
    // FLAGS as the chip holds it now.
    u16 flags_now() const { return f_.merged_into(r_.flags); }
    // Brings r_.flags up to date, for a push or for the host to read.
    void sync_flags() {
        r_.flags = flags_now();
        f_.set_word(r_.flags);
    }
    // FLAGS loaded as a whole (POPF, IRET, the host).
    void load_flags(u16 value) {
        r_.flags = alu::normalized(value);
        f_.set_word(r_.flags);
    }
    // An instruction whose flags are computed by an eager ALU routine on the whole word.
    template <class Operation> auto with_flags(Operation operation) {
        u16 flags = flags_now();
        const auto result = operation(flags);
        f_.set_word(flags);
        return result;
    }
    template <alu::Operand T> [[gnu::always_inline]] inline T alu(alu::AluOp op, T a, T b);

    // --- Memory, through segment:offset; words wrap inside the segment ---
    template <alu::Operand T> [[gnu::always_inline]] T read(u16 segment, u16 offset) const {
        const u8 low = ram_[linear(segment, offset)];
        if constexpr (kByte<T>) return low;
        else return static_cast<u16>(low | ram_[linear(segment, static_cast<u16>(offset + 1))] << 8);
    }
    template <alu::Operand T> [[gnu::always_inline]] void write(u16 segment, u16 offset, T value) {
        if constexpr (kByte<T>) memory_.write8(linear(segment, offset), value);
        else memory_.write16(segment, offset, value);
    }
    [[gnu::always_inline]] void push(u16 value) {
        r_.sp() = static_cast<u16>(r_.sp() - 2);
        write<u16>(r_.ss(), r_.sp(), value);
    }
    [[gnu::always_inline]] u16 pop() {
        const u16 value = read<u16>(r_.ss(), r_.sp());
        r_.sp() = static_cast<u16>(r_.sp() + 2);
        return value;
    }

    // --- Operands ---
    // The segment for a memory reference: the override prefix if any, else the default.
    u16 segment(Seg default_segment) const { return r_[has_override_ ? override_ : default_segment]; }
    [[gnu::always_inline]] inline ModRM decode_modrm();
    ModRM memory_operand(ModRM m) const;
    template <alu::Operand T> [[gnu::always_inline]] T get(const ModRM& m) const {
        return m.is_register() ? reg<T>(m.rm) : read<T>(m.segment, m.offset);
    }
    template <alu::Operand T> [[gnu::always_inline]] void put(const ModRM& m, T value) {
        if (m.is_register()) set_reg<T>(m.rm, value);
        else write<T>(m.segment, m.offset, value);
    }

    // --- Instructions, grouped as in the opcode map ---
    template <alu::AluOp op, alu::Operand T> [[gnu::always_inline]] inline void alu_rm_reg();
    template <alu::AluOp op, alu::Operand T> [[gnu::always_inline]] inline void alu_reg_rm();
    template <alu::AluOp op, alu::Operand T> [[gnu::always_inline]] inline void alu_acc_imm();
    template <alu::Operand T> [[gnu::always_inline]] inline void alu_rm_imm(bool sign_extended_byte);
    template <alu::Operand T> [[gnu::always_inline]] inline void test_rm_reg();
    template <alu::Operand T> void xchg_rm_reg();
    template <alu::Operand T> [[gnu::always_inline]] inline void mov_rm_reg();
    template <alu::Operand T> [[gnu::always_inline]] inline void mov_reg_rm();
    template <alu::Operand T> [[gnu::always_inline]] inline void mov_rm_imm();
    template <alu::Operand T> void mov_acc_moffs(bool to_memory);
    void mov_rm_segment();
    void mov_segment_rm();
    void lea();
    void load_far_pointer(Seg segment);
    void pop_rm();
    [[gnu::always_inline]] inline void inc_dec_reg(u8 index, bool increment);
    void xchg_ax(u8 index);
    template <alu::Operand T> void shift_group(unsigned count);
    template <alu::Operand T> void group3();
    template <alu::Operand T> void group45();
    template <alu::Operand T> void multiply(T source, bool is_signed);
    template <alu::Operand T> void divide(T source, bool is_signed);
    template <alu::Operand T, StringOp op> void string_instruction();
    template <alu::Operand T> void string_step(StringOp op);
    void decimal_adjust(u8 opcode);
    void ascii_adjust_multiply();
    [[gnu::always_inline]] inline void jump_short(bool condition);
    [[gnu::always_inline]] inline void loop_instruction(u8 opcode);
    void call_far(u16 segment, u16 offset);
    void return_near(u16 release);
    void return_far(u16 release);
    void interrupt_return();
    void interrupt(u8 vector, u16 return_ip) {
        sync_flags();
        cpu_.enter_interrupt(vector, return_ip);
    }
    void software_interrupt(u8 vector) { interrupt(vector, r_.ip); }
    void divide_error() { interrupt(0, r_.ip); }  // the 8086 saves the next instruction's IP
    void in(bool word, u16 port);
    void out(bool word, u16 port);
    void host_trap();
    [[gnu::always_inline]] inline bool condition(u8 code) const;

    Cpu& cpu_;
    CpuState& s_;
    Registers& r_;
    LazyFlags& f_;
    Memory& memory_;
    const u8* const ram_;  // memory_'s bytes, for reads; writes go through memory_ (ROM, write watch)
    std::uint64_t end_ = 0;  // the instruction count at which the budget is used up

    // The instruction being decoded.
    u16 start_ip_ = 0;  // IP of its first byte, prefixes included
    bool has_override_ = false;
    Seg override_ = Seg::DS;
    Rep rep_ = Rep::None;
};

}  // namespace pc::cpu
