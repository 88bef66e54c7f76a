// CPU core throughput: a register/memory arithmetic loop and a loop that calls a host-serviced
// interrupt every ten instructions, run on our core and, for comparison, on libx86emu in the
// same run. Each figure is the median of several measurements, ours and libx86emu's taken in
// turn so that other load on the machine falls on both alike; the goals are checked on the
// absolute figures and on the ratio to libx86emu.
//
// Usage: cpu_bench [seconds per measurement, default 1] [measurements, default 5]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cpu/cpu.hpp"
#include "memory/memory.hpp"

#ifdef HAVE_X86EMU
#include <x86emu.h>
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kCodeSegment = 0x1000;
constexpr std::uint16_t kDataSegment = 0x2000;
constexpr std::uint16_t kStackSegment = 0x3000;
constexpr std::uint16_t kRomSegment = 0xF000;
constexpr std::uint16_t kServiceStub = 0x1000;  // offset of the INT 16h handler in the ROM segment
constexpr std::uint8_t kServiceVector = 0x16;

// loop: add ax,bx / xor dx,ax / inc si / add [bx+di],ax / dec bp / add ax,3 / dec cx / jnz loop
//       jmp loop
const Bytes kArithmeticLoop = {0x01, 0xD8, 0x31, 0xC2, 0x46, 0x01, 0x01, 0x4D,
                               0x83, 0xC0, 0x03, 0x49, 0x75, 0xF2, 0xEB, 0xF0};

// loop: add ax,bx / xor dx,ax / inc si / add [bx+di],ax / dec bp / add ax,3 / mov cx,dx
//       int 16h / jmp loop
const Bytes kServiceLoop = {0x01, 0xD8, 0x31, 0xC2, 0x46, 0x01,           0x01, 0x4D, 0x83,
                            0xC0, 0x03, 0x89, 0xD1, 0xCD, kServiceVector, 0xEB, 0xEF};
// The ROM's INT 16h: a host trap, then IRET.
const Bytes kServiceStubCode = {0xF1, 0x16, 0x00, 0xCF};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Result {
    double instructions_per_second = 0;
    double services_per_second = 0;
};

// Registers after a fixed number of instructions, to check that both engines ran the same loop.
struct Fingerprint {
    std::uint16_t ax, cx, dx, si, bp;
    bool operator==(const Fingerprint&) const = default;
};
constexpr std::uint64_t kCheckInstructions = 1'000'000;

// --- Our core ---

class NullBus : public pc::cpu::IoBus {
public:
    std::uint8_t in8(std::uint16_t) override { return 0xFF; }
    void out8(std::uint16_t, std::uint8_t) override {}
    std::uint8_t acknowledge_interrupt() override { return 8; }
};

class CountingService : public pc::cpu::HostTrap {
public:
    void host_trap(pc::cpu::Cpu& cpu, std::uint16_t) override {
        ++calls;
        cpu.regs().set_al(0);  // the trivial work of a keyboard-status poll
    }
    std::uint64_t calls = 0;
};

struct OurMachine {
    pc::Memory memory;
    NullBus bus;
    CountingService service;
    pc::cpu::Cpu cpu{memory, bus};
};

void load_ours(OurMachine& m, const Bytes& code) {
    pc::Memory& memory = m.memory;
    pc::cpu::Cpu& cpu = m.cpu;
    memory.load(pc::linear(kCodeSegment, 0), code);
    memory.load(pc::linear(kRomSegment, kServiceStub), kServiceStubCode);
    memory.poke16(kServiceVector * 4, kServiceStub);
    memory.poke16(kServiceVector * 4 + 2, kRomSegment);
    memory.protect_from(pc::linear(kRomSegment, 0));
    const std::uint32_t stub = pc::linear(kRomSegment, kServiceStub);
    cpu.set_host_trap(&m.service, stub, stub + 0x10);
    auto& r = cpu.regs();
    r.cs() = kCodeSegment;
    r.ip = 0;
    r.ds() = r.es() = kDataSegment;
    r.ss() = kStackSegment;
    r.sp() = 0xFFFE;
    r.bx() = 0x1234;
}

Result run_ours(const Bytes& code, double seconds) {
    OurMachine m;
    load_ours(m, code);
    const auto start = Clock::now();
    double elapsed = 0;
    while ((elapsed = seconds_since(start)) < seconds) m.cpu.run(10'000'000);
    return {static_cast<double>(m.cpu.instructions()) / elapsed, static_cast<double>(m.service.calls) / elapsed};
}

[[maybe_unused]] Fingerprint fingerprint_ours(const Bytes& code) {
    OurMachine m;
    load_ours(m, code);
    m.cpu.run(kCheckInstructions);
    const auto& r = m.cpu.regs();
    return {r.ax(), r.cx(), r.dx(), r.si(), r.bp()};
}

// --- libx86emu ---

#ifdef HAVE_X86EMU
int x86emu_service(x86emu_t* emu, u8 number, unsigned) {
    if (number != kServiceVector) return 0;  // let the emulator run the guest's vector
    ++*static_cast<std::uint64_t*>(emu->_private);
    emu->x86.R_AL = 0;
    return 1;  // serviced by the host, as our trap + IRET
}

