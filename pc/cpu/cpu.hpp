// An 8086 CPU core: the chip as it executes, instruction by instruction.
//
// The core knows nothing of the PC or DOS. It sees memory (pc::Memory, 1 MiB, wrapping), an I/O
// bus for ports and interrupt acknowledge, an interrupt request line, and a host-trap hook that
// lets ROM code hand work to the host. Time is counted in instructions.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "cpu/flags.hpp"
#include "cpu/model.hpp"

namespace pc {
class Memory;
}

namespace pc::cpu {

// FLAGS bits.
enum Flag : std::uint16_t {
    CF = 1u << 0,
    PF = 1u << 2,
    AF = 1u << 4,
    ZF = 1u << 6,
    SF = 1u << 7,
    TF = 1u << 8,
    IF = 1u << 9,
    DF = 1u << 10,
    OF = 1u << 11,
};

// General registers in the 8086's encoding order, segment registers likewise.
enum class R16 : std::uint8_t { AX, CX, DX, BX, SP, BP, SI, DI };
enum class Seg : std::uint8_t { ES, CS, SS, DS };

struct Registers {
    std::array<std::uint16_t, 8> gpr{};  // AX CX DX BX SP BP SI DI
    std::array<std::uint16_t, 4> sreg{};  // ES CS SS DS
    std::uint16_t ip = 0;
    std::uint16_t flags = 0xF002;  // bits 12-15 and bit 1 always read 1 on the 8086

    template <class A>
    void fields(A& a) {
        a(gpr)(sreg)(ip)(flags);
    }

    std::uint16_t& operator[](R16 r) { return gpr[static_cast<std::size_t>(r)]; }
    std::uint16_t operator[](R16 r) const { return gpr[static_cast<std::size_t>(r)]; }
    std::uint16_t& operator[](Seg s) { return sreg[static_cast<std::size_t>(s)]; }
    std::uint16_t operator[](Seg s) const { return sreg[static_cast<std::size_t>(s)]; }

    std::uint16_t& ax() { return gpr[0]; }
    std::uint16_t& cx() { return gpr[1]; }
    std::uint16_t& dx() { return gpr[2]; }
    std::uint16_t& bx() { return gpr[3]; }
    std::uint16_t& sp() { return gpr[4]; }
    std::uint16_t& bp() { return gpr[5]; }
    std::uint16_t& si() { return gpr[6]; }
    std::uint16_t& di() { return gpr[7]; }
    std::uint16_t& es() { return sreg[0]; }
    std::uint16_t& cs() { return sreg[1]; }
    std::uint16_t& ss() { return sreg[2]; }
    std::uint16_t& ds() { return sreg[3]; }
    std::uint16_t ax() const { return gpr[0]; }
    std::uint16_t cx() const { return gpr[1]; }
    std::uint16_t dx() const { return gpr[2]; }
    std::uint16_t bx() const { return gpr[3]; }
    std::uint16_t sp() const { return gpr[4]; }
    std::uint16_t bp() const { return gpr[5]; }
    std::uint16_t si() const { return gpr[6]; }
    std::uint16_t di() const { return gpr[7]; }
    std::uint16_t es() const { return sreg[0]; }
    std::uint16_t cs() const { return sreg[1]; }
    std::uint16_t ss() const { return sreg[2]; }
    std::uint16_t ds() const { return sreg[3]; }

