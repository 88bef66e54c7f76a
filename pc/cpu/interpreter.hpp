// The decoder and executor behind Cpu::run(): fetches, decodes ModR/M operands, dispatches
// opcodes and handles instruction boundaries. Internal to the CPU library.
#pragma once

#include <cstdint>

#include "cpu/alu.hpp"
#include "cpu/cpu.hpp"
#include "cpu/opcodes.hpp"
#include "memory/memory.hpp"

namespace pc::cpu {

// The hot path compiles into one function: the dispatch switch with the common handlers and
// the operand decoding inlined into it (GCC would not inline into a switch this large on its
// own, hence always_inline on those members).
//
// IP and the instruction count change with every instruction, several times for IP. Kept in
// the CPU state, each change would wait for the one before it to reach memory and come back;
// so the loop keeps them in a local Hot, which the compiler holds in host registers, and passes
// it by reference to what is inlined into it. What runs out of line (a host trap, a port, an
// interrupt entry, a REP repetition, the end of the run) finds them in the CPU state: commit()
// puts them there and reload() takes them back. A Hot must never reach a function that is not
// inlined, or it would have to live in memory after all.
template <Model M, bool R>
class Cpu::Interpreter {
public:
    explicit Interpreter(Cpu& cpu)
        : cpu_(cpu),
          memory_(cpu.memory_),
          direct_(cpu.memory_.direct()),
          ram_(direct_.bytes),
          mask_(address_mask(cpu.memory_)) {}

    StopReason run(std::uint64_t max_instructions);
    StopReason settle();
    // Cpu::interrupt(): between runs or from a host trap, where FLAGS may hold anything.
    void interrupt_now(std::uint8_t vector) {
        load_flags(r().flags);
        Hot h = hot();
        enter_interrupt(h, vector, h.ip);
        end_waits();
        commit(h);
    }

private:
    using u8 = std::uint8_t;
    using u16 = std::uint16_t;
    using u32 = std::uint32_t;
    template <class T>
    static constexpr bool kByte = sizeof(T) == 1;

    struct Hot {
        std::uint64_t count;  // instructions executed
        u32 code;  // CS * 16: where instructions come from
        u16 ip;
    };
    [[gnu::always_inline]] Hot hot() const { return {s().instructions, u32{r().cs()} << 4, r().ip}; }

    static constexpr bool k286 = M == Model::I80286;
    // The 80286 raises interrupt 13 for a word at offset FFFFh: thrown from the access, caught by
    // the run loop, which undoes the instruction and enters the interrupt.
    struct Overrun {};
    [[noreturn, gnu::cold, gnu::noinline]] static void overrun() { throw Overrun{}; }
    // The address lines the chip drives: 20 on the 8086; on the 80286, 21 when the gate of line 20 is on.
    static u32 address_mask(const Memory& memory) { return k286 ? memory.address_mask() : kAddressMask; }
    [[gnu::always_inline]] u32 mask() const {
        if constexpr (k286)
            return mask_;
        else
            return kAddressMask;
    }
    [[gnu::always_inline]] u32 at(u16 segment, u16 offset) const { return ((u32{segment} << 4) + offset) & mask(); }
    [[gnu::always_inline]] void commit(const Hot& h) {
        r().ip = h.ip;
        s().instructions = h.count;
    }
    // Field by field, so that the compiler keeps each in a register of its own.
    [[gnu::always_inline]] void reload(Hot& h) const {
        h.ip = r().ip;
        h.code = u32{r().cs()} << 4;
        h.count = s().instructions;
    }
    // Every change of CS in inlined code goes through here.
    [[gnu::always_inline]] void set_cs(Hot& h, u16 value) {
        r().cs() = value;
        h.code = u32{value} << 4;
    }
    [[gnu::always_inline]] u32 code_address(const Hot& h) const { return (h.code + h.ip) & mask(); }