x86emu_t* load_x86emu(const Bytes& code, std::uint64_t& services) {
    x86emu_t* emu = x86emu_new(X86EMU_PERM_RWX, X86EMU_PERM_RW);
    emu->_private = &services;
    x86emu_set_intr_handler(emu, x86emu_service);
    for (std::size_t i = 0; i < code.size(); ++i) {
        x86emu_write_byte(emu, pc::linear(kCodeSegment, static_cast<std::uint16_t>(i)), code[i]);
    }
    x86emu_set_seg_register(emu, emu->x86.R_CS_SEL, kCodeSegment);
    x86emu_set_seg_register(emu, emu->x86.R_DS_SEL, kDataSegment);
    x86emu_set_seg_register(emu, emu->x86.R_ES_SEL, kDataSegment);
    x86emu_set_seg_register(emu, emu->x86.R_SS_SEL, kStackSegment);
    emu->x86.R_EIP = 0;
    emu->x86.R_ESP = 0xFFFE;
    emu->x86.R_EBX = 0x1234;
    return emu;
}

Result run_x86emu(const Bytes& code, double seconds) {
    std::uint64_t services = 0;
    x86emu_t* emu = load_x86emu(code, services);
    const std::uint64_t first = emu->x86.R_TSC;
    const auto start = Clock::now();
    double elapsed = 0;
    while ((elapsed = seconds_since(start)) < seconds) {
        emu->max_instr = emu->x86.R_TSC + 1'000'000;
        x86emu_run(emu, X86EMU_RUN_MAX_INSTR);
    }
    const Result result{static_cast<double>(emu->x86.R_TSC - first) / elapsed, static_cast<double>(services) / elapsed};
    x86emu_done(emu);
    return result;
}

Fingerprint fingerprint_x86emu(const Bytes& code) {
    std::uint64_t services = 0;
    x86emu_t* emu = load_x86emu(code, services);
    emu->max_instr = emu->x86.R_TSC + kCheckInstructions;
    x86emu_run(emu, X86EMU_RUN_MAX_INSTR);
    const Fingerprint f{emu->x86.R_AX, emu->x86.R_CX, emu->x86.R_DX, emu->x86.R_SI, emu->x86.R_BP};
    x86emu_done(emu);
    return f;
}
#endif

// The median of `runs` measurements of each engine on `code`, taken in turn.
struct Pair {
    Result ours;
    Result peer;
};

Result median(std::vector<Result> results) {
    const auto middle = [&](auto field) {
        std::vector<double> v;
        for (const Result& r : results) v.push_back(r.*field);
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    return {middle(&Result::instructions_per_second), middle(&Result::services_per_second)};
}

Pair measure(const Bytes& code, double seconds, int runs) {
    std::vector<Result> ours, peer;
    for (int i = 0; i < runs; ++i) {
        ours.push_back(run_ours(code, seconds));
#ifdef HAVE_X86EMU
        peer.push_back(run_x86emu(code, seconds));
#endif
    }
    return {median(ours), peer.empty() ? Result{} : median(peer)};
}

// The goals: a tight loop of at least 800 MIPS and twenty times libx86emu's, and at least 50 M
// host-serviced interrupts a second.
constexpr double kMips = 800e6, kRatio = 20, kServices = 50e6;

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    const Pair arithmetic = measure(kArithmeticLoop, seconds, runs);
    const Pair service = measure(kServiceLoop, seconds, runs);
    std::printf("medians of %d measurements of %.1f s each\n", runs, seconds);
    std::printf("ours:      arithmetic loop %8.1f MIPS   service loop %6.2f M interrupts/s (%.1f MIPS)\n",
                arithmetic.ours.instructions_per_second / 1e6, service.ours.services_per_second / 1e6,
                service.ours.instructions_per_second / 1e6);
    bool goals = arithmetic.ours.instructions_per_second >= kMips && service.ours.services_per_second >= kServices;
#ifdef HAVE_X86EMU
    const bool agree = fingerprint_ours(kArithmeticLoop) == fingerprint_x86emu(kArithmeticLoop);
    std::printf("after %llu instructions of the arithmetic loop the engines %s\n",
                static_cast<unsigned long long>(kCheckInstructions), agree ? "agree" : "DISAGREE");
    std::printf("libx86emu: arithmetic loop %8.1f MIPS   service loop %6.2f M interrupts/s (%.1f MIPS)\n",
                arithmetic.peer.instructions_per_second / 1e6, service.peer.services_per_second / 1e6,
                service.peer.instructions_per_second / 1e6);
    const double ratio = arithmetic.ours.instructions_per_second / arithmetic.peer.instructions_per_second;
    std::printf("ratio ours/libx86emu: arithmetic %.2fx, interrupts %.2fx\n", ratio,
                service.ours.services_per_second / service.peer.services_per_second);
    goals = goals && agree && ratio >= kRatio;
    std::printf("goals (%.0f MIPS and %.0fx libx86emu on the arithmetic loop, %.0f M interrupts/s): %s\n", kMips / 1e6,
                kRatio, kServices / 1e6, goals ? "met" : "NOT met");
#else
    std::printf("libx86emu: not found at configure time; no comparison (bench/cpu.sh installs it)\n");
    std::printf("goals (%.0f MIPS, %.0f M interrupts/s; the ratio to libx86emu unchecked): %s\n", kMips / 1e6,
                kServices / 1e6, goals ? "met" : "NOT met");
#endif
    return 0;
}