    std::uint8_t al() const { return static_cast<std::uint8_t>(gpr[0]); }
    std::uint8_t ah() const { return static_cast<std::uint8_t>(gpr[0] >> 8); }
    std::uint8_t cl() const { return static_cast<std::uint8_t>(gpr[1]); }
    std::uint8_t ch() const { return static_cast<std::uint8_t>(gpr[1] >> 8); }
    std::uint8_t dl() const { return static_cast<std::uint8_t>(gpr[2]); }
    std::uint8_t dh() const { return static_cast<std::uint8_t>(gpr[2] >> 8); }
    std::uint8_t bl() const { return static_cast<std::uint8_t>(gpr[3]); }
    std::uint8_t bh() const { return static_cast<std::uint8_t>(gpr[3] >> 8); }
    void set_al(std::uint8_t v) { gpr[0] = static_cast<std::uint16_t>((gpr[0] & 0xFF00) | v); }
    void set_ah(std::uint8_t v) { gpr[0] = static_cast<std::uint16_t>((gpr[0] & 0x00FF) | (v << 8)); }
    void set_cl(std::uint8_t v) { gpr[1] = static_cast<std::uint16_t>((gpr[1] & 0xFF00) | v); }
    void set_ch(std::uint8_t v) { gpr[1] = static_cast<std::uint16_t>((gpr[1] & 0x00FF) | (v << 8)); }
    void set_dl(std::uint8_t v) { gpr[2] = static_cast<std::uint16_t>((gpr[2] & 0xFF00) | v); }
    void set_dh(std::uint8_t v) { gpr[2] = static_cast<std::uint16_t>((gpr[2] & 0x00FF) | (v << 8)); }
    void set_bl(std::uint8_t v) { gpr[3] = static_cast<std::uint16_t>((gpr[3] & 0xFF00) | v); }
    void set_bh(std::uint8_t v) { gpr[3] = static_cast<std::uint16_t>((gpr[3] & 0x00FF) | (v << 8)); }

    bool operator==(const Registers&) const = default;

    bool flag(Flag f) const { return (flags & f) != 0; }
    void set_flag(Flag f, bool on) { flags = static_cast<std::uint16_t>(on ? (flags | f) : (flags & ~f)); }
};

// Ports and interrupt acknowledge, as the chip's bus cycles see them.
class IoBus {
public:
    virtual ~IoBus() = default;
    virtual std::uint8_t in8(std::uint16_t port) = 0;
    virtual void out8(std::uint16_t port, std::uint8_t value) = 0;
    // Word I/O is two byte cycles, low port first, as on an 8088 bus.
    virtual std::uint16_t in16(std::uint16_t port) {
        const std::uint8_t lo = in8(port);
        return static_cast<std::uint16_t>(lo | (in8(static_cast<std::uint16_t>(port + 1)) << 8));
    }
    virtual void out16(std::uint16_t port, std::uint16_t value) {
        out8(port, static_cast<std::uint8_t>(value));
        out8(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
    }
    // INTA cycle: the interrupt controller hands over the vector number of the request it accepts.
    virtual std::uint8_t acknowledge_interrupt() = 0;
};

class Cpu;

// Host services behind the ROM. Inside the trap window, the byte sequence F1h lo hi is a host
// trap with the 16-bit id hi:lo instead of the LOCK-alias prefix it is elsewhere.
class HostTrap {
public:
    virtual ~HostTrap() = default;
    // Called with IP already past the three trap bytes. The handler may change any register,
    // CS:IP included, and memory. It may call cpu.request_stop() to make run() return after it.
    virtual void host_trap(Cpu& cpu, std::uint16_t id) = 0;
};

enum class StopReason {
    Budget,  // the instruction budget given to run() is used up
    Requested,  // request_stop() was called (from a trap, a port, or a device)
    Breakpoint,  // CS:IP reached an address given to add_breakpoint(), before executing it
    Halted,  // HLT executed; the CPU waits for an interrupt (run() again once one is pending)
    Fault,  // strict mode met an opcode outside the documented set, or the core cannot go on
    Interrupt,  // a vector given to watch_interrupt() was entered; CS:IP is its handler's first instruction
};

struct Fault {
    std::uint16_t cs = 0;
    std::uint16_t ip = 0;
    std::vector<std::uint8_t> bytes;  // the instruction bytes as fetched (up to 6)
    std::string message;  // one line, names CS:IP and the bytes

    template <class A>
    void fields(A& a) {
        a(cs)(ip)(bytes)(message);
    }
};

// Everything the core needs to go on exactly where it is: the registers, the status flags as
// the last instruction left them, what is due at the next instruction boundary, a REP string
// instruction paused by the budget, and the latches. A plain value: copy it out to snapshot the
// CPU and back to restore it (Cpu::save, Cpu::restore).
struct CpuState {
    // What happens at the next instruction boundary (bits of `boundary`).
    enum Boundary : std::uint8_t {
        kTrapPending = 1u << 0,  // the last instruction started with TF set: take INT 1
        kIrqShadow = 1u << 1,  // the last instruction was STI or loaded a segment register
        kTrapShadow = 1u << 2,  // the last instruction loaded a segment register
        kHalted = 1u << 3,  // HLT: wait for an interrupt
    };
    // A REP string instruction paused between two repetitions (by the budget, a stop request, or
    // an interrupt or the single-step trap due there): CS:IP point at its first prefix, so the
    // next run() resumes it exactly. An interrupt or the trap taken there saves the IP of the
    // prefix just before the string opcode instead, as the 8086 does.
    struct RepPause {
        bool active = false;
        std::uint16_t cs = 0;
        std::uint16_t ip = 0;
        std::uint16_t interrupt_ip = 0;
        bool operator==(const RepPause&) const = default;