    // REP prefixes: F3h repeats while ZF=1 for CMPS/SCAS, F2h while ZF=0; both plainly repeat
    // the other string instructions.
    enum class Rep : u8 { None, WhileNotZero, WhileZero };
    enum class StringOp : u8 { Movs, Cmps, Stos, Lods, Scas, Ins, Outs };

    // A decoded ModR/M byte. A memory operand carries its segment value and offset; a register
    // operand (mod 3) is register `rm`.
    // (The fields are host words, not bytes: each indexes the registers as it is.)
    struct ModRM {
        unsigned mod;
        unsigned reg;
        unsigned rm;
        u16 segment = 0;
        u16 offset = 0;
        bool is_register() const { return mod == 3; }
    };

    // --- The run loop and instruction boundaries ---
    template <bool kChecked>
    StopReason loop();
    bool service_boundary();
    StopReason take_interrupt_stop() {
        cpu_.interrupt_stop_ = false;
        cpu_.stop_requested_ = false;
        cpu_.internal_stop_ = StopReason::Requested;
        return StopReason::Interrupt;
    }
    // Whether the next boundary needs the loop's closer look.
    bool needs_look() const {
        return s().boundary != 0 || (r().flags & TF) != 0 || (s().irq && (r().flags & IF) != 0) || cpu_.stop_requested_;
    }
    template <bool kChecked>
    [[gnu::always_inline]] inline void execute(Hot& h);
    template <bool kChecked, bool kPrefixed>
    [[gnu::always_inline]] inline bool dispatch(Hot& h, u8 opcode);
    [[gnu::noinline]] void prefixed_instruction();
    // The 8086's instructions as threaded code (interpreter.cpp), and the 80286's 60h-6Fh.
    void run_threaded(Hot& where);
    void the_80186s(Hot& h, u8 opcode);
    // A prefix has been recorded: inside prefixed_instruction(), the instruction goes on with the
    // next byte; as the instruction's first byte, the rest of it runs there.
    template <bool kPrefixed>
    [[gnu::always_inline]] bool after_prefix(Hot& h) {
        if constexpr (kPrefixed) {
            return true;
        } else {
            start_ip_ = static_cast<u16>(h.ip - 1);
            commit(h);
            prefixed_instruction();
            reload(h);
            return false;
        }
    }
    void stop(StopReason reason) {
        cpu_.internal_stop_ = reason;
        cpu_.request_stop();
    }
    // The instruction has not run after all: it does not count and is not traced.
    void withdraw() {
        --s().instructions;
        s().boundary &= static_cast<u8>(~CpuState::kTrapPending);
    }
    [[gnu::cold]] void endless_prefixes();
    // Strict mode's check, in the dispatch: the cases of opcodes that the opcode table marks as
    // having a refused form call this first (see STRICT in interpreter.cpp), so no other
    // instruction pays for it. It looks at the opcode and the byte after it (the ModR/M byte, where
    // the verdict depends on it) and, for a form to refuse, stops the run before the instruction
    // has done anything. True when it did.
    template <bool kPrefixed>
    [[gnu::always_inline]] bool refused(Hot& h, u8 opcode) {
        if (!cpu_.strict_ || !opcodes::strict_table(M).selected(opcode, ram_[code_address(h)])) [[likely]]
            return false;
        if constexpr (!kPrefixed) start_ip_ = static_cast<u16>(h.ip - 1);  // the opcode opens the instruction
        commit(h);
        const bool refused = refuse();
        reload(h);
        return refused;
    }
    // The same for the forms refused for a LOCK or REP prefix in front of them.
    bool refused_for_prefixes(Hot& h, u8 opcode) {
        if (!cpu_.strict_ ||
            opcodes::refused_prefix(lock_, rep_ != Rep::None, opcode, ram_[code_address(h)]) == nullptr) [[likely]]
            return false;
        commit(h);
        const bool refused = refuse();
        reload(h);
        return refused;
    }
    [[gnu::cold]] bool refuse();

