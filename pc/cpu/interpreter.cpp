// Decoding and execution of 8086 instructions.

#include "cpu/interpreter.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

namespace pc::cpu {

using alu::AluOp;
using alu::Operand;
using alu::ShiftOp;

// --- The run loop ---------------------------------------------------------------------------

// The model is chosen here, once a run: each has its own interpreter, and each another one that
// notes its reads, run only while a debugger watches reads (the others pay nothing for it).
template <class F>
auto Cpu::with_interpreter(F&& f) {
    const bool reads = kNotesReads && memory_.reads_watched();
    if (kHas80286 && model_ == Model::I80286)
        return reads ? f(Interpreter<Model::I80286, true>(*this)) : f(Interpreter<Model::I80286, false>(*this));
    return reads ? f(Interpreter<Model::I8086, true>(*this)) : f(Interpreter<Model::I8086, false>(*this));
}

StopReason Cpu::run(std::uint64_t max_instructions) {
    return with_interpreter([&](auto&& i) { return i.run(max_instructions); });
}

void Cpu::interrupt(std::uint8_t vector) {
    with_interpreter([&](auto&& i) { i.interrupt_now(vector); });
}

template <Model M, bool R>
StopReason Cpu::Interpreter<M, R>::run(std::uint64_t max_instructions) {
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

template <Model M, bool R>
template <bool kChecked>
StopReason Cpu::Interpreter<M, R>::loop() {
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
                const u32 here = at(r().cs(), r().ip);
                const bool resuming = here == s().breakpoint_resume;
                s().breakpoint_resume = CpuState::kNoAddress;
                if (!resuming && !c.paused_in_rep() && c.breakpoint_at(here)) {
                    s().breakpoint_resume = here;
                    s().boundary |= unserviced;
                    return leave(StopReason::Breakpoint);
                }
            }
        }
        if constexpr (!kChecked && !k286) {
            run_threaded(h);
            continue;
        }
        ++h.count;
        if constexpr (k286) {
            begin_ip_ = h.ip;
            begin_sp_ = r().sp();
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
template <Model M, bool R>
bool Cpu::Interpreter<M, R>::service_boundary() {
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
    return with_interpreter([](auto&& i) { return i.settle(); });
}

template <Model M, bool R>
StopReason Cpu::Interpreter<M, R>::settle() {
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
            const u32 here = at(r().cs(), r().ip);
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
template <Model M, bool R>
template <bool kChecked>
void Cpu::Interpreter<M, R>::execute(Hot& h) {
    dispatch<kChecked, false>(h, fetch8(h));
}

// After the first prefix (recorded, with start_ip_ on it): the prefixes that follow, then the
// instruction they belong to.
template <Model M, bool R>
void Cpu::Interpreter<M, R>::prefixed_instruction() {
    Hot h = hot();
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

template <Model M, bool R>
void Cpu::Interpreter<M, R>::endless_prefixes() {
    withdraw();
    cpu_.record_fault(6, "endless prefixes", "and nothing but prefixes in the whole code segment");
    stop(StopReason::Fault);
}

// Strict mode, found out: the instruction at start_ip_ is outside the documented set. It has not
// run; the run stops with CS:IP on its first byte.
template <Model M, bool R>
bool Cpu::Interpreter<M, R>::refuse() {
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
template <Model M, bool R>
typename Cpu::Interpreter<M, R>::ModRM Cpu::Interpreter<M, R>::decode_modrm(Hot& h) {
    const u8 byte = fetch8(h);
    const unsigned b = byte;
    ModRM m{b >> 6, (b >> 3) & 7, b & 7};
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
        if (refused<kPrefixed>(h, (op))) DONE;                                           \
    }                                                                                    \
    if constexpr (k286 && opcodes::kInvalid80286.any[(op)] && (op) != 0x0F) {            \
        if (opcodes::kInvalid80286.selected((op), ram_[code_address(h)])) [[unlikely]] { \
            fault(h, 6);                                                                 \
            DONE;                                                                        \
        }                                                                                \
    }
// A case of the opcode map, with strict mode's check.
#define OP(op) \
    LABEL(op)  \
    STRICT(op)

// Executes the instruction whose opcode is `opcode`. A prefix records itself and returns true:
// the instruction goes on with the next byte.
template <Model M, bool R>
template <bool kChecked, bool kPrefixed>
bool Cpu::Interpreter<M, R>::dispatch(Hot& h, u8 opcode) {
    using enum AluOp;
    // clang-format off
    switch (opcode) {
#define LABEL(op) case op:
#define DONE break
#define PREFIX return after_prefix<kPrefixed>(h)
#include "cpu/opcode_map.inc"
#undef LABEL
#undef DONE
#undef PREFIX
    }
    return false;
    // clang-format on
}


// The same map as threaded code, for the 8086 without breakpoints: each case ends by fetching the
// next opcode and going straight to its label, so that each has a jump of its own for the host's
// branch predictor to learn, and nothing else happens between two instructions until the count
// reaches what needs a look (look_at_). Runs at least one instruction. The state it runs on is a
// copy of its own, held in host registers, given back when it returns.
template <Model M, bool R>
void Cpu::Interpreter<M, R>::run_threaded(Hot& where) {
    using enum AluOp;
    constexpr bool kChecked = false;
    constexpr bool kPrefixed = false;
    Hot h = where;
    // Labels as values are GCC's and Clang's, not the standard's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
    // clang-format off
    static void* const kLabels[256] = {
        &&L0x00, &&L0x01, &&L0x02, &&L0x03, &&L0x04, &&L0x05, &&L0x06, &&L0x07, &&L0x08, &&L0x09, &&L0x0A, &&L0x0B, &&L0x0C, &&L0x0D, &&L0x0E, &&L0x0F,
        &&L0x10, &&L0x11, &&L0x12, &&L0x13, &&L0x14, &&L0x15, &&L0x16, &&L0x17, &&L0x18, &&L0x19, &&L0x1A, &&L0x1B, &&L0x1C, &&L0x1D, &&L0x1E, &&L0x1F,
        &&L0x20, &&L0x21, &&L0x22, &&L0x23, &&L0x24, &&L0x25, &&L0x26, &&L0x27, &&L0x28, &&L0x29, &&L0x2A, &&L0x2B, &&L0x2C, &&L0x2D, &&L0x2E, &&L0x2F,
        &&L0x30, &&L0x31, &&L0x32, &&L0x33, &&L0x34, &&L0x35, &&L0x36, &&L0x37, &&L0x38, &&L0x39, &&L0x3A, &&L0x3B, &&L0x3C, &&L0x3D, &&L0x3E, &&L0x3F,
        &&L0x40, &&L0x41, &&L0x42, &&L0x43, &&L0x44, &&L0x45, &&L0x46, &&L0x47, &&L0x48, &&L0x49, &&L0x4A, &&L0x4B, &&L0x4C, &&L0x4D, &&L0x4E, &&L0x4F,
        &&L0x50, &&L0x51, &&L0x52, &&L0x53, &&L0x54, &&L0x55, &&L0x56, &&L0x57, &&L0x58, &&L0x59, &&L0x5A, &&L0x5B, &&L0x5C, &&L0x5D, &&L0x5E, &&L0x5F,
        &&L0x60, &&L0x61, &&L0x62, &&L0x63, &&L0x64, &&L0x65, &&L0x66, &&L0x67, &&L0x68, &&L0x69, &&L0x6A, &&L0x6B, &&L0x6C, &&L0x6D, &&L0x6E, &&L0x6F,
        &&L0x70, &&L0x71, &&L0x72, &&L0x73, &&L0x74, &&L0x75, &&L0x76, &&L0x77, &&L0x78, &&L0x79, &&L0x7A, &&L0x7B, &&L0x7C, &&L0x7D, &&L0x7E, &&L0x7F,
        &&L0x80, &&L0x81, &&L0x82, &&L0x83, &&L0x84, &&L0x85, &&L0x86, &&L0x87, &&L0x88, &&L0x89, &&L0x8A, &&L0x8B, &&L0x8C, &&L0x8D, &&L0x8E, &&L0x8F,
        &&L0x90, &&L0x91, &&L0x92, &&L0x93, &&L0x94, &&L0x95, &&L0x96, &&L0x97, &&L0x98, &&L0x99, &&L0x9A, &&L0x9B, &&L0x9C, &&L0x9D, &&L0x9E, &&L0x9F,
        &&L0xA0, &&L0xA1, &&L0xA2, &&L0xA3, &&L0xA4, &&L0xA5, &&L0xA6, &&L0xA7, &&L0xA8, &&L0xA9, &&L0xAA, &&L0xAB, &&L0xAC, &&L0xAD, &&L0xAE, &&L0xAF,
        &&L0xB0, &&L0xB1, &&L0xB2, &&L0xB3, &&L0xB4, &&L0xB5, &&L0xB6, &&L0xB7, &&L0xB8, &&L0xB9, &&L0xBA, &&L0xBB, &&L0xBC, &&L0xBD, &&L0xBE, &&L0xBF,
        &&L0xC0, &&L0xC1, &&L0xC2, &&L0xC3, &&L0xC4, &&L0xC5, &&L0xC6, &&L0xC7, &&L0xC8, &&L0xC9, &&L0xCA, &&L0xCB, &&L0xCC, &&L0xCD, &&L0xCE, &&L0xCF,
        &&L0xD0, &&L0xD1, &&L0xD2, &&L0xD3, &&L0xD4, &&L0xD5, &&L0xD6, &&L0xD7, &&L0xD8, &&L0xD9, &&L0xDA, &&L0xDB, &&L0xDC, &&L0xDD, &&L0xDE, &&L0xDF,
        &&L0xE0, &&L0xE1, &&L0xE2, &&L0xE3, &&L0xE4, &&L0xE5, &&L0xE6, &&L0xE7, &&L0xE8, &&L0xE9, &&L0xEA, &&L0xEB, &&L0xEC, &&L0xED, &&L0xEE, &&L0xEF,
        &&L0xF0, &&L0xF1, &&L0xF2, &&L0xF3, &&L0xF4, &&L0xF5, &&L0xF6, &&L0xF7, &&L0xF8, &&L0xF9, &&L0xFA, &&L0xFB, &&L0xFC, &&L0xFD, &&L0xFE, &&L0xFF,
    };
    // clang-format on
    u8 opcode;
    ++h.count;
    opcode = fetch8(h);
    goto* kLabels[opcode];
leave:
    where = h;
    return;
#define LABEL(op) L##op:
#define DONE                                       \
    do {                                           \
        if (h.count >= cpu_.look_at_) [[unlikely]] \
            goto leave;                            \
        ++h.count;                                 \
        opcode = fetch8(h);                        \
        goto* kLabels[opcode];                     \
    } while (false)
#define PREFIX                  \
    do {                        \
        after_prefix<false>(h); \
        DONE;                   \
    } while (false)
#include "cpu/opcode_map.inc"
#undef LABEL
#undef DONE
#undef PREFIX
#pragma GCC diagnostic pop
}

#undef STRICT
#undef OP

// --- Arithmetic and logic -------------------------------------------------------------------

// The eight operations of the 00h-3Fh block and of group 1, on the lazy status flags.
template <Model M, bool R>
template <Operand T>
T Cpu::Interpreter<M, R>::alu(AluOp op, T a, T b) {
    switch (op) {
        case AluOp::Add: return f().template add<T>(a, b);
        case AluOp::Or: return f().template logic<T>(static_cast<T>(a | b));
        case AluOp::Adc: return f().template adc<T>(a, b, f().cf());
        case AluOp::Sbb: return f().template sbb<T>(a, b, f().cf());
        case AluOp::And: return f().template logic<T>(static_cast<T>(a & b));
        case AluOp::Sub: return f().template sub<T>(a, b);
        case AluOp::Xor: return f().template logic<T>(static_cast<T>(a ^ b));
        case AluOp::Cmp: f().template sub<T>(a, b); return a;
    }
    return a;
}

// The register and memory forms apart, each whole: one test of the mode per instruction.
template <Model M, bool R>
template <AluOp op, Operand T>
void Cpu::Interpreter<M, R>::alu_rm_reg(Hot& h) {
    const ModRM m = decode_modrm(h);
    if (m.is_register()) {
        const T result = alu<T>(op, reg<T>(m.rm), reg<T>(m.reg));
        if constexpr (op != AluOp::Cmp) set_reg<T>(m.rm, result);
    } else if constexpr (op == AluOp::Cmp) {
        alu<T>(op, read<T>(m.segment, m.offset), reg<T>(m.reg));
    } else {
        const T source = reg<T>(m.reg);
        modify<T>(m.segment, m.offset, [this, source](T value) { return alu<T>(op, value, source); });
    }
}

template <Model M, bool R>
template <AluOp op, Operand T>
void Cpu::Interpreter<M, R>::alu_reg_rm(Hot& h) {
    const ModRM m = decode_modrm(h);
    const T source = m.is_register() ? reg<T>(m.rm) : read<T>(m.segment, m.offset);
    const T result = alu<T>(op, reg<T>(m.reg), source);
    if constexpr (op != AluOp::Cmp) set_reg<T>(m.reg, result);
}

template <Model M, bool R>
template <AluOp op, Operand T>
void Cpu::Interpreter<M, R>::alu_acc_imm(Hot& h) {
    const T immediate = fetch<T>(h);
    const T result = alu<T>(op, reg<T>(0), immediate);
    if constexpr (op != AluOp::Cmp) set_reg<T>(0, result);
}

// Group 1 (80h-83h): the reg field picks the operation; 83h sign-extends a byte immediate.
template <Model M, bool R>
template <Operand T>
void Cpu::Interpreter<M, R>::alu_rm_imm(Hot& h, bool sign_extended_byte) {
    const ModRM m = decode_modrm(h);
    const T immediate = sign_extended_byte ? static_cast<T>(fetch_sign_extended8(h)) : fetch<T>(h);
    // Each operation a case of its own, whole: one jump on the reg field.
    switch (static_cast<AluOp>(m.reg)) {
        case AluOp::Add: return alu_operand_imm<AluOp::Add, T>(m, immediate);
        case AluOp::Or: return alu_operand_imm<AluOp::Or, T>(m, immediate);
        case AluOp::Adc: return alu_operand_imm<AluOp::Adc, T>(m, immediate);
        case AluOp::Sbb: return alu_operand_imm<AluOp::Sbb, T>(m, immediate);
        case AluOp::And: return alu_operand_imm<AluOp::And, T>(m, immediate);
        case AluOp::Sub: return alu_operand_imm<AluOp::Sub, T>(m, immediate);
        case AluOp::Xor: return alu_operand_imm<AluOp::Xor, T>(m, immediate);
        case AluOp::Cmp: return alu_operand_imm<AluOp::Cmp, T>(m, immediate);
    }
}

template <Model M, bool R>
template <AluOp op, Operand T>
void Cpu::Interpreter<M, R>::alu_operand_imm(const ModRM& m, T immediate) {
    if (m.is_register()) {
        const T result = alu<T>(op, reg<T>(m.rm), immediate);
        if constexpr (op != AluOp::Cmp) set_reg<T>(m.rm, result);
    } else if constexpr (op == AluOp::Cmp) {
        alu<T>(op, read<T>(m.segment, m.offset), immediate);
    } else {
        modify<T>(m.segment, m.offset, [this, immediate](T value) { return alu<T>(op, value, immediate); });
    }
}

template <Model M, bool R>
template <Operand T>
void Cpu::Interpreter<M, R>::test_rm_reg(Hot& h) {
    const ModRM m = decode_modrm(h);
    const T operand = m.is_register() ? reg<T>(m.rm) : read<T>(m.segment, m.offset);
    f().template logic<T>(static_cast<T>(operand & reg<T>(m.reg)));
}

template <Model M, bool R>
void Cpu::Interpreter<M, R>::inc_dec_reg(u8 index, bool increment) {
    const u16 value = r().gpr[index];
    r().gpr[index] = increment ? f().template inc<u16>(value) : f().template dec<u16>(value);
}

template <Model M, bool R>
void Cpu::Interpreter<M, R>::decimal_adjust(u8 opcode) {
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
template <Model M, bool R>
template <Operand T>
void Cpu::Interpreter<M, R>::shift_group(Hot& h, unsigned count) {
    shift_operand<T>(decode_modrm(h), count);
}

template <Model M, bool R>
template <Operand T>
void Cpu::Interpreter<M, R>::shift_operand(const ModRM& m, unsigned count) {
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
template <Model M, bool R>
template <Operand T>
void Cpu::Interpreter<M, R>::shift_immediate(Hot& h) {
    const ModRM m = decode_modrm(h);
    shift_operand<T>(m, shift_count(fetch8(h)));
}

// Group 3 (F6h/F7h): TEST (also at /1), NOT, NEG, MUL, IMUL, DIV, IDIV.
template <Model M, bool R>
template <Operand T>
void Cpu::Interpreter<M, R>::group3(Hot& h) {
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
template <Model M, bool R>
template <Operand T>
void Cpu::Interpreter<M, R>::multiply(T source, bool is_signed) {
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
template <Model M, bool R>
template <Operand T>
bool Cpu::Interpreter<M, R>::divide(T source, bool is_signed) {
    const alu::Wide<T> dividend = kByte<T> ? alu::Wide<T>{static_cast<T>(r().ah()), static_cast<T>(r().al())}
                                           : alu::Wide<T>{static_cast<T>(r().dx()), static_cast<T>(r().ax())};
    const bool negate = !k286 && rep_ != Rep::None;
    const auto result = with_flags([&](u16& flags) {
        if constexpr (k286)
            return is_signed ? alu::idiv286<T>(dividend, source, flags) : alu::div286<T>(dividend, source, flags);
        return is_signed ? alu::idiv<T>(dividend, source, negate, flags) : alu::div<T>(dividend, source, flags);
    });
    if (!result) return false;
    if constexpr (kByte<T>) {
        r().ax() = static_cast<u16>(result->remainder << 8 | result->quotient);
    } else {
        r().ax() = result->quotient;
        r().dx() = result->remainder;
    }
    return true;
}

// --- Data movement --------------------------------------------------------------------------

template <Model M, bool R>
template <Operand T>
void Cpu::Interpreter<M, R>::xchg_rm_reg(Hot& h) {
    const ModRM m = decode_modrm(h);
    const T memory_value = get<T>(m);
    put<T>(m, reg<T>(m.reg));
    set_reg<T>(m.reg, memory_value);
}

template <Model M, bool R>
void Cpu::Interpreter<M, R>::xchg_ax(u8 index) {
    const u16 value = r().gpr[index];
    r().gpr[index] = r().ax();
    r().ax() = value;
}

template <Model M, bool R>
template <Operand T>
void Cpu::Interpreter<M, R>::mov_rm_reg(Hot& h) {
    const ModRM m = decode_modrm(h);
    put<T>(m, reg<T>(m.reg));
}

template <Model M, bool R>
template <Operand T>
void Cpu::Interpreter<M, R>::mov_reg_rm(Hot& h) {
    const ModRM m = decode_modrm(h);
    set_reg<T>(m.reg, get<T>(m));
}

// C6h/C7h: the 8086 ignores the reg field.
template <Model M, bool R>
template <Operand T>
void Cpu::Interpreter<M, R>::mov_rm_imm(Hot& h) {
    const ModRM m = decode_modrm(h);
    put<T>(m, fetch<T>(h));
}

template <Model M, bool R>
template <Operand T>
void Cpu::Interpreter<M, R>::mov_acc_moffs(Hot& h, bool to_memory) {
    const u16 offset = fetch16(h);
    const u16 seg = segment(Seg::DS);
    if (to_memory)
        write<T>(seg, offset, reg<T>(0));
    else
        set_reg<T>(0, read<T>(seg, offset));
}

// 8Ch/8Eh: only two bits of the reg field select the segment register, so 4-7 alias ES..DS,
// and 8Eh /1 loads CS.
template <Model M, bool R>
void Cpu::Interpreter<M, R>::mov_rm_segment(Hot& h) {
    const ModRM m = decode_modrm(h);
    put<u16>(m, r().sreg[m.reg & 3]);
}

template <Model M, bool R>
void Cpu::Interpreter<M, R>::mov_segment_rm(Hot& h) {
    const ModRM m = decode_modrm(h);
    load_segment(h, static_cast<Seg>(m.reg & 3), get<u16>(m));
}

// LEA, LES, LDS and far CALL/JMP need an address. Given a register operand (not valid code, but
// the chip runs it) they use the last address computed, in the data segment.
template <Model M, bool R>
typename Cpu::Interpreter<M, R>::ModRM Cpu::Interpreter<M, R>::memory_operand(ModRM m) const {
    if (m.is_register()) {
        m.segment = segment(Seg::DS);
        m.offset = s().ea_latch;
    }
    return m;
}

template <Model M, bool R>
void Cpu::Interpreter<M, R>::lea(Hot& h) {
    const ModRM m = memory_operand(decode_modrm(h));
    set_reg<u16>(m.reg, m.offset);
}

template <Model M, bool R>
void Cpu::Interpreter<M, R>::load_far_pointer(Hot& h, Seg segment_register) {
    const ModRM m = memory_operand(decode_modrm(h));
    const u16 offset = read<u16>(m.segment, m.offset);
    const u16 segment_value = read<u16>(m.segment, static_cast<u16>(m.offset + 2));
    set_reg<u16>(m.reg, offset);
    r()[segment_register] = segment_value;
}

// 8Fh: POP r/m16, whatever the reg field. On the 80286 a destination word at offset FFFFh raises
// interrupt 13 after the pop: the fault leaves SP moved on (as captured).
template <Model M, bool R>
void Cpu::Interpreter<M, R>::pop_rm(Hot& h) {
    const ModRM m = decode_modrm(h);
    const u16 value = pop();
    if constexpr (k286) begin_sp_ = r().sp();
    put<u16>(m, value);
}

// --- String instructions --------------------------------------------------------------------

template <Model M, bool R>
template <Operand T>
void Cpu::Interpreter<M, R>::string_step(StringOp op) {
    const u16 delta = (r().flags & DF) ? static_cast<u16>(-static_cast<int>(sizeof(T))) : u16{sizeof(T)};
    const auto advance = [delta](u16& index) { index = static_cast<u16>(index + delta); };
    // The 80286 raises interrupt 13 for a word at offset FFFFh as each access comes, the index of
    // that access moved on already, as have those of the accesses before it.
    const auto check = [&](u16& index) {
        if constexpr (k286 && !kByte<T>) {
            if (index == 0xFFFF) [[unlikely]] {
                advance(index);
                // What a repetition that overruns has counted in CX (as captured): one for a read,
                // two for a write at ES:DI, none for CMPS's first read, the one at ES:DI.
                const bool at_di = &index == &r().di();
                const bool writes = op == StringOp::Movs || op == StringOp::Stos || op == StringOp::Ins;
                overrun_counted_ = static_cast<u8>(at_di && writes ? 2 : at_di && op == StringOp::Cmps ? 0 : 1);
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
template <Model M, bool R>
template <Operand T, typename Cpu::Interpreter<M, R>::StringOp op>
void Cpu::Interpreter<M, R>::string_instruction(Hot& h) {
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

template <Model M, bool R>
template <Operand T, typename Cpu::Interpreter<M, R>::StringOp op>
void Cpu::Interpreter<M, R>::repeat() {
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
template <Model M, bool R>
bool Cpu::Interpreter<M, R>::due_between_repetitions() {
    if (s().instructions >= end_ || cpu_.stop_requested_ || (s().boundary & CpuState::kTrapPending) != 0 ||
        (s().irq && (r().flags & IF) != 0))
        return true;
    cpu_.look_at_ = end_;  // what lowered it needs nothing here (a request that IF holds off)
    return false;
}

// --- Control transfer -----------------------------------------------------------------------

// Each condition works out only the flags it tests.
template <Model M, bool R>
bool Cpu::Interpreter<M, R>::condition(u8 code) const {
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

template <Model M, bool R>
void Cpu::Interpreter<M, R>::jump_short(Hot& h, bool taken) {
    const u16 displacement = fetch_sign_extended8(h);
    if (taken) h.ip = static_cast<u16>(h.ip + displacement);
}

// E0h LOOPNZ, E1h LOOPZ, E2h LOOP: decrement CX (flags untouched), jump while it is not zero.
template <Model M, bool R>
void Cpu::Interpreter<M, R>::loop_instruction(Hot& h, u8 opcode) {
    const u16 count = --r().cx();
    const bool zero = f().zf();
    const bool taken = count != 0 && (opcode == 0xE2 || zero == (opcode == 0xE1));
    jump_short(h, taken);
}

template <Model M, bool R>
void Cpu::Interpreter<M, R>::call_far(Hot& h, u16 segment_value, u16 offset) {
    push(r().cs());
    push(h.ip);
    set_cs(h, segment_value);
    h.ip = offset;
}

template <Model M, bool R>
void Cpu::Interpreter<M, R>::return_near(Hot& h, u16 release) {
    h.ip = pop();
    r().sp() = static_cast<u16>(r().sp() + release);
}

template <Model M, bool R>
void Cpu::Interpreter<M, R>::return_far(Hot& h, u16 release) {
    h.ip = pop();
    set_cs(h, pop());
    r().sp() = static_cast<u16>(r().sp() + release);
}

template <Model M, bool R>
void Cpu::Interpreter<M, R>::interrupt_return(Hot& h) {
    const u16 ss = r().ss();
    const u16 sp = r().sp();
    r().sp() = static_cast<u16>(sp + 6);
    u16 ip, cs, flags;
    if (const u32 frame = at(ss, sp); frame_in_one_piece(sp, frame)) [[likely]] {  // the frame in one go
        if constexpr (R) seen(ss, sp, 6);
        ip = load16(ram_ + frame);
        cs = load16(ram_ + frame + 2);
        flags = load16(ram_ + frame + 4);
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
template <Model M, bool R>
template <Operand T>
void Cpu::Interpreter<M, R>::group45(Hot& h) {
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
        case 0: put<T>(m, f().template inc<T>(get<T>(m))); break;
        case 1: put<T>(m, f().template dec<T>(get<T>(m))); break;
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
template <Model M, bool R>
void Cpu::Interpreter<M, R>::in(bool word, u16 port) {
    sync_flags();
    if (word)
        r().ax() = cpu_.io_.in16(port);
    else
        r().set_al(cpu_.io_.in8(port));
    load_flags(r().flags);
}

template <Model M, bool R>
void Cpu::Interpreter<M, R>::out(bool word, u16 port) {
    sync_flags();
    if (word)
        cpu_.io_.out16(port, r().ax());
    else
        cpu_.io_.out8(port, r().al());
    load_flags(r().flags);
    refresh_mask();
}

template <Model M, bool R>
template <Operand T>
T Cpu::Interpreter<M, R>::port_read(u16 port) {
    sync_flags();
    const T value = kByte<T> ? static_cast<T>(cpu_.io_.in8(port)) : static_cast<T>(cpu_.io_.in16(port));
    load_flags(r().flags);
    return value;
}

template <Model M, bool R>
template <Operand T>
void Cpu::Interpreter<M, R>::port_write(u16 port, T value) {
    sync_flags();
    if constexpr (kByte<T>)
        cpu_.io_.out8(port, value);
    else
        cpu_.io_.out16(port, value);
    load_flags(r().flags);
    refresh_mask();
}

// --- The 80186's and the 80286's own instructions, on the 80286 ------------------------------

// 60h-6Fh on the 80286.
template <Model M, bool R>
void Cpu::Interpreter<M, R>::the_80186s(Hot& h, u8 opcode) {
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
}

// PUSHA: AX CX DX BX, SP as it was, BP SI DI. Every word is written before SP moves, so that a
// fault on the way leaves SP as it was.
template <Model M, bool R>
void Cpu::Interpreter<M, R>::push_all() {
    const u16 sp = r().sp();
    const u16 values[8] = {r().ax(), r().cx(), r().dx(), r().bx(), sp, r().bp(), r().si(), r().di()};
    for (unsigned i = 0; i < 8; ++i) write<u16>(r().ss(), static_cast<u16>(sp - 2 * (i + 1)), values[i]);
    r().sp() = static_cast<u16>(sp - 16);
}

// POPA: the reverse, the saved SP skipped.
template <Model M, bool R>
void Cpu::Interpreter<M, R>::pop_all() {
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
template <Model M, bool R>
void Cpu::Interpreter<M, R>::bound(Hot& h) {
    const ModRM m = decode_modrm(h);
    if (m.is_register()) return fault(h, 6);
    const auto lower = static_cast<std::int16_t>(read<u16>(m.segment, m.offset));
    const auto upper = static_cast<std::int16_t>(read<u16>(m.segment, static_cast<u16>(m.offset + 2)));
    const auto value = static_cast<std::int16_t>(reg<u16>(m.reg));
    if (value < lower || value > upper) fault(h, 5);
}

// IMUL reg, r/m, imm: the low word of the signed product; CF and OF when it does not fit.
template <Model M, bool R>
void Cpu::Interpreter<M, R>::multiply_immediate(Hot& h, bool byte) {
    const ModRM m = decode_modrm(h);
    const u16 source = get<u16>(m);
    const u16 immediate = byte ? fetch_sign_extended8(h) : fetch16(h);
    const alu::Wide<u16> product =
        with_flags([&](u16& flags) { return alu::mul286<u16>(source, immediate, true, flags); });
    set_reg<u16>(m.reg, product.low);
}

// ENTER size, level: a frame of `size` bytes, with `level` - 1 frame pointers copied from the
// enclosing frame and this frame's own. SP and BP change only once every word is written.
template <Model M, bool R>
void Cpu::Interpreter<M, R>::enter(Hot& h) {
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
template <Model M, bool R>
void Cpu::Interpreter<M, R>::leave() {
    const u16 bp = read<u16>(r().ss(), r().bp());
    r().sp() = static_cast<u16>(r().bp() + 2);
    r().bp() = bp;
}

// 0Fh on the 80286: its system instructions. Those of protected mode raise interrupt 6 in real
// mode; LOADALL is not emulated.
template <Model M, bool R>
void Cpu::Interpreter<M, R>::two_byte(Hot& h) {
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
template <Model M, bool R>
void Cpu::Interpreter<M, R>::system_group(Hot& h) {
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
template <Model M, bool R>
void Cpu::Interpreter<M, R>::not_emulated(Hot& h, const char* what) {
    r().sp() = begin_sp_;
    h.ip = begin_ip_;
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

template <Model M, bool R>
void Cpu::Interpreter<M, R>::shutdown(Hot& h, u8 vector, u16 return_ip, bool frame) {
    h.ip = return_ip;
    commit(h);
    char why[160];
    if (frame)
        std::snprintf(why, sizeof why, "interrupt %02Xh's frame would put a word at SS:FFFFh (SP = %04Xh)", vector,
                      r().sp());
    else
        std::snprintf(why, sizeof why,
                      "interrupt %02Xh's vector lies beyond the interrupt table's limit (%04Xh), as does the double "
                      "fault's",
                      vector, s().idtr.limit);
    cpu_.record_fault(6, "shutdown", std::string(why) + ": the 80286 shuts down (an AT's BIOS would reset it)");
    stop(StopReason::Fault);
}

template <Model M, bool R>
template <bool kSynced>
void Cpu::Interpreter<M, R>::host_trap(u16 id) {
    if constexpr (!kSynced) sync_flags();
    const u16 given = r().flags;
    cpu_.trap_->host_trap(cpu_, id);
    if (r().flags != given) load_flags(r().flags);  // the handler stored another value
    refresh_mask();
}

}  // namespace pc::cpu
