// Decoding and execution of 8086 instructions.

#include "cpu/interpreter.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

namespace pc::cpu {

using alu::AluOp;
using alu::Operand;
using alu::ShiftOp;

// --- The run loop ---------------------------------------------------------------------------

// The model is chosen here, once a run: each has its own interpreter.
StopReason Cpu::run(std::uint64_t max_instructions) {
    if (model_ == Model::I80286) return Interpreter<Model::I80286>(*this).run(max_instructions);
    return Interpreter<Model::I8086>(*this).run(max_instructions);
}

void Cpu::interrupt(std::uint8_t vector) {
    if (model_ == Model::I80286)
        Interpreter<Model::I80286>(*this).interrupt_now(vector);
    else
        Interpreter<Model::I8086>(*this).interrupt_now(vector);
}

template <Model M>
StopReason Cpu::Interpreter<M>::run(std::uint64_t max_instructions) {
    Cpu& c = cpu_;
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - s().instructions;
    end_ = s().instructions + std::min(max_instructions, room);
    load_flags(r().flags);  // the host may have stored any value between runs
    // A REP string instruction paused where CS:IP no longer are was left (the host moved CS:IP).
    if (s().rep_pause.active && !c.paused_in_rep()) s().rep_pause.active = false;
    // A stop requested before the run ends it after its first instruction; anything else due is
    // looked at before it.
    c.look_at_ = c.stop_requested_ ? s().instructions + 1 : 0;
    // Breakpoints cost a check per instruction; without them the loop is lean. (Strict mode costs
    // nothing here: the dispatch refuses what it must, see refused().)
    StopReason reason;
    if (!c.breakpoints_.empty()) {
        reason = loop<true>();
    } else {
        s().breakpoint_resume =
            CpuState::kNoAddress;  // with no breakpoint, nothing is skipped for having stopped at one
        reason = loop<false>();
    }
    sync_flags();  // the host reads FLAGS whole
    return reason;
}

template <Model M>
template <bool kChecked>
StopReason Cpu::Interpreter<M>::loop() {
    Cpu& c = cpu_;
    Hot h = hot();
    const auto leave = [&](StopReason reason) {
        commit(h);
        return reason;
    };
    for (;;) {
        u8 unserviced = 0;  // what a breakpoint stop here puts back, so that resuming sees this boundary again
        // One test on the common path; look_at_ falls to 0 when there is more to do.
        if (h.count >= c.look_at_) [[unlikely]] {
            if (c.stop_requested_) {  // raised by the instruction just run, or before the run
                c.stop_requested_ = false;
                c.interrupt_stop_ = false;
                const StopReason reason = c.internal_stop_;
                c.internal_stop_ = StopReason::Requested;
                return leave(reason);
            }
            if (h.count >= end_) return leave(StopReason::Budget);
            c.look_at_ = end_;  // from here on, what needs a look lowers it again
            bool traced = false;
            if (s().boundary != 0 || (r().flags & TF) != 0 || (s().irq && (r().flags & IF) != 0)) {
                const u8 due = s().boundary;
                commit(h);
                if (!service_boundary()) unserviced = due;
                reload(h);
                if (s().boundary & CpuState::kHalted) return leave(StopReason::Halted);
                if (c.interrupt_stop_) return leave(take_interrupt_stop());
                traced = (r().flags & TF) != 0;
            }
            // The single-step trap follows an instruction that started with TF set.
            if (traced) s().boundary = CpuState::kTrapPending;
            if (needs_look()) c.look_at_ = 0;
        }
        if constexpr (kChecked) {
            if (!c.breakpoints_.empty()) {
                commit(h);
                const u32 here = linear(r().cs(), r().ip);
                const bool resuming = here == s().breakpoint_resume;
                s().breakpoint_resume = CpuState::kNoAddress;
                if (!resuming && !c.paused_in_rep() && c.breakpoint_at(here)) {
                    s().breakpoint_resume = here;
                    s().boundary |= unserviced;
                    return leave(StopReason::Breakpoint);
                }
            }
        }
        ++h.count;
        if constexpr (k286) {
            h.start = h.ip;
            h.sp = r().sp();
            try {
                execute<kChecked>(h);
            } catch (const Overrun&) {
                reload_after_throw(h);
                fault(h, 13);
            }
        } else {
            execute<kChecked>(h);
        }
    }
}

// Interrupts are taken between instructions: first a hardware request, then the single-step
// trap. When both are due, the trap's saved CS:IP is the first instruction of the hardware
// interrupt's handler, as on the chip. Returns true when it entered one.
template <Model M>
bool Cpu::Interpreter<M>::service_boundary() {
    Cpu& c = cpu_;
    const u8 due = s().boundary;
    s().boundary &= CpuState::kHalted;  // shadows and the trap request concern this boundary only
    bool entered = false;
    Hot h = hot();
    // Between two repetitions of a REP string instruction, either returns to its last prefix.
    const u16 return_ip = c.paused_in_rep() ? s().rep_pause.interrupt_ip : r().ip;
    if ((due & CpuState::kIrqShadow) == 0 && s().irq && (r().flags & IF) != 0) {
        sync_flags();  // the interrupt controller's side may look at the registers
        enter_interrupt(h, c.io_.acknowledge_interrupt(), return_ip);
        entered = true;
    }
    if ((due & CpuState::kTrapPending) != 0 && (due & CpuState::kTrapShadow) == 0) {
        enter_interrupt(h, 1, entered ? h.ip : return_ip);
        entered = true;
    }
    if (entered) end_waits();
    commit(h);
    return entered;
}

StopReason Cpu::settle() {
    if (model_ == Model::I80286) return Interpreter<Model::I80286>(*this).settle();
    return Interpreter<Model::I8086>(*this).settle();
}

template <Model M>
StopReason Cpu::Interpreter<M>::settle() {
    Cpu& c = cpu_;
    load_flags(r().flags);
    const u8 due = s().boundary;
    const bool request = (due & CpuState::kIrqShadow) == 0 && s().irq && (r().flags & IF) != 0;
    const bool trap = (due & CpuState::kTrapPending) != 0 && (due & CpuState::kTrapShadow) == 0;
    StopReason result = StopReason::Budget;
    if (request || trap) {  // otherwise the shadows stay for the next run() to see
        const bool requested = c.stop_requested_;
        const StopReason reason = c.internal_stop_;
        service_boundary();
        c.stop_requested_ = requested;
        c.internal_stop_ = reason;
        if (c.interrupt_stop_) {
            c.interrupt_stop_ = false;
            result = StopReason::Interrupt;
        }
    }
    if (result == StopReason::Budget) {
        if (s().boundary & CpuState::kHalted) {  // the wait goes on: no instruction is next
            s().breakpoint_resume = CpuState::kNoAddress;
        } else {
            const u32 here = linear(r().cs(), r().ip);
            const bool resuming = here == s().breakpoint_resume;
            s().breakpoint_resume = here;  // this boundary's look is done: the next run() does not look again
            if (!resuming && !c.paused_in_rep() && c.breakpoint_at(here)) result = StopReason::Breakpoint;
        }
    }
    sync_flags();
    return result;
}

// An instruction without prefixes runs straight from the dispatch; its first byte is a prefix
// otherwise, and the rest of it runs in prefixed_instruction(), which records the prefixes as it
// meets them and forgets them at the end. So the instructions without prefixes (most of them)
// neither note where they start nor clear what prefixes set.
template <Model M>
template <bool kChecked>
void Cpu::Interpreter<M>::execute(Hot& h) {
    dispatch<kChecked, false>(h, fetch8(h));
}

// After the first prefix (recorded, with start_ip_ on it): the prefixes that follow, then the
// instruction they belong to.
template <Model M>
void Cpu::Interpreter<M>::prefixed_instruction() {
    Hot h = hot();
    h.start = start_ip_;
    h.sp = r().sp();
    for (;;) {
        const u8 opcode = fetch8(h);
        if ((lock_ || rep_ != Rep::None) && !opcodes::is_prefix(opcode)) [[unlikely]] {
            if (refused_for_prefixes(h, opcode)) break;
        }
        if constexpr (k286) {
            // The 80286 takes at most 10 bytes an instruction, prefixes included: interrupt 13.
            if (!opcodes::is_prefix(opcode) && too_long(h, opcode)) {
                fault(h, 13);
                break;
            }
        }
        if (!dispatch<true, true>(h, opcode)) break;
        // Prefixes only. The chip would take prefixes forever; a segment full of them is a fault.
        if (h.ip == start_ip_) [[unlikely]] {
            commit(h);
            endless_prefixes();
            reload(h);
            break;
        }
    }
    commit(h);
    has_override_ = false;
    lock_ = false;
    rep_ = Rep::None;
}

template <Model M>
void Cpu::Interpreter<M>::endless_prefixes() {
    withdraw();
    cpu_.record_fault(6, "endless prefixes", "and nothing but prefixes in the whole code segment");
    stop(StopReason::Fault);
}

// Strict mode, found out: the instruction at start_ip_ is outside the documented set. It has not
// run; the run stops with CS:IP on its first byte.
template <Model M>
bool Cpu::Interpreter<M>::refuse() {
    const u16 after_opcode = r().ip;
    r().ip = start_ip_;
    if (!cpu_.refused_at_ip()) {  // a host trap, or what the prefixes allow
        r().ip = after_opcode;
        return false;
    }
    withdraw();
    stop(StopReason::Fault);
    return true;
}

// --- Operands -------------------------------------------------------------------------------

// The 8086's effective addresses: BX or BP plus SI or DI plus a displacement, BP-based ones in SS.
template <Model M>
typename Cpu::Interpreter<M>::ModRM Cpu::Interpreter<M>::decode_modrm(Hot& h) {
    const u8 byte = fetch8(h);
    ModRM m{static_cast<u8>(byte >> 6), static_cast<u8>((byte >> 3) & 7), static_cast<u8>(byte & 7)};
    if (m.is_register()) return m;  // see memory_operand() for the forms that need an address anyway
    Seg base_segment = Seg::DS;
    u32 offset = 0;
    switch (m.rm) {
        case 0: offset = u32{r().bx()} + r().si(); break;
        case 1: offset = u32{r().bx()} + r().di(); break;
        case 2:
            offset = u32{r().bp()} + r().si();
            base_segment = Seg::SS;
            break;
        case 3:
            offset = u32{r().bp()} + r().di();
            base_segment = Seg::SS;
            break;
        case 4: offset = r().si(); break;
        case 5: offset = r().di(); break;
        case 6:
            if (m.mod == 0) {
                offset = fetch16(h);  // direct address
            } else {
                offset = r().bp();
                base_segment = Seg::SS;
            }
            break;
        default: offset = r().bx(); break;
    }
    if (m.mod == 1)
        offset += fetch_sign_extended8(h);
    else if (m.mod == 2)
        offset += fetch16(h);
    m.segment = segment(base_segment);
    m.offset = static_cast<u16>(offset);
    s().ea_latch = m.offset;
    return m;
}

// --- The opcode map -------------------------------------------------------------------------

// Strict mode's check in each case: where the opcode table says the opcode has a form strict mode
// refuses, the case looks closer (refused()) before it runs; elsewhere the check is no code at all.
// On the 80286 the same for the forms it raises interrupt 6 for (its 0Fh decides in two_byte()).
#define STRICT(op)                                                                       \
    if constexpr (opcodes::strict_table(M).any[(op)]) {                                  \
        if (refused<kPrefixed>(h, (op))) break;                                          \
    }                                                                                    \
    if constexpr (k286 && opcodes::kInvalid80286.any[(op)] && (op) != 0x0F) {            \
        if (opcodes::kInvalid80286.selected((op), ram_[code_address(h)])) [[unlikely]] { \
            fault(h, 6);                                                                 \
            break;                                                                       \
        }                                                                                \
    }
// A case of the opcode map, with strict mode's check.
#define OP(op) \
    case op:   \
        STRICT(op)
#define STRICT_RANGE(low, high)                                 \
    if constexpr (opcodes::strict_table(M).any_in(low, high)) { \
        if (refused<kPrefixed>(h, opcode)) break;               \
    }

// Executes the instruction whose opcode is `opcode`. A prefix records itself and returns true:
// the instruction goes on with the next byte.
template <Model M>
template <bool kChecked, bool kPrefixed>
bool Cpu::Interpreter<M>::dispatch(Hot& h, u8 opcode) {
    using enum AluOp;
    // clang-format off
    switch (opcode) {
        OP(0x00) alu_rm_reg<Add, u8>(h); break;
        OP(0x01) alu_rm_reg<Add, u16>(h); break;
        OP(0x02) alu_reg_rm<Add, u8>(h); break;
        OP(0x03) alu_reg_rm<Add, u16>(h); break;
        OP(0x04) alu_acc_imm<Add, u8>(h); break;
        OP(0x05) alu_acc_imm<Add, u16>(h); break;
        OP(0x06) push(r().es()); break;
        OP(0x07) load_segment(h, Seg::ES, pop()); break;
        OP(0x08) alu_rm_reg<Or, u8>(h); break;
        OP(0x09) alu_rm_reg<Or, u16>(h); break;
        OP(0x0A) alu_reg_rm<Or, u8>(h); break;
        OP(0x0B) alu_reg_rm<Or, u16>(h); break;
        OP(0x0C) alu_acc_imm<Or, u8>(h); break;
        OP(0x0D) alu_acc_imm<Or, u16>(h); break;
        OP(0x0E) push(r().cs()); break;
        OP(0x0F)
            if constexpr (k286) two_byte(h);
            else load_segment(h, Seg::CS, pop());  // POP CS
            break;
        OP(0x10) alu_rm_reg<Adc, u8>(h); break;
        OP(0x11) alu_rm_reg<Adc, u16>(h); break;
        OP(0x12) alu_reg_rm<Adc, u8>(h); break;
        OP(0x13) alu_reg_rm<Adc, u16>(h); break;
        OP(0x14) alu_acc_imm<Adc, u8>(h); break;
        OP(0x15) alu_acc_imm<Adc, u16>(h); break;
        OP(0x16) push(r().ss()); break;
        OP(0x17) load_segment(h, Seg::SS, pop()); break;
        OP(0x18) alu_rm_reg<Sbb, u8>(h); break;
        OP(0x19) alu_rm_reg<Sbb, u16>(h); break;
        OP(0x1A) alu_reg_rm<Sbb, u8>(h); break;
        OP(0x1B) alu_reg_rm<Sbb, u16>(h); break;
        OP(0x1C) alu_acc_imm<Sbb, u8>(h); break;
        OP(0x1D) alu_acc_imm<Sbb, u16>(h); break;
        OP(0x1E) push(r().ds()); break;
        OP(0x1F) load_segment(h, Seg::DS, pop()); break;
        OP(0x20) alu_rm_reg<And, u8>(h); break;
        OP(0x21) alu_rm_reg<And, u16>(h); break;
        OP(0x22) alu_reg_rm<And, u8>(h); break;
        OP(0x23) alu_reg_rm<And, u16>(h); break;
        OP(0x24) alu_acc_imm<And, u8>(h); break;
        OP(0x25) alu_acc_imm<And, u16>(h); break;
        OP(0x26) has_override_ = true; override_ = Seg::ES; return after_prefix<kPrefixed>(h);
        OP(0x27) decimal_adjust(opcode); break;
        OP(0x28) alu_rm_reg<Sub, u8>(h); break;
        OP(0x29) alu_rm_reg<Sub, u16>(h); break;
        OP(0x2A) alu_reg_rm<Sub, u8>(h); break;
        OP(0x2B) alu_reg_rm<Sub, u16>(h); break;
        OP(0x2C) alu_acc_imm<Sub, u8>(h); break;
        OP(0x2D) alu_acc_imm<Sub, u16>(h); break;
        OP(0x2E) has_override_ = true; override_ = Seg::CS; return after_prefix<kPrefixed>(h);
        OP(0x2F) decimal_adjust(opcode); break;
        OP(0x30) alu_rm_reg<Xor, u8>(h); break;
        OP(0x31) alu_rm_reg<Xor, u16>(h); break;
        OP(0x32) alu_reg_rm<Xor, u8>(h); break;
        OP(0x33) alu_reg_rm<Xor, u16>(h); break;
        OP(0x34) alu_acc_imm<Xor, u8>(h); break;
        OP(0x35) alu_acc_imm<Xor, u16>(h); break;
        OP(0x36) has_override_ = true; override_ = Seg::SS; return after_prefix<kPrefixed>(h);
        OP(0x37) decimal_adjust(opcode); break;
        OP(0x38) alu_rm_reg<Cmp, u8>(h); break;
        OP(0x39) alu_rm_reg<Cmp, u16>(h); break;
        OP(0x3A) alu_reg_rm<Cmp, u8>(h); break;
        OP(0x3B) alu_reg_rm<Cmp, u16>(h); break;
        OP(0x3C) alu_acc_imm<Cmp, u8>(h); break;
        OP(0x3D) alu_acc_imm<Cmp, u16>(h); break;
        OP(0x3E) has_override_ = true; override_ = Seg::DS; return after_prefix<kPrefixed>(h);
        OP(0x3F) decimal_adjust(opcode); break;

        case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47: STRICT_RANGE(0x40, 0x47);
            inc_dec_reg(opcode & 7, true);
            break;
        case 0x48: case 0x49: case 0x4A: case 0x4B: case 0x4C: case 0x4D: case 0x4E: case 0x4F: STRICT_RANGE(0x48, 0x4F);
            inc_dec_reg(opcode & 7, false);
            break;
        // PUSH SP pushes the value SP has after the decrement on the 8086, before it on the 80286.
        case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57: STRICT_RANGE(0x50, 0x57);
            if constexpr (k286) {
                push(r().gpr[opcode & 7]);
            } else {
                r().sp() = static_cast<u16>(r().sp() - 2);
                write<u16>(r().ss(), r().sp(), r().gpr[opcode & 7]);
            }
            break;
        case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C: case 0x5D: case 0x5E: case 0x5F: STRICT_RANGE(0x58, 0x5F);
            r().gpr[opcode & 7] = pop();
            break;

        // 60h-6Fh decode as 70h-7Fh on the 8086; the 80286 has the 80186's instructions there.
        case 0x60: case 0x61: case 0x62: case 0x63: case 0x64: case 0x65: case 0x66: case 0x67:
        case 0x68: case 0x69: case 0x6A: case 0x6B: case 0x6C: case 0x6D: case 0x6E: case 0x6F: STRICT_RANGE(0x60, 0x6F);
            if constexpr (k286) {
                switch (opcode) {
                    case 0x60: push_all(); break;
                    case 0x61: pop_all(); break;
                    case 0x62: bound(h); break;
                    case 0x68: push(fetch16(h)); break;
                    case 0x69: multiply_immediate(h, false); break;
                    case 0x6A: push(fetch_sign_extended8(h)); break;
                    case 0x6B: multiply_immediate(h, true); break;
                    case 0x6C: string_instruction<u8, StringOp::Ins>(h); break;
                    case 0x6D: string_instruction<u16, StringOp::Ins>(h); break;
                    case 0x6E: string_instruction<u8, StringOp::Outs>(h); break;
                    case 0x6F: string_instruction<u16, StringOp::Outs>(h); break;
                    default: fault(h, 6); break;  // ARPL (protected mode only) and the 80386's prefixes
                }
            } else {
                jump_short(h, condition(opcode & 0x0F));
            }
            break;
        // Each conditional jump has its own case, so that the condition is known at compile time.
        OP(0x70) jump_short(h, condition(0x0)); break;
        OP(0x71) jump_short(h, condition(0x1)); break;
        OP(0x72) jump_short(h, condition(0x2)); break;
        OP(0x73) jump_short(h, condition(0x3)); break;
        OP(0x74) jump_short(h, condition(0x4)); break;
        OP(0x75) jump_short(h, condition(0x5)); break;
        OP(0x76) jump_short(h, condition(0x6)); break;
        OP(0x77) jump_short(h, condition(0x7)); break;
        OP(0x78) jump_short(h, condition(0x8)); break;
        OP(0x79) jump_short(h, condition(0x9)); break;
        OP(0x7A) jump_short(h, condition(0xA)); break;
        OP(0x7B) jump_short(h, condition(0xB)); break;
        OP(0x7C) jump_short(h, condition(0xC)); break;
        OP(0x7D) jump_short(h, condition(0xD)); break;
        OP(0x7E) jump_short(h, condition(0xE)); break;
        OP(0x7F) jump_short(h, condition(0xF)); break;

        OP(0x80) alu_rm_imm<u8>(h, false); break;
        OP(0x82) alu_rm_imm<u8>(h, false); break;  // an alias of 80h
        OP(0x81) alu_rm_imm<u16>(h, false); break;
        OP(0x83) alu_rm_imm<u16>(h, true); break;
        OP(0x84) test_rm_reg<u8>(h); break;
        OP(0x85) test_rm_reg<u16>(h); break;
        OP(0x86) xchg_rm_reg<u8>(h); break;
        OP(0x87) xchg_rm_reg<u16>(h); break;
        OP(0x88) mov_rm_reg<u8>(h); break;
        OP(0x89) mov_rm_reg<u16>(h); break;
        OP(0x8A) mov_reg_rm<u8>(h); break;
        OP(0x8B) mov_reg_rm<u16>(h); break;
        OP(0x8C) mov_rm_segment(h); break;
        OP(0x8D) lea(h); break;
        OP(0x8E) mov_segment_rm(h); break;
        OP(0x8F) pop_rm(h); break;

        OP(0x90) break;  // NOP is XCHG AX, AX
        case 0x91: case 0x92: case 0x93: case 0x94: case 0x95: case 0x96: case 0x97: STRICT_RANGE(0x91, 0x97);
            xchg_ax(opcode & 7);
            break;
        OP(0x98) set_reg<u16>(0, static_cast<u16>(static_cast<std::int8_t>(r().al()))); break;  // CBW
        OP(0x99) r().dx() = (r().ax() & 0x8000) ? 0xFFFF : 0; break;                             // CWD
        OP(0x9A) {
            const u16 offset = fetch16(h);
            call_far(h, fetch16(h), offset);
            break;
        }
        OP(0x9B) break;  // WAIT: no coprocessor, TEST# is always active
        OP(0x9C) push(flags_now()); break;
        OP(0x9D) load_flags(pop()); break;
        OP(0x9E)  // SAHF
            with_flags([&](u16& flags) { return alu::assign(flags, SF | ZF | AF | PF | CF, r().ah()), 0; });
            break;
        OP(0x9F) r().set_ah(static_cast<u8>(flags_now())); break;  // LAHF

        OP(0xA0) mov_acc_moffs<u8>(h, false); break;
        OP(0xA1) mov_acc_moffs<u16>(h, false); break;
        OP(0xA2) mov_acc_moffs<u8>(h, true); break;
        OP(0xA3) mov_acc_moffs<u16>(h, true); break;
        OP(0xA4) string_instruction<u8, StringOp::Movs>(h); break;
        OP(0xA5) string_instruction<u16, StringOp::Movs>(h); break;
        OP(0xA6) string_instruction<u8, StringOp::Cmps>(h); break;
        OP(0xA7) string_instruction<u16, StringOp::Cmps>(h); break;
        OP(0xA8) f().template logic<u8>(static_cast<u8>(r().al() & fetch8(h))); break;
        OP(0xA9) f().template logic<u16>(static_cast<u16>(r().ax() & fetch16(h))); break;
        OP(0xAA) string_instruction<u8, StringOp::Stos>(h); break;
        OP(0xAB) string_instruction<u16, StringOp::Stos>(h); break;
        OP(0xAC) string_instruction<u8, StringOp::Lods>(h); break;
        OP(0xAD) string_instruction<u16, StringOp::Lods>(h); break;
        OP(0xAE) string_instruction<u8, StringOp::Scas>(h); break;
        OP(0xAF) string_instruction<u16, StringOp::Scas>(h); break;

        case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7: STRICT_RANGE(0xB0, 0xB7);
            set_reg<u8>(opcode & 7, fetch8(h));
            break;
        case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF: STRICT_RANGE(0xB8, 0xBF);
            set_reg<u16>(opcode & 7, fetch16(h));
            break;

        // C0h, C1h, C8h and C9h are aliases of C2h, C3h, CAh and CBh on the 8086.
        OP(0xC0)
            if constexpr (k286) {
                shift_immediate<u8>(h);
                break;
            }
            [[fallthrough]];
        OP(0xC2) return_near(h, fetch16(h)); break;
        OP(0xC1)
            if constexpr (k286) {
                shift_immediate<u16>(h);
                break;
            }
            [[fallthrough]];
        OP(0xC3) return_near(h, 0); break;
        OP(0xC4) load_far_pointer(h, Seg::ES); break;
        OP(0xC5) load_far_pointer(h, Seg::DS); break;
        OP(0xC6) mov_rm_imm<u8>(h); break;
        OP(0xC7) mov_rm_imm<u16>(h); break;
        OP(0xC8)
            if constexpr (k286) {
                enter(h);
                break;
            }
            [[fallthrough]];
        OP(0xCA) return_far(h, fetch16(h)); break;
        OP(0xC9)
            if constexpr (k286) {
                leave();
                break;
            }
            [[fallthrough]];
        OP(0xCB) return_far(h, 0); break;
        OP(0xCC) interrupt(h, 3); break;
        OP(0xCD)
            interrupt(h, fetch8(h));
            if constexpr (!kChecked) chain_host_trap(h);
            break;
        OP(0xCE) if (f().of()) interrupt(h, 4); break;  // INTO
        OP(0xCF) interrupt_return(h); break;

        OP(0xD0) shift_group<u8>(h, 1); break;
        OP(0xD1) shift_group<u16>(h, 1); break;
        OP(0xD2) shift_group<u8>(h, shift_count(r().cl())); break;
        OP(0xD3) shift_group<u16>(h, shift_count(r().cl())); break;
        OP(0xD4) {
            const u8 base = fetch8(h);
            const auto result = with_flags([&](u16& flags) { return alu::aam(r().ax(), base, flags); });
            if (result) r().ax() = *result;
            else divide_error(h);
            break;
        } break;
        OP(0xD5) {
            const u8 base = fetch8(h);
            r().ax() = with_flags([&](u16& flags) { return alu::aad(r().ax(), base, flags); });
            break;
        }
        OP(0xD6) r().set_al(f().cf() ? 0xFF : 0x00); break;  // SALC
        OP(0xD7) r().set_al(read<u8>(segment(Seg::DS), static_cast<u16>(r().bx() + r().al()))); break;  // XLAT
        // ESC: the operand is addressed for the coprocessor; the 8086 itself does nothing more.
        case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: STRICT_RANGE(0xD8, 0xDF);
            decode_modrm(h);
            break;

        case 0xE0: case 0xE1: case 0xE2: STRICT_RANGE(0xE0, 0xE2); loop_instruction(h, opcode); break;
        OP(0xE3) jump_short(h, r().cx() == 0); break;  // JCXZ
        OP(0xE4) in(h, false, fetch8(h)); break;
        OP(0xE5) in(h, true, fetch8(h)); break;
        OP(0xE6) out(h, false, fetch8(h)); break;
        OP(0xE7) out(h, true, fetch8(h)); break;
        OP(0xE8) {
            const u16 displacement = fetch16(h);
            push(h.ip);
            h.ip = static_cast<u16>(h.ip + displacement);
            break;
        }
        OP(0xE9) {
            const u16 displacement = fetch16(h);
            h.ip = static_cast<u16>(h.ip + displacement);
            break;
        }
        OP(0xEA) {
            const u16 offset = fetch16(h);
            set_cs(h, fetch16(h));
            h.ip = offset;
            break;
        }
        OP(0xEB) jump_short(h, true); break;
        OP(0xEC) in(h, false, r().dx()); break;
        OP(0xED) in(h, true, r().dx()); break;
        OP(0xEE) out(h, false, r().dx()); break;
        OP(0xEF) out(h, true, r().dx()); break;

        OP(0xF0) lock_ = true; return after_prefix<kPrefixed>(h);  // LOCK: no other bus masters to lock out
        case 0xF1:
            // A host trap when it opens the instruction inside the trap window, else a LOCK alias.
            if (!kPrefixed && in_trap_window((h.code + static_cast<u16>(h.ip - 1)) & kAddressMask)) {
                run_host_trap(h);
                if constexpr (!kChecked) chain_return(h);
                break;
            }
            STRICT(0xF1);
            return after_prefix<kPrefixed>(h);
        OP(0xF2) rep_ = Rep::WhileNotZero; return after_prefix<kPrefixed>(h);
        OP(0xF3) rep_ = Rep::WhileZero; return after_prefix<kPrefixed>(h);
        OP(0xF4)  // HLT
            s().boundary |= CpuState::kHalted;
            stop(StopReason::Halted);
            break;
        OP(0xF5) f().set_carry(!f().cf()); break;  // CMC
        OP(0xF6) group3<u8>(h); break;
        OP(0xF7) group3<u16>(h); break;
        OP(0xF8) f().set_carry(false); break;
        OP(0xF9) f().set_carry(true); break;
        OP(0xFA) r().set_flag(IF, false); break;
        OP(0xFB)  // STI: a pending request is recognised only after the next instruction
            r().set_flag(IF, true);
            s().boundary |= CpuState::kIrqShadow;
            cpu_.look_now();
            break;
        OP(0xFC) r().set_flag(DF, false); break;
        OP(0xFD) r().set_flag(DF, true); break;
        OP(0xFE) group45<u8>(h); break;
        OP(0xFF) group45<u16>(h); break;
    }
    return false;
    // clang-format on
}

#undef STRICT
#undef STRICT_RANGE
#undef OP

// --- Arithmetic and logic -------------------------------------------------------------------

// The eight operations of the 00h-3Fh block and of group 1, on the lazy status flags.
template <Model M>
template <Operand T>
T Cpu::Interpreter<M>::alu(AluOp op, T a, T b) {
    switch (op) {
        case AluOp::Add: return f().template add<T>(a, b);
        case AluOp::Or: return f().template logic<T>(static_cast<T>(a | b));
        case AluOp::Adc: return f().template add<T>(a, b, f().cf() ? 1 : 0);
        case AluOp::Sbb: return f().template sub<T>(a, b, f().cf() ? 1 : 0);
        case AluOp::And: return f().template logic<T>(static_cast<T>(a & b));
        case AluOp::Sub: return f().template sub<T>(a, b);
        case AluOp::Xor: return f().template logic<T>(static_cast<T>(a ^ b));
        case AluOp::Cmp: f().template sub<T>(a, b); return a;
    }
    return a;
}

// The register and memory forms apart, each whole: one test of the mode per instruction.
template <Model M>
template <AluOp op, Operand T>
void Cpu::Interpreter<M>::alu_rm_reg(Hot& h) {
    const ModRM m = decode_modrm(h);
    if (m.is_register()) {
        const T result = alu<T>(op, reg<T>(m.rm), reg<T>(m.reg));
        if constexpr (op != AluOp::Cmp) set_reg<T>(m.rm, result);
    } else {
        const T result = alu<T>(op, read<T>(m.segment, m.offset), reg<T>(m.reg));
        if constexpr (op != AluOp::Cmp) write<T>(m.segment, m.offset, result);
    }
}

template <Model M>
template <AluOp op, Operand T>
void Cpu::Interpreter<M>::alu_reg_rm(Hot& h) {
    const ModRM m = decode_modrm(h);
    const T source = m.is_register() ? reg<T>(m.rm) : read<T>(m.segment, m.offset);
    const T result = alu<T>(op, reg<T>(m.reg), source);
    if constexpr (op != AluOp::Cmp) set_reg<T>(m.reg, result);
}

template <Model M>
template <AluOp op, Operand T>
void Cpu::Interpreter<M>::alu_acc_imm(Hot& h) {
    const T immediate = fetch<T>(h);
    const T result = alu<T>(op, reg<T>(0), immediate);
    if constexpr (op != AluOp::Cmp) set_reg<T>(0, result);
}

// Group 1 (80h-83h): the reg field picks the operation; 83h sign-extends a byte immediate.
template <Model M>
template <Operand T>
void Cpu::Interpreter<M>::alu_rm_imm(Hot& h, bool sign_extended_byte) {
    const ModRM m = decode_modrm(h);
    const T immediate = sign_extended_byte ? static_cast<T>(fetch_sign_extended8(h)) : fetch<T>(h);
    const auto op = static_cast<AluOp>(m.reg);
    if (m.is_register()) {
        const T result = alu<T>(op, reg<T>(m.rm), immediate);
        if (op != AluOp::Cmp) set_reg<T>(m.rm, result);
    } else {
        const T result = alu<T>(op, read<T>(m.segment, m.offset), immediate);
        if (op != AluOp::Cmp) write<T>(m.segment, m.offset, result);
    }
}

template <Model M>
template <Operand T>
void Cpu::Interpreter<M>::test_rm_reg(Hot& h) {
    const ModRM m = decode_modrm(h);
    const T operand = m.is_register() ? reg<T>(m.rm) : read<T>(m.segment, m.offset);
    f().template logic<T>(static_cast<T>(operand & reg<T>(m.reg)));
}

template <Model M>
void Cpu::Interpreter<M>::inc_dec_reg(u8 index, bool increment) {
    const u16 value = r().gpr[index];
    r().gpr[index] = increment ? f().template add<u16>(value, 1, 0, true) : f().template sub<u16>(value, 1, 0, true);
}

template <Model M>
void Cpu::Interpreter<M>::decimal_adjust(u8 opcode) {
    const auto adjust = [&](auto operation) { return with_flags(operation); };
    switch (opcode) {
        case 0x27:
            r().set_al(
                adjust([&](u16& flags) { return k286 ? alu::daa286(r().al(), flags) : alu::daa(r().al(), flags); }));
            break;
        case 0x2F:
            r().set_al(
                adjust([&](u16& flags) { return k286 ? alu::das286(r().al(), flags) : alu::das(r().al(), flags); }));
            break;
        case 0x37:
            r().ax() = adjust([&](u16& flags) {
                return k286 ? alu::ascii_adjust286(r().ax(), flags, false) : alu::aaa(r().ax(), flags);
            });
            break;
        default:
            r().ax() = adjust([&](u16& flags) {
                return k286 ? alu::ascii_adjust286(r().ax(), flags, true) : alu::aas(r().ax(), flags);
            });
            break;
    }
}

// Group 2 (D0h-D3h): shifts and rotates by 1 or by CL.
template <Model M>
template <Operand T>
void Cpu::Interpreter<M>::shift_group(Hot& h, unsigned count) {
    shift_operand<T>(decode_modrm(h), count);
}

template <Model M>
template <Operand T>
void Cpu::Interpreter<M>::shift_operand(const ModRM& m, unsigned count) {
    const T value = get<T>(m);  // read even for a count of 0 (the 80286 faults on it)
    if (count == 0) return;  // the chip leaves operand and flags as they are
    ShiftOp op = static_cast<ShiftOp>(m.reg);
    if (k286 && op == ShiftOp::Setmo) op = ShiftOp::Shl;  // /6 is an alias of SHL from the 80186 on
    put<T>(m, with_flags([&](u16& flags) {
               const T result = alu::shift<T>(op, value, count, flags);
               if (k286 && (op == ShiftOp::Shr || op == ShiftOp::Sar))
                   flags |= AF;  // the 80286 sets it, the 8086 clears it
               return result;
           }));
}

// C0h/C1h: the 80186's shifts and rotates by an immediate count, which follows the operand.
template <Model M>
template <Operand T>
void Cpu::Interpreter<M>::shift_immediate(Hot& h) {
    const ModRM m = decode_modrm(h);
    shift_operand<T>(m, shift_count(fetch8(h)));
}

// Group 3 (F6h/F7h): TEST (also at /1), NOT, NEG, MUL, IMUL, DIV, IDIV.
template <Model M>
template <Operand T>
void Cpu::Interpreter<M>::group3(Hot& h) {
    const ModRM m = decode_modrm(h);
    switch (m.reg) {
        case 0:
        case 1: {
            const T immediate = fetch<T>(h);
            f().template logic<T>(static_cast<T>(get<T>(m) & immediate));
            break;
        }
        case 2: put<T>(m, static_cast<T>(~get<T>(m))); break;
        case 3: put<T>(m, f().template sub<T>(0, get<T>(m))); break;
        case 4: multiply<T>(get<T>(m), false); break;
        case 5: multiply<T>(get<T>(m), true); break;
        case 6:
            if (!divide<T>(get<T>(m), false)) divide_error(h);
            break;
        default:
            if (!divide<T>(get<T>(m), true)) divide_error(h);
            break;
    }
}

// MUL/IMUL: AX = AL * byte, DX:AX = AX * word. A REP prefix negates the IMUL product on the 8086.
template <Model M>
template <Operand T>
void Cpu::Interpreter<M>::multiply(T source, bool is_signed) {
    const T accumulator = reg<T>(0);
    const bool negate = !k286 && rep_ != Rep::None;  // the 80286 ignores the prefix
    const alu::Wide<T> product = with_flags([&](u16& flags) {
        if constexpr (k286) return alu::mul286<T>(accumulator, source, is_signed, flags);
        return is_signed ? alu::imul<T>(accumulator, source, negate, flags) : alu::mul<T>(accumulator, source, flags);
    });
    if constexpr (kByte<T>) {
        r().ax() = static_cast<u16>(product.high << 8 | product.low);
    } else {
        r().ax() = product.low;
        r().dx() = product.high;
    }
}

// DIV/IDIV: AX by a byte into AL (quotient) and AH (remainder); DX:AX by a word into AX and DX.
// False for the divide error, which the caller raises.
template <Model M>
template <Operand T>
bool Cpu::Interpreter<M>::divide(T source, bool is_signed) {
    const alu::Wide<T> dividend = kByte<T> ? alu::Wide<T>{static_cast<T>(r().ah()), static_cast<T>(r().al())}
                                           : alu::Wide<T>{static_cast<T>(r().dx()), static_cast<T>(r().ax())};
    const bool negate = !k286 && rep_ != Rep::None;
    const auto result = with_flags([&](u16& flags) {
        return is_signed ? alu::idiv<T>(dividend, source, negate, flags) : alu::div<T>(dividend, source, flags);
    });
    if (!result) return false;
    if constexpr (k286) {
        // The 80286's undefined flags after a division: SF, ZF and PF follow the remainder, AF is
        // set. (CF and OF come out of its microcode in a way not modelled here.)
        u16 flags = flags_now();
        alu::assign(flags, SF | ZF | PF | AF, alu::sign_zero_parity(result->remainder) | AF);
        f().set_word(flags);
    }
    if constexpr (kByte<T>) {
        r().ax() = static_cast<u16>(result->remainder << 8 | result->quotient);
    } else {
        r().ax() = result->quotient;
        r().dx() = result->remainder;
    }
    return true;
}

// --- Data movement --------------------------------------------------------------------------

template <Model M>
template <Operand T>
void Cpu::Interpreter<M>::xchg_rm_reg(Hot& h) {
    const ModRM m = decode_modrm(h);
    const T memory_value = get<T>(m);
    put<T>(m, reg<T>(m.reg));
    set_reg<T>(m.reg, memory_value);
}

template <Model M>
void Cpu::Interpreter<M>::xchg_ax(u8 index) {
    const u16 value = r().gpr[index];
    r().gpr[index] = r().ax();
    r().ax() = value;
}

template <Model M>
template <Operand T>
void Cpu::Interpreter<M>::mov_rm_reg(Hot& h) {
    const ModRM m = decode_modrm(h);
    put<T>(m, reg<T>(m.reg));
}

template <Model M>
template <Operand T>
void Cpu::Interpreter<M>::mov_reg_rm(Hot& h) {
    const ModRM m = decode_modrm(h);
    set_reg<T>(m.reg, get<T>(m));
}

// C6h/C7h: the 8086 ignores the reg field.
template <Model M>
template <Operand T>
void Cpu::Interpreter<M>::mov_rm_imm(Hot& h) {
    const ModRM m = decode_modrm(h);
    put<T>(m, fetch<T>(h));
}

template <Model M>
template <Operand T>
void Cpu::Interpreter<M>::mov_acc_moffs(Hot& h, bool to_memory) {
    const u16 offset = fetch16(h);
    const u16 seg = segment(Seg::DS);
    if (to_memory)
        write<T>(seg, offset, reg<T>(0));
    else
        set_reg<T>(0, read<T>(seg, offset));
}

// 8Ch/8Eh: only two bits of the reg field select the segment register, so 4-7 alias ES..DS,
// and 8Eh /1 loads CS.
template <Model M>
void Cpu::Interpreter<M>::mov_rm_segment(Hot& h) {
    const ModRM m = decode_modrm(h);
    put<u16>(m, r().sreg[m.reg & 3]);
}

template <Model M>
void Cpu::Interpreter<M>::mov_segment_rm(Hot& h) {
    const ModRM m = decode_modrm(h);
    load_segment(h, static_cast<Seg>(m.reg & 3), get<u16>(m));
}

// LEA, LES, LDS and far CALL/JMP need an address. Given a register operand (not valid code, but
// the chip runs it) they use the last address computed, in the data segment.
template <Model M>
typename Cpu::Interpreter<M>::ModRM Cpu::Interpreter<M>::memory_operand(ModRM m) const {
    if (m.is_register()) {
        m.segment = segment(Seg::DS);
        m.offset = s().ea_latch;
    }
    return m;
}

template <Model M>
void Cpu::Interpreter<M>::lea(Hot& h) {
    const ModRM m = memory_operand(decode_modrm(h));
    set_reg<u16>(m.reg, m.offset);
}

template <Model M>
void Cpu::Interpreter<M>::load_far_pointer(Hot& h, Seg segment_register) {
    const ModRM m = memory_operand(decode_modrm(h));
    const u16 offset = read<u16>(m.segment, m.offset);
    const u16 segment_value = read<u16>(m.segment, static_cast<u16>(m.offset + 2));
    set_reg<u16>(m.reg, offset);
    r()[segment_register] = segment_value;
}

// 8Fh: POP r/m16, whatever the reg field.
template <Model M>
void Cpu::Interpreter<M>::pop_rm(Hot& h) {
    const ModRM m = decode_modrm(h);
    put<u16>(m, pop());
}

// --- String instructions --------------------------------------------------------------------

template <Model M>
template <Operand T>
void Cpu::Interpreter<M>::string_step(StringOp op) {
    const u16 delta = (r().flags & DF) ? static_cast<u16>(-static_cast<int>(sizeof(T))) : u16{sizeof(T)};
    const auto advance = [delta](u16& index) { index = static_cast<u16>(index + delta); };
    // The 80286 raises interrupt 13 for a word at offset FFFFh as each access comes, the index of
    // that access moved on already, as have those of the accesses before it.
    const auto check = [&](u16& index) {
        if constexpr (k286 && !kByte<T>) {
            if (index == 0xFFFF) [[unlikely]] {
                advance(index);
                // What a repetition that overruns has counted in CX (as captured): one for a read
                // at DS:SI, two for a write at ES:DI, none for a read there.
                const bool at_di = &index == &r().di();
                const bool writes = op == StringOp::Movs || op == StringOp::Stos || op == StringOp::Ins;
                overrun_counted_ = static_cast<u8>(at_di ? (writes ? 2 : 0) : 1);
                overrun();
            }
        }
    };
    const u16 source_segment = segment(Seg::DS);
    switch (op) {
        case StringOp::Movs: {
            check(r().si());
            const T value = read<T>(source_segment, r().si());
            advance(r().si());
            check(r().di());
            write<T>(r().es(), r().di(), value);
            advance(r().di());
            break;
        }
        case StringOp::Cmps: {
            check(r().di());
            const T destination = read<T>(r().es(), r().di());
            advance(r().di());
            check(r().si());
            const T source = read<T>(source_segment, r().si());
            advance(r().si());
            f().template sub<T>(source, destination);
            break;
        }
        case StringOp::Stos:
            check(r().di());
            write<T>(r().es(), r().di(), reg<T>(0));
            advance(r().di());
            break;
        case StringOp::Lods:
            check(r().si());
            set_reg<T>(0, read<T>(source_segment, r().si()));
            advance(r().si());
            break;
        case StringOp::Scas:
            check(r().di());
            f().template sub<T>(reg<T>(0), read<T>(r().es(), r().di()));
            advance(r().di());
            break;
        case StringOp::Ins: {
            check(r().di());
            const T value = port_read<T>(r().dx());
            write<T>(r().es(), r().di(), value);
            advance(r().di());
            break;
        }
        case StringOp::Outs: {
            check(r().si());
            const T value = read<T>(source_segment, r().si());
            advance(r().si());
            port_write<T>(r().dx(), value);
            break;
        }
    }
}

// With a REP prefix, each repetition counts as one instruction, and between two repetitions the
// chip looks for an interrupt as it does between instructions. When something is due there (the
// budget used up, a stop request, a hardware interrupt, the single-step trap) the instruction
// pauses with CS:IP on its first prefix, so the next run() continues it exactly; an interrupt or
// the trap taken at that point returns to the prefix just before the opcode instead, dropping
// any earlier prefixes, as the 8086 does.
template <Model M>
template <Operand T, typename Cpu::Interpreter<M>::StringOp op>
void Cpu::Interpreter<M>::string_instruction(Hot& h) {
    if (rep_ == Rep::None && op != StringOp::Ins && op != StringOp::Outs) {
        string_step<T>(op);
        return;
    }
    commit(h);
    if (rep_ == Rep::None)
        string_step<T>(op);
    else
        repeat<T, op>();
    reload(h);
}

template <Model M>
template <Operand T, typename Cpu::Interpreter<M>::StringOp op>
void Cpu::Interpreter<M>::repeat() {
    s().rep_pause.active = false;
    const u16 opcode_ip = static_cast<u16>(r().ip - 1);
    for (bool first = true; r().cx() != 0; first = false) {
        if (!first) {
            if (s().instructions >= cpu_.look_at_ && due_between_repetitions()) {
                s().rep_pause = {true, r().cs(), start_ip_, k286 ? start_ip_ : static_cast<u16>(opcode_ip - 1)};
                r().ip = start_ip_;
                return;
            }
            ++s().instructions;
        }
        if constexpr (k286) {
            // Interrupt 13 in a repetition: the 80286 has counted it in CX (see string_step()).
            try {
                string_step<T>(op);
            } catch (const Overrun&) {
                r().cx() = static_cast<u16>(r().cx() - overrun_counted_);
                throw;
            }
        } else {
            string_step<T>(op);
        }
        --r().cx();
        if constexpr (op == StringOp::Cmps || op == StringOp::Scas) {
            if (f().zf() != (rep_ == Rep::WhileZero)) return;
        }
    }
}

// Whether the REP string instruction running must pause before its next repetition. A trap
// pending now is the one of this instruction, which started with TF set: it follows each
// repetition.
template <Model M>
bool Cpu::Interpreter<M>::due_between_repetitions() {
    if (s().instructions >= end_ || cpu_.stop_requested_ || (s().boundary & CpuState::kTrapPending) != 0 ||
        (s().irq && (r().flags & IF) != 0))
        return true;
    cpu_.look_at_ = end_;  // what lowered it needs nothing here (a request that IF holds off)
    return false;
}

// --- Control transfer -----------------------------------------------------------------------

// Each condition works out only the flags it tests.
template <Model M>
bool Cpu::Interpreter<M>::condition(u8 code) const {
    bool holds = false;
    switch (code >> 1) {
        case 0: holds = f().of(); break;  // O
        case 1: holds = f().cf(); break;  // B
        case 2: holds = f().zf(); break;  // Z
        case 3: holds = f().cf() || f().zf(); break;  // BE
        case 4: holds = f().sf(); break;  // S
        case 5: holds = f().pf(); break;  // P
        case 6: holds = f().sf() != f().of(); break;  // L
        default: holds = f().zf() || f().sf() != f().of(); break;  // LE
    }
    return holds != ((code & 1) != 0);  // odd codes are the negations
}

template <Model M>
void Cpu::Interpreter<M>::jump_short(Hot& h, bool taken) {
    const u16 displacement = fetch_sign_extended8(h);
    if (taken) h.ip = static_cast<u16>(h.ip + displacement);
}

// E0h LOOPNZ, E1h LOOPZ, E2h LOOP: decrement CX (flags untouched), jump while it is not zero.
template <Model M>
void Cpu::Interpreter<M>::loop_instruction(Hot& h, u8 opcode) {
    const u16 count = --r().cx();
    const bool zero = f().zf();
    const bool taken = count != 0 && (opcode == 0xE2 || zero == (opcode == 0xE1));
    jump_short(h, taken);
}

template <Model M>
void Cpu::Interpreter<M>::call_far(Hot& h, u16 segment_value, u16 offset) {
    push(r().cs());
    push(h.ip);
    set_cs(h, segment_value);
    h.ip = offset;
}

template <Model M>
void Cpu::Interpreter<M>::return_near(Hot& h, u16 release) {
    h.ip = pop();
    r().sp() = static_cast<u16>(r().sp() + release);
}

template <Model M>
void Cpu::Interpreter<M>::return_far(Hot& h, u16 release) {
    h.ip = pop();
    set_cs(h, pop());
    r().sp() = static_cast<u16>(r().sp() + release);
}

template <Model M>
void Cpu::Interpreter<M>::interrupt_return(Hot& h) {
    const u16 ss = r().ss();
    const u16 sp = r().sp();
    r().sp() = static_cast<u16>(sp + 6);
    u16 ip, cs, flags;
    if (const u8* frame = frame_read_at(ss, sp)) [[likely]] {  // the frame in one go
        ip = load16(frame);
        cs = load16(frame + 2);
        flags = load16(frame + 4);
    } else {
        ip = read<u16>(ss, sp);
        cs = read<u16>(ss, static_cast<u16>(sp + 2));
        flags = read<u16>(ss, static_cast<u16>(sp + 4));
    }
    h.ip = ip;
    set_cs(h, cs);
    load_flags(flags);
}

// Groups 4 and 5 (FEh/FFh): INC, DEC, CALL, CALL FAR, JMP, JMP FAR, PUSH (also at /7). FEh runs
// the same operations on a byte operand; a byte used as an address or pushed reads as FFxxh.
template <Model M>
template <Operand T>
void Cpu::Interpreter<M>::group45(Hot& h) {
    const ModRM m = decode_modrm(h);
    const auto widened = [](T value) {
        if constexpr (kByte<T>)
            return static_cast<u16>(0xFF00 | value);
        else
            return value;
    };
    // The far forms read offset and segment from memory.
    const ModRM far = memory_operand(m);
    const auto far_offset = [&] { return widened(read<T>(far.segment, far.offset)); };
    const auto far_segment = [&] { return read<u16>(far.segment, static_cast<u16>(far.offset + 2)); };
    switch (m.reg) {
        case 0: put<T>(m, f().template add<T>(get<T>(m), 1, 0, true)); break;
        case 1: put<T>(m, f().template sub<T>(get<T>(m), 1, 0, true)); break;
        case 2: {
            const u16 target = widened(get<T>(m));
            push(h.ip);
            h.ip = target;
            break;
        }
        case 3: {
            const u16 offset = far_offset();
            call_far(h, far_segment(), offset);
            break;
        }
        case 4: h.ip = widened(get<T>(m)); break;
        case 5: {
            const u16 offset = far_offset();
            set_cs(h, far_segment());
            h.ip = offset;
            break;
        }
        default: {
            // PUSH r/m: the 8086 decrements SP before it reads the operand, so PUSH SP pushes the
            // new SP; the 80286 reads it first.
            if constexpr (k286) {
                push(widened(get<T>(m)));
            } else {
                r().sp() = static_cast<u16>(r().sp() - 2);
                write<u16>(r().ss(), r().sp(), widened(get<T>(m)));
            }
            break;
        }
    }
}

// --- Ports and host traps -------------------------------------------------------------------

// Devices and host services see FLAGS whole, and may change it.
template <Model M>
void Cpu::Interpreter<M>::in(bool word, u16 port) {
    sync_flags();
    if (word)
        r().ax() = cpu_.io_.in16(port);
    else
        r().set_al(cpu_.io_.in8(port));
    load_flags(r().flags);
}

template <Model M>
void Cpu::Interpreter<M>::out(bool word, u16 port) {
    sync_flags();
    if (word)
        cpu_.io_.out16(port, r().ax());
    else
        cpu_.io_.out8(port, r().al());
    load_flags(r().flags);
    refresh_mask();
}

template <Model M>
template <Operand T>
T Cpu::Interpreter<M>::port_read(u16 port) {
    sync_flags();
    const T value = kByte<T> ? static_cast<T>(cpu_.io_.in8(port)) : static_cast<T>(cpu_.io_.in16(port));
    load_flags(r().flags);
    return value;
}

template <Model M>
template <Operand T>
void Cpu::Interpreter<M>::port_write(u16 port, T value) {
    sync_flags();
    if constexpr (kByte<T>)
        cpu_.io_.out8(port, value);
    else
        cpu_.io_.out16(port, value);
    load_flags(r().flags);
    refresh_mask();
}

// --- The 80186's and the 80286's own instructions, on the 80286 ------------------------------

// PUSHA: AX CX DX BX, SP as it was, BP SI DI. Every word is written before SP moves, so that a
// fault on the way leaves SP as it was.
template <Model M>
void Cpu::Interpreter<M>::push_all() {
    const u16 sp = r().sp();
    const u16 values[8] = {r().ax(), r().cx(), r().dx(), r().bx(), sp, r().bp(), r().si(), r().di()};
    for (unsigned i = 0; i < 8; ++i) write<u16>(r().ss(), static_cast<u16>(sp - 2 * (i + 1)), values[i]);
    r().sp() = static_cast<u16>(sp - 16);
}

// POPA: the reverse, the saved SP skipped.
template <Model M>
void Cpu::Interpreter<M>::pop_all() {
    const u16 sp = r().sp();
    u16 values[8];
    for (unsigned i = 0; i < 8; ++i) values[i] = read<u16>(r().ss(), static_cast<u16>(sp + 2 * i));
    r().di() = values[0];
    r().si() = values[1];
    r().bp() = values[2];
    r().bx() = values[4];
    r().dx() = values[5];
    r().cx() = values[6];
    r().ax() = values[7];
    r().sp() = static_cast<u16>(sp + 16);
}

// BOUND: interrupt 5 when the register lies outside the signed bounds at the operand.
template <Model M>
void Cpu::Interpreter<M>::bound(Hot& h) {
    const ModRM m = decode_modrm(h);
    if (m.is_register()) return fault(h, 6);
    const auto lower = static_cast<std::int16_t>(read<u16>(m.segment, m.offset));
    const auto upper = static_cast<std::int16_t>(read<u16>(m.segment, static_cast<u16>(m.offset + 2)));
    const auto value = static_cast<std::int16_t>(reg<u16>(m.reg));
    if (value < lower || value > upper) fault(h, 5);
}

// IMUL reg, r/m, imm: the low word of the signed product; CF and OF when it does not fit.
template <Model M>
void Cpu::Interpreter<M>::multiply_immediate(Hot& h, bool byte) {
    const ModRM m = decode_modrm(h);
    const u16 source = get<u16>(m);
    const u16 immediate = byte ? fetch_sign_extended8(h) : fetch16(h);
    const alu::Wide<u16> product =
        with_flags([&](u16& flags) { return alu::mul286<u16>(source, immediate, true, flags); });
    set_reg<u16>(m.reg, product.low);
}

// ENTER size, level: a frame of `size` bytes, with `level` - 1 frame pointers copied from the
// enclosing frame and this frame's own. SP and BP change only once every word is written.
template <Model M>
void Cpu::Interpreter<M>::enter(Hot& h) {
    const u16 size = fetch16(h);
    const unsigned level = fetch8(h) & 0x1Fu;
    u16 sp = static_cast<u16>(r().sp() - 2);
    u16 bp = r().bp();
    write<u16>(r().ss(), sp, bp);
    const u16 frame = sp;
    if (level > 0) {
        for (unsigned i = 1; i < level; ++i) {
            bp = static_cast<u16>(bp - 2);
            const u16 pointer = read<u16>(r().ss(), bp);
            sp = static_cast<u16>(sp - 2);
            write<u16>(r().ss(), sp, pointer);
        }
        sp = static_cast<u16>(sp - 2);
        write<u16>(r().ss(), sp, frame);
    }
    r().bp() = frame;
    r().sp() = static_cast<u16>(sp - size);
}

// LEAVE: SP = BP, then POP BP.
template <Model M>
void Cpu::Interpreter<M>::leave() {
    const u16 bp = read<u16>(r().ss(), r().bp());
    r().sp() = static_cast<u16>(r().bp() + 2);
    r().bp() = bp;
}

// 0Fh on the 80286: its system instructions. Those of protected mode raise interrupt 6 in real
// mode; LOADALL is not emulated.
template <Model M>
void Cpu::Interpreter<M>::two_byte(Hot& h) {
    switch (fetch8(h)) {
        case 0x01: system_group(h); break;
        case 0x05: not_emulated(h, "LOADALL, undocumented, is not emulated"); break;
        case 0x06: s().msw = static_cast<u16>(s().msw & ~CpuState::kTaskSwitched); break;  // CLTS
        default: fault(h, 6); break;
    }
}

// 0Fh 01h: SGDT, SIDT, LGDT, LIDT, SMSW, LMSW. A table register is a 24-bit base and a 16-bit
// limit; the 80286 stores the sixth byte as FFh. LMSW cannot clear PE, and one that sets it
// would take the chip into protected mode, which this PC does not have: the run stops there.
template <Model M>
void Cpu::Interpreter<M>::system_group(Hot& h) {
    const ModRM m = decode_modrm(h);
    if (m.reg == 5 || m.reg == 7 || (m.reg < 4 && m.is_register())) return fault(h, 6);
    CpuState::TableRegister& table = m.reg == 0 || m.reg == 2 ? s().gdtr : s().idtr;
    switch (m.reg) {
        case 0:
        case 1:
            write<u16>(m.segment, m.offset, table.limit);
            write<u16>(m.segment, static_cast<u16>(m.offset + 2), static_cast<u16>(table.base));
            write<u16>(m.segment, static_cast<u16>(m.offset + 4), static_cast<u16>(0xFF00 | table.base >> 16));
            break;
        case 2:
        case 3: {
            const u16 limit = read<u16>(m.segment, m.offset);
            const u16 low = read<u16>(m.segment, static_cast<u16>(m.offset + 2));
            const u16 high = read<u16>(m.segment, static_cast<u16>(m.offset + 4));
            table = {static_cast<u32>(low | (high & 0xFF) << 16), limit};
            break;
        }
        case 4: put<u16>(m, s().msw); break;
        default: {
            const u16 value = get<u16>(m);
            if ((value & CpuState::kProtectionEnable) != 0)
                return not_emulated(h,
                                    "sets PE: the program enters protected mode, where this emulated PC does not go");
            s().msw = static_cast<u16>((s().msw & ~0x000Eu) | (value & 0x000Eu));  // MP, EM, TS
            break;
        }
    }
}

// An instruction this PC does not run: the run stops with CS:IP on it, nothing of it done.
template <Model M>
void Cpu::Interpreter<M>::not_emulated(Hot& h, const char* what) {
    r().sp() = h.sp;
    h.ip = h.start;
    commit(h);
    const unsigned length =
        opcodes::length(opcodes::form(M, ram_[code_address(h)], ram_[(code_address(h) + 1) & mask()],
                                      ram_[(code_address(h) + 2) & mask()])
                            .format,
                        ram_[(code_address(h) + 2) & mask()]);
    char head[48];
    std::snprintf(head, sizeof head, "%s: opcode 0Fh %02Xh", std::string(chip_name(M)).c_str(),
                  ram_[(code_address(h) + 1) & mask()]);
    cpu_.record_fault(length, head, what);
    withdraw();
    h.count = s().instructions;
    stop(StopReason::Fault);
}

template <Model M>
template <bool kSynced>
void Cpu::Interpreter<M>::host_trap(u16 id) {
    if constexpr (!kSynced) sync_flags();
    const u16 given = r().flags;
    cpu_.trap_->host_trap(cpu_, id);
    if (r().flags != given) load_flags(r().flags);  // the handler stored another value
    refresh_mask();
}

}  // namespace pc::cpu