    // --- Instruction stream ---
    [[gnu::always_inline]] u8 fetch8(Hot& h) const {
        const u8 byte = ram_[code_address(h)];
        ++h.ip;
        return byte;
    }
    [[gnu::always_inline]] u16 fetch16(Hot& h) const {
        const u8 low = fetch8(h);
        return static_cast<u16>(low | fetch8(h) << 8);
    }
    template <alu::Operand T>
    [[gnu::always_inline]] T fetch(Hot& h) const {
        if constexpr (kByte<T>)
            return fetch8(h);
        else
            return fetch16(h);
    }
    [[gnu::always_inline]] u16 fetch_sign_extended8(Hot& h) const {
        return static_cast<u16>(static_cast<std::int8_t>(fetch8(h)));
    }

    // --- Registers: byte registers are AL CL DL BL AH CH DH BH ---
    template <alu::Operand T>
    [[gnu::always_inline]] T reg(unsigned index) const {
        if constexpr (kByte<T>)
            return static_cast<u8>(r().gpr[index & 3] >> ((index & 4) * 2));
        else
            return r().gpr[index];
    }
    template <alu::Operand T>
    [[gnu::always_inline]] void set_reg(unsigned index, T value) {
        if constexpr (kByte<T>) {
            u16& word = r().gpr[index & 3];
            word = (index & 4) ? static_cast<u16>((word & 0x00FF) | value << 8)
                               : static_cast<u16>((word & 0xFF00) | value);
        } else {
            r().gpr[index] = value;
        }
    }
    // A segment register load holds off interrupts and the single-step trap for one instruction,
    // so that a MOV SS / MOV SP pair cannot be interrupted in between. The hold concerns the next
    // boundary only, so it is kept, and the loop looks there, only where something could be taken
    // at it: single-stepping, a request that IF lets through, or the run's end (after which the
    // host may raise a request, or a debugger settle the boundary).
    void load_segment(Hot& h, Seg segment, u16 value) {
        if (segment == Seg::CS)
            set_cs(h, value);  // POP CS and MOV CS: the 8086 really does them
        else
            r()[segment] = value;
        if ((r().flags & TF) != 0 || (s().irq && (r().flags & IF) != 0) || h.count >= end_) [[unlikely]] {
            s().boundary |= CpuState::kIrqShadow | CpuState::kTrapShadow;
            cpu_.look_now();
        }
    }
    // FLAGS as the chip stores it: on the 8086 bits 12-15 and 1 read as one; on the 80286 in
    // real mode bits 12-15 read as zero; bits 3 and 5 as zero on both.
    static constexpr u16 normalized(u16 flags) {
        if constexpr (k286)
            return static_cast<u16>((flags | 0x0002) & 0x0FD7);
        else
            return alu::normalized(flags);
    }

    // --- FLAGS: TF, IF and DF live in r().flags; the status flags in f_ while the run goes on ---
    // FLAGS as the chip holds it now.
    [[gnu::always_inline]] u16 flags_now() const { return f().merged_into(r().flags); }
    // Brings r().flags up to date, for a push or for the host to read.
    [[gnu::always_inline]] void sync_flags() {
        r().flags = flags_now();
        f().set_word(r().flags);
    }
    // FLAGS loaded as a whole (POPF, IRET, the host).
    [[gnu::always_inline]] void load_flags(u16 value) {
        r().flags = normalized(value);
        f().set_word(r().flags);
        // Single-stepping now, or a request that IF lets through: the next boundary must look.
        if ((r().flags & TF) != 0 || (s().irq && (r().flags & IF) != 0)) cpu_.look_now();
    }
    // An instruction whose flags are computed by an eager ALU routine on the whole word.
    template <class Operation>
    auto with_flags(Operation operation) {
        u16 flags = flags_now();
        const auto result = operation(flags);
        f().set_word(flags);
        return result;
    }
    template <alu::Operand T>
    [[gnu::always_inline]] inline T alu(alu::AluOp op, T a, T b);