        template <class A>
        void fields(A& a) {
            a(active);
            if (active) a(cs)(ip)(interrupt_ip);  // the rest means nothing once the string instruction went on
        }
    };
    static constexpr std::uint32_t kNoAddress = 0xFFFFFFFFu;
    // The 80286's descriptor-table registers, as LGDT/LIDT load them and SGDT/SIDT store them.
    struct TableRegister {
        std::uint32_t base = 0;  // 24 bits
        std::uint16_t limit = 0;
        bool operator==(const TableRegister&) const = default;
        template <class A>
        void fields(A& a) {
            a(base)(limit);
        }
    };
    static constexpr std::uint16_t kProtectionEnable = 1u << 0;  // MSW bits
    static constexpr std::uint16_t kTaskSwitched = 1u << 3;

    // Outside run() and during host calls, regs.flags is the whole truth and `status` agrees with it.
    Registers regs;
    LazyFlags status;
    std::uint64_t instructions = 0;  // executed since construction (or since set_instruction_counter)
    bool irq = false;  // the level of the INTR line
    std::uint8_t boundary = 0;
    RepPause rep_pause;
    // The last effective address computed. Register forms of LEA, LES, LDS and far CALL/JMP, which
    // compute none, use it, as the chip uses whatever its address register holds.
    std::uint16_t ea_latch = 0;
    // After a Breakpoint stop, the next run() executes the instruction there instead of stopping again.
    std::uint32_t breakpoint_resume = kNoAddress;
    // The 80286's machine status word and table registers, as at its reset (the 8086 has none).
    std::uint16_t msw = 0xFFF0;
    TableRegister gdtr{0, 0xFFFF};
    TableRegister idtr{0, 0x03FF};

    bool operator==(const CpuState&) const = default;

    // For saved states: every member, the status flags as the whole FLAGS word they amount to
    // (outside run() the two agree).
    template <class A>
    void fields(A& a) {
        a(regs)(instructions)(irq)(boundary)(rep_pause)(ea_latch)(breakpoint_resume)(msw)(gdtr)(idtr);
        if (a.reading()) status.set_word(regs.flags);
    }
};

class Cpu {
public:
    Cpu(Memory& memory, IoBus& io);
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;
    ~Cpu();

    Registers& regs() { return state_.regs; }
    const Registers& regs() const { return state_.regs; }

    // The whole run state, to snapshot the CPU and to put it back, between runs. Configuration (strict mode, host traps, breakpoints) is not part of it.
    const CpuState& save() const { return state_; }
    void restore(const CpuState& state) { state_ = state; }

    // Puts the CPU in its reset state (CS:IP = FFFF:0000, flags 0xF002, no pending interrupt).
    void reset();

    // Strict mode: stop with StopReason::Fault, before executing it, on any instruction form the
    // opcode table (opcodes.hpp) refuses for this chip: one this chip and a later one run
    // differently, or one this chip does not have.
    void set_strict(bool strict) { strict_ = strict; }
    bool strict() const { return strict_; }

    // The chip this core is (the 8086 unless told otherwise). Chosen before a run, not during one.
    // Throws std::invalid_argument for an 80286 in a build without it (kHas80286).
    void set_model(Model model) {
        if (model == Model::I80286 && !kHas80286) throw std::invalid_argument("this build's core is an 8086 alone");
        model_ = model;
    }
    Model model() const { return model_; }

    // Host traps are honoured for instructions whose first byte lies in [start, end) (linear).
    void set_host_trap(HostTrap* handler, std::uint32_t window_start, std::uint32_t window_end);