    // --- Memory, through segment:offset; words wrap inside the segment ---
    // Each access is a load or a store where the operand lies in plain RAM in one piece; the rest
    // (a word that wraps, the ROM, the write watch, a listener, the 80286's overrun) goes out of
    // line, so that what the common case keeps in host registers is not spent on it.
    template <alu::Operand T>
    [[gnu::always_inline]] T read(u16 segment, u16 offset) const {
        if constexpr (R) seen(segment, offset, sizeof(T));
        const u32 a = at(segment, offset);
        if constexpr (kByte<T>) {
            return ram_[a];
        } else {
            if (offset != 0xFFFF && a != mask()) [[likely]]
                return load16(ram_ + a);
            return read_wrapping(segment, offset);
        }
    }
    // A word at offset FFFFh, or at the last byte of memory: the 8086 takes its high byte from
    // offset 0 of the segment (or the first byte of memory); the 80286 raises interrupt 13 for the
    // first, and wraps the second with line 20 off.
    [[gnu::noinline, gnu::cold]] u16 read_wrapping(u16 segment, u16 offset) const {
        if constexpr (k286) {
            if (offset == 0xFFFF) overrun();
            const u32 a = at(segment, offset);
            return static_cast<u16>(ram_[a] | ram_[0] << 8);
        } else {
            return memory_.read16_8086(segment, offset);
        }
    }
    template <alu::Operand T>
    [[gnu::always_inline]] void write(u16 segment, u16 offset, T value) {
        if (const u32 a = at(segment, offset); plain<T>(a)) [[likely]]
            store<T>(ram_ + a, value);
        else
            write_carefully<T>(segment, offset, value);
    }
    template <alu::Operand T>
    [[gnu::noinline, gnu::cold]] void write_carefully(u16 segment, u16 offset, T value) {
        if constexpr (kByte<T>) {
            memory_.store8(at(segment, offset), value);
        } else if constexpr (k286) {
            if (offset == 0xFFFF) overrun();
            memory_.store16(at(segment, offset), value, mask_);
        } else {
            memory_.write16_8086(segment, offset, value);
        }
    }
    // Whether reading and writing an operand at linear `a` needs nothing but a load and a store: no
    // wrap inside the segment or at the end of memory, no ROM, write watch or listener there. (A
    // word at offset FFFFh never lies in one 16-byte stretch: a segment starts at a multiple of
    // 16, so its byte FFFFh ends one, and plain16() says no.)
    template <alu::Operand T>
    [[gnu::always_inline]] bool plain(u32 a) const {
        if constexpr (kByte<T>)
            return direct_.plain8(a);
        else
            return direct_.plain16(a);
    }
    template <alu::Operand T>
    [[gnu::always_inline]] static T load(const u8* p) {
        if constexpr (kByte<T>)
            return *p;
        else
            return load16(p);
    }
    template <alu::Operand T>
    [[gnu::always_inline]] static void store(u8* p, T value) {
        if constexpr (kByte<T>)
            guest_store8(p, value);
        else
            guest_store16(p, value);
    }
    // A memory operand read, changed by `change` (which may set the flags) and written back: the
    // address worked out and looked at once.
    template <alu::Operand T, class Change>
    [[gnu::always_inline]] void modify(u16 segment, u16 offset, Change change) {
        if (const u32 a = at(segment, offset); plain<T>(a)) [[likely]] {
            if constexpr (R) seen(segment, offset, sizeof(T));
            store<T>(ram_ + a, change(load<T>(ram_ + a)));
        } else {
            modify_carefully<T>(segment, offset, change);
        }
    }
    template <alu::Operand T, class Change>
    [[gnu::noinline, gnu::cold]] void modify_carefully(u16 segment, u16 offset, Change change) {
        write_carefully<T>(segment, offset, change(read<T>(segment, offset)));
    }
    [[gnu::always_inline]] void push(u16 value) {
        const u16 sp = static_cast<u16>(r().sp() - 2);
        write<u16>(r().ss(), sp, value);
        r().sp() = sp;
    }
    // PUSH r16. The 8086 decrements SP before it reads the register, so PUSH SP pushes the new
    // SP; the 80286 reads it first.
    [[gnu::always_inline]] void push_reg(u8 index) {
        if constexpr (k286) {
            push(r().gpr[index]);
        } else {
            r().sp() = static_cast<u16>(r().sp() - 2);
            write<u16>(r().ss(), r().sp(), r().gpr[index]);
        }
    }
    [[gnu::always_inline]] u16 pop() {
        const u16 value = read<u16>(r().ss(), r().sp());
        r().sp() = static_cast<u16>(r().sp() + 2);
        return value;
    }

    // --- Operands ---
    // The segment for a memory reference: the override prefix if any, else the default.
    u16 segment(Seg default_segment) const { return r()[has_override_ ? override_ : default_segment]; }
    [[gnu::always_inline]] inline ModRM decode_modrm(Hot& h);
    ModRM memory_operand(ModRM m) const;
    template <alu::Operand T>
    [[gnu::always_inline]] T get(const ModRM& m) const {
        return m.is_register() ? reg<T>(m.rm) : read<T>(m.segment, m.offset);
    }
    template <alu::Operand T>
    [[gnu::always_inline]] void put(const ModRM& m, T value) {
        if (m.is_register())
            set_reg<T>(m.rm, value);
        else
            write<T>(m.segment, m.offset, value);
    }

    // --- Instructions, grouped as in the opcode map ---
    template <alu::AluOp op, alu::Operand T>
    [[gnu::always_inline]] inline void alu_rm_reg(Hot& h);
    template <alu::AluOp op, alu::Operand T>
    [[gnu::always_inline]] inline void alu_reg_rm(Hot& h);
    template <alu::AluOp op, alu::Operand T>
    [[gnu::always_inline]] inline void alu_acc_imm(Hot& h);
    template <alu::Operand T>
    [[gnu::always_inline]] inline void alu_rm_imm(Hot& h, bool sign_extended_byte);
    template <alu::AluOp op, alu::Operand T>
    [[gnu::always_inline]] inline void alu_operand_imm(const ModRM& m, T immediate);
    template <alu::Operand T>
    [[gnu::always_inline]] inline void test_rm_reg(Hot& h);
    template <alu::Operand T>
    [[gnu::always_inline]] inline void xchg_rm_reg(Hot& h);
    template <alu::Operand T>
    [[gnu::always_inline]] inline void mov_rm_reg(Hot& h);
    template <alu::Operand T>
    [[gnu::always_inline]] inline void mov_reg_rm(Hot& h);
    template <alu::Operand T>
    [[gnu::always_inline]] inline void mov_rm_imm(Hot& h);
    template <alu::Operand T>
    [[gnu::always_inline]] inline void mov_acc_moffs(Hot& h, bool to_memory);
    [[gnu::always_inline]] inline void mov_rm_segment(Hot& h);
    [[gnu::always_inline]] inline void mov_segment_rm(Hot& h);
    [[gnu::always_inline]] inline void lea(Hot& h);
    [[gnu::always_inline]] inline void load_far_pointer(Hot& h, Seg segment);
    [[gnu::always_inline]] inline void pop_rm(Hot& h);
    [[gnu::always_inline]] void escape(Hot& h) {
        const ModRM m = decode_modrm(h);
        if constexpr (k286) {
            if (!m.is_register() && m.offset == 0xFFFF) overrun();
        }
    }
    [[gnu::always_inline]] inline void inc_dec_reg(u8 index, bool increment);
    void xchg_ax(u8 index);
    template <alu::Operand T>
    [[gnu::always_inline]] inline void shift_group(Hot& h, unsigned count);
    template <alu::Operand T>
    [[gnu::always_inline]] inline void shift_operand(const ModRM& m, unsigned count);
    // The 80286 masks a shift count to 5 bits; the 8086 shifts as often as it says.
    static unsigned shift_count(u8 count) { return k286 ? count & 0x1Fu : count; }
    // The 80186's instructions, and the 80286's own, on the 80286.
    template <alu::Operand T>
    void shift_immediate(Hot& h);
    void push_all();
    void pop_all();
    void bound(Hot& h);
    void multiply_immediate(Hot& h, bool byte);
    void enter(Hot& h);
    void leave();
    void two_byte(Hot& h);
    void system_group(Hot& h);
    void not_emulated(Hot& h, const char* what);
    // The 80286 shuts down in an interrupt's entry (see enter_interrupt()): on an AT the chipset
    // resets it and the BIOS starts again; here the run stops, CS:IP where the interrupt was to
    // return to, nothing of the entry done.
    [[gnu::cold, gnu::noinline]] void shutdown(Hot& h, u8 vector, u16 return_ip, bool frame);
    template <alu::Operand T>
    T port_read(u16 port);
    template <alu::Operand T>
    void port_write(u16 port, T value);
    // After an Overrun thrown out of code that had handed the count to the CPU state (a REP
    // repetition, a prefixed instruction), the count there is the newer one.
    void reload_after_throw(Hot& h) { h.count = std::max(h.count, s().instructions); }
    // Whether the instruction whose opcode was just fetched runs past the 80286's 10 bytes.
    bool too_long(const Hot& h, u8 opcode) const {
        const u32 next = code_address(h);
        const opcodes::Form f = opcodes::form(M, opcode, ram_[next], ram_[(next + 1) & mask()]);
        const u8 modrm = f.format.two_byte ? ram_[(next + 1) & mask()] : ram_[next];
        return static_cast<u16>(h.ip - 1 - begin_ip_) + opcodes::length(f.format, modrm) > 10;
    }
    template <alu::Operand T>
    [[gnu::always_inline]] inline void group3(Hot& h);
    template <alu::Operand T>
    [[gnu::always_inline]] inline void group45(Hot& h);
    template <alu::Operand T>
    void multiply(T source, bool is_signed);
    template <alu::Operand T>
    bool divide(T source, bool is_signed);
    template <alu::Operand T, StringOp op>
    [[gnu::always_inline]] inline void string_instruction(Hot& h);
    template <alu::Operand T, StringOp op>
    void repeat();
    bool due_between_repetitions();
    template <alu::Operand T>
    void string_step(StringOp op);
    void decimal_adjust(u8 opcode);
    [[gnu::always_inline]] inline void jump_short(Hot& h, bool taken);
    [[gnu::always_inline]] inline void loop_instruction(Hot& h, u8 opcode);
    [[gnu::always_inline]] inline void call_far(Hot& h, u16 segment, u16 offset);
    [[gnu::always_inline]] inline void return_near(Hot& h, u16 release);
    [[gnu::always_inline]] inline void return_far(Hot& h, u16 release);
    [[gnu::always_inline]] inline void interrupt_return(Hot& h);
    // The 8086's interrupt sequence: push FLAGS, clear IF and TF, push CS and IP, load CS:IP from
    // the vector table at 0000:4*vector (read after the pushes, which may reach it).
    [[gnu::always_inline]] void enter_interrupt(Hot& h, u8 vector, u16 return_ip) {
        sync_flags();
        const u16 flags = r().flags;
        const u16 cs = r().cs();
        const u16 ss = r().ss();
        const u16 sp = r().sp();
        if constexpr (k286) {
            // The 80286 checks the vector against the table's limit (LIDT's): one beyond it is the
            // double fault, interrupt 8, and one beyond it too shuts the chip down, as does a frame
            // that would put a word at offset FFFFh (SP = 1, 3 or 5).
            if (vector * 4u + 3 > s().idtr.limit) [[unlikely]] {
                if (8u * 4 + 3 > s().idtr.limit) return shutdown(h, vector, return_ip, false);
                vector = 8;
            }
            if ((sp == 1 || sp == 3 || sp == 5)) [[unlikely]]
                return shutdown(h, vector, return_ip, true);
        }
        r().flags = static_cast<u16>(flags & ~(IF | TF));
        r().sp() = static_cast<u16>(sp - 6);
        // The frame in one go where it lies in plain RAM, else word by word in the chip's order.
        const auto frame_offset = static_cast<u16>(sp - 6);
        const u32 frame = at(ss, frame_offset);
        if (frame_in_one_piece(frame_offset, frame) && direct_.plain8(frame) && direct_.plain8(frame + 5)) [[likely]] {
            guest_store16(ram_ + frame, return_ip);
            guest_store16(ram_ + frame + 2, cs);
            guest_store16(ram_ + frame + 4, flags);
        } else {
            write<u16>(ss, static_cast<u16>(sp - 2), flags);
            write<u16>(ss, static_cast<u16>(sp - 4), cs);
            write<u16>(ss, static_cast<u16>(sp - 6), return_ip);
        }
        // The vector table: at 0 on the 8086; where LIDT put it on the 80286 (a table beyond this
        // PC's memory is read as if line 20 wrapped).
        u32 table = vector * 4u;
        if constexpr (k286) {
            table = (s().idtr.base + table) & mask();
            if (table > kMemorySize - 4) table &= kAddressMask & ~3u;
        }
        const u8* const entry = ram_ + table;
        if constexpr (R) memory_.note_read(table, 4);
        h.ip = load16(entry);
        set_cs(h, load16(entry + 2));
        cpu_.last_interrupt_ = vector;
        if (cpu_.watched_vectors_[vector]) [[unlikely]] {
            cpu_.interrupt_stop_ = true;
            cpu_.internal_stop_ = StopReason::Interrupt;
            cpu_.request_stop();
        }
    }
    // Whether the six bytes of an interrupt frame at SS:offset (linear `at`) lie in one stretch:
    // no wrap inside the segment or at the end of the address space.
    [[gnu::always_inline]] bool frame_in_one_piece(u16 offset, u32 at) const {
        return offset <= 0xFFFA && at + 6 <= mask() + 1;
    }
    // A read watch is set: the bytes read at segment:offset (a word's second byte wraps inside
    // the segment).
    [[gnu::noinline]] void seen(u16 segment, u16 offset, unsigned count) const {
        for (unsigned i = 0; i < count; ++i) memory_.note_read(at(segment, static_cast<u16>(offset + i)), 1);
    }
    // An interrupt entered at a boundary (not by an instruction) ends a HLT, and a REP string
    // instruction paused there is left for the handler.
    void end_waits() {
        s().boundary &= static_cast<u8>(~CpuState::kHalted);
        s().rep_pause.active = false;
    }
    // INT, INTO and the 8086's divide error save the next instruction's IP.
    [[gnu::always_inline]] void interrupt(Hot& h, u8 vector) { enter_interrupt(h, vector, h.ip); }
    // The divide error: the 8086 saves the next instruction's IP, the 80286 the failing one's.
    [[gnu::always_inline]] void divide_error(Hot& h) {
        if constexpr (k286)
            fault(h, 0);
        else
            interrupt(h, 0);
    }
    // An 80286 fault (divide error, BOUND, invalid opcode, segment overrun): the instruction is
    // undone, and the interrupt returns to its first byte, prefixes included.
    void fault(Hot& h, u8 vector) {
        r().sp() = begin_sp_;
        has_override_ = false;
        lock_ = false;
        rep_ = Rep::None;
        s().rep_pause.active = false;
        enter_interrupt(h, vector, begin_ip_);
    }
    // Ports and host traps reach out of the core: they see the CPU state whole.
    [[gnu::always_inline]] void in(Hot& h, bool word, u16 port) {
        commit(h);
        in(word, port);
        reload(h);
    }
    [[gnu::always_inline]] void out(Hot& h, bool word, u16 port) {
        commit(h);
        out(word, port);
        reload(h);
    }
    void in(bool word, u16 port);
    void out(bool word, u16 port);
    // A port or the host may have moved the gate of address line 20.
    void refresh_mask() {
        if constexpr (k286) mask_ = address_mask(memory_);  // the 8086's 20 lines are a constant
    }
    // kSynced: FLAGS is whole already (the INT that entered the trap's routine made it so).
    template <bool kSynced>
    [[gnu::always_inline]] inline void host_trap(u16 id);
    // Whether the instruction at this linear address is a host trap when it starts with F1h.
    [[gnu::always_inline]] bool in_trap_window(u32 address) const {
        return address - cpu_.trap_start_ < cpu_.trap_size_;
    }
    // The trap whose F1h has just been fetched: its id, the call, CS:IP as the handler leaves them.
    template <bool kSynced = false>
    [[gnu::always_inline]] void run_host_trap(Hot& h) {
        const u32 at = code_address(h);
        u16 id;
        if (h.ip != 0xFFFF && at != kAddressMask) [[likely]] {  // the id's two bytes in a row
            id = load16(ram_ + at);
            h.ip = static_cast<u16>(h.ip + 2);
        } else {
            id = fetch16(h);
        }
        commit(h);
        host_trap<kSynced>(id);
        reload(h);
    }
    // A host service is entered by INT and left by IRET from the ROM: INT, the trap, then IRET.
    // Where the next instruction is the one that follows in that pattern and nothing needs a look
    // at the boundary before it (what the run loop tests), it runs here at once, exactly as the
    // loop would run it, without the way back through the loop. Not with breakpoints (kChecked),
    // which the loop looks for at each boundary.
    [[gnu::always_inline]] bool next_is(const Hot& h, u8 opcode) const {
        return h.count < cpu_.look_at_ && ram_[code_address(h)] == opcode;
    }
    [[gnu::always_inline]] void start_next(Hot& h) {
        ++h.count;
        ++h.ip;
    }
    [[gnu::always_inline]] void chain_return(Hot& h) {
        if (next_is(h, 0xCF)) {
            start_next(h);
            interrupt_return(h);
        }
    }
    [[gnu::always_inline]] void chain_host_trap(Hot& h) {
        if (next_is(h, 0xF1) && in_trap_window(code_address(h))) {
            start_next(h);
            run_host_trap<true>(h);
            chain_return(h);
        }
    }
    [[gnu::always_inline]] inline bool condition(u8 code) const;