    // Level of the INTR line. Taken at an instruction boundary, or between two repetitions of a
    // REP string instruction, when IF is set and no interrupt shadow is in force; the vector comes
    // from IoBus::acknowledge_interrupt().
    void set_interrupt_request(bool asserted) {
        state_.irq = asserted;
        if (asserted) look_now();
    }
    bool interrupt_request() const { return state_.irq; }

    // Runs at most max_instructions instructions (each repetition of a REP string instruction
    // counts as one) and tells why it stopped.
    StopReason run(std::uint64_t max_instructions);
    StopReason step() { return run(1); }

    // From inside a host trap, a port access or a device: run() returns after the current
    // instruction, or after the current repetition of a REP string instruction (paused there as
    // when the budget runs out).
    void request_stop() {
        stop_requested_ = true;
        look_now();
    }

    // Total instructions executed since construction (or since reset_counter()).
    std::uint64_t instructions() const { return state_.instructions; }
    void set_instruction_counter(std::uint64_t value) { state_.instructions = value; }

    // Breakpoints are counted: each add needs its own remove, so that a scenario and a debugger
    // can stop at the same address without taking each other's breakpoint away.
    void add_breakpoint(std::uint32_t linear_address);
    void remove_breakpoint(std::uint32_t linear_address);
    void clear_breakpoints();

    // run() stops with StopReason::Interrupt right after entering a watched vector (by INT, a
    // hardware request, an exception or the single-step trap), before its handler's first
    // instruction. last_interrupt() is the vector entered last, watched or not.
    void watch_interrupt(std::uint8_t vector, bool on) { watched_vectors_[vector] = on; }
    std::uint8_t last_interrupt() const { return last_interrupt_; }

    // Does at this instruction boundary what the next run() would do before its first
    // instruction, and no more: takes a hardware interrupt or single-step trap that is due, then
    // looks for a breakpoint at CS:IP. Returns Interrupt when it entered a watched vector,
    // Breakpoint when it found one (call it again after either), Budget when the boundary is
    // settled: CS:IP is then the instruction that really executes next, and the next run()
    // starts with it. A debugger shows a stopped machine this way; it changes nothing that an
    // uninterrupted run would not have done at the same count.
    StopReason settle();
    // HLT executed and no interrupt has ended the wait yet.
    bool halted() const { return (state_.boundary & CpuState::kHalted) != 0; }

    const Fault& fault() const { return fault_; }

    Memory& memory() { return memory_; }
    const Memory& memory() const { return memory_; }

    // Pushes FLAGS, CS, IP and enters interrupt `vector` through the vector table, as INT does.
    void interrupt(std::uint8_t vector);

private:
    Memory& memory_;
    IoBus& io_;
    CpuState state_;
    bool strict_ = false;
    Model model_ = Model::I8086;
    bool stop_requested_ = false;
    StopReason internal_stop_ = StopReason::Requested;  // why stop_requested_ was raised by the core
    // The run loop's one test per instruction: at this instruction count it looks at everything
    // that may need doing between two instructions (the budget, a stop request, an interrupt, the
    // single-step trap, a shadow, HLT). Whatever may create such work lowers it to 0.
    std::uint64_t look_at_ = 0;
    void look_now() { look_at_ = 0; }
    HostTrap* trap_ = nullptr;
    std::uint32_t trap_start_ = 0;
    std::uint32_t trap_size_ = 0;  // 0 without a handler
    std::vector<std::uint32_t> breakpoints_;
    Fault fault_;
    std::array<bool, 256> watched_vectors_{};
    std::uint8_t last_interrupt_ = 0;
    bool interrupt_stop_ = false;  // a watched vector was entered at this instruction boundary

    // Decoder and executor; see interpreter.hpp. It lives only for the duration of run(). R: a
    // debugger watches reads (Memory::reads_watched), so that reads are noted; only then.
    template <Model M, bool R>
    class Interpreter;
    template <class F>
    auto with_interpreter(F&& f);

    bool paused_in_rep() const;
    bool breakpoint_at(std::uint32_t linear_address) const;
    bool refused_at_ip();
    void record_fault(unsigned length, const std::string& head, const std::string& tail);
};

}  // namespace pc::cpu