    Cpu& cpu_;
    // The CPU state through cpu_, so that one host register leads to all of it.
    [[gnu::always_inline]] CpuState& s() const { return cpu_.state_; }
    [[gnu::always_inline]] Registers& r() const { return cpu_.state_.regs; }
    [[gnu::always_inline]] LazyFlags& f() const { return cpu_.state_.status; }
    Memory& memory_;
    // memory_'s bytes: read directly, and written directly where direct_ says a store is all
    // (elsewhere through memory_, for the ROM, the write watch and the listeners).
    const Memory::Direct direct_;
    u8* const ram_;
    std::uint64_t end_ = 0;  // the instruction count at which the budget is used up

    // The prefixes of the instruction being decoded, while prefixed_instruction() runs it (none
    // otherwise), and where it starts (set where something needs it: a prefix, a refusal).
    u16 start_ip_ = 0;  // IP of its first byte, prefixes included
    // The 80286's: IP and SP where the instruction began, for a fault that undoes it.
    u16 begin_ip_ = 0;
    u16 begin_sp_ = 0;
    u32 mask_;  // the address lines (the 80286's; the 8086 has its 20 as a constant)
    bool has_override_ = false;
    bool lock_ = false;
    Rep rep_ = Rep::None;
    u8 overrun_counted_ = 0;  // repetitions a string instruction's last Overrun counted in CX
    Seg override_ = Seg::DS;
};

}  // namespace pc::cpu
