// Behaviour the single-instruction hardware tests cannot show: interrupt timing, single-step,
// HLT, strict mode, host traps, breakpoints and budget stops.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "cpu/alu.hpp"
#include "cpu/cpu.hpp"
#include "memory/memory.hpp"

namespace {

using namespace pc::cpu;
using Bytes = std::vector<std::uint8_t>;

class Bus : public IoBus {
public:
    std::uint8_t in8(std::uint16_t) override { return 0xFF; }
    void out8(std::uint16_t port, std::uint8_t value) override {
        if (port == kRaiseIrq) cpu->set_interrupt_request(value != 0);
    }
    // Like an interrupt controller with a single request: the acknowledge takes it off the line.
    std::uint8_t acknowledge_interrupt() override {
        ++acknowledged;
        cpu->set_interrupt_request(false);
        return vector;
    }
    static constexpr std::uint16_t kRaiseIrq = 0x20;  // OUT to it sets the INTR line, for tests
    Cpu* cpu = nullptr;
    std::uint8_t vector = 0x08;
    int acknowledged = 0;
};

// Code at 1000:0100, stack at 2000:1000, data at 4000:0000. Vector v points at 3000:v, which holds
// a HLT, so a run that takes interrupt v stops Halted at 3000:v+1 with the frame on the stack.
constexpr std::uint16_t kCode = 0x1000, kStart = 0x0100, kStack = 0x2000, kHandlers = 0x3000, kData = 0x4000;

template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// Failure messages name a case instead of dumping its bytes.
template <class Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class CpuTest : public ::testing::Test {
protected:
    CpuTest() {
        bus.cpu = &cpu;
        restart();
        for (unsigned v = 0; v < 256; ++v) {
            memory.poke16(v * 4, static_cast<std::uint16_t>(v));
            memory.poke16(v * 4 + 2, kHandlers);
            memory.poke8(pc::linear(kHandlers, static_cast<std::uint16_t>(v)), 0xF4);
        }
    }

    // The CPU as after a reset, with the registers this fixture starts with.
    void restart() {
        cpu.reset();
        Registers& r = cpu.regs();
        r.cs() = kCode;
        r.ip = kStart;
        r.ss() = kStack;
        r.sp() = 0x1000;
        r.ds() = r.es() = kData;
    }
    void program(const Bytes& bytes, std::uint16_t at = kStart) { memory.load(pc::linear(kCode, at), bytes); }
    Registers& r() { return cpu.regs(); }
    // The interrupt frame: 0 = saved IP, 1 = saved CS, 2 = saved FLAGS.
    std::uint16_t frame(int word) { return memory.read16(r().ss(), static_cast<std::uint16_t>(r().sp() + 2 * word)); }
    bool halted_in_handler(std::uint8_t vector) { return r().cs() == kHandlers && r().ip == vector + 1; }

    pc::Memory memory;
    Bus bus;
    Cpu cpu{memory, bus};
};

// --- Hardware interrupt requests ---

TEST_F(CpuTest, RequestIsTakenAtABoundaryOnlyWithIfSet) {
    program({0x90, 0x90, 0xFB, 0x90, 0x90});  // NOP NOP STI NOP NOP
    cpu.set_interrupt_request(true);
    EXPECT_EQ(cpu.run(2), StopReason::Budget);  // IF=0: ignored
    EXPECT_EQ(bus.acknowledged, 0);
    EXPECT_EQ(cpu.run(100), StopReason::Halted);
    EXPECT_TRUE(halted_in_handler(0x08));
    EXPECT_EQ(bus.acknowledged, 1);
    EXPECT_EQ(frame(0), kStart + 4);  // STI holds it off until the NOP after it has run
    EXPECT_EQ(frame(1), kCode);
    EXPECT_TRUE(frame(2) & IF);
    EXPECT_FALSE(r().flags & (IF | TF));
}

// A segment register load holds off a request for one instruction; prefixes belong to their instruction.
struct ShadowCase {
    const char* name;
    Bytes code;
    std::uint16_t saved_ip;  // where the request is finally taken
};

class ShadowTest : public CpuTest, public ::testing::WithParamInterface<ShadowCase> {};

TEST_P(ShadowTest, RequestWaitsForTheNextBoundary) {
    const ShadowCase& c = GetParam();
    program(c.code);
    r().flags |= IF;
    ASSERT_EQ(cpu.step(), StopReason::Budget);  // the first instruction runs before the request comes
    cpu.set_interrupt_request(true);
    EXPECT_EQ(cpu.run(100), StopReason::Halted);
    EXPECT_TRUE(halted_in_handler(0x08));
    EXPECT_EQ(frame(0), c.saved_ip);
}

INSTANTIATE_TEST_SUITE_P(
    Cpu, ShadowTest,
    ::testing::Values(ShadowCase{"MovSs", {0x8E, 0xD0, 0x90, 0x90}, kStart + 3},  // MOV SS,AX: NOP runs first
                      ShadowCase{"PopSs", {0x17, 0x90, 0x90}, kStart + 2},
                      ShadowCase{"MovEs", {0x8E, 0xC0, 0x90, 0x90}, kStart + 3},
                      ShadowCase{"PopDs", {0x1F, 0x90, 0x90}, kStart + 2},
                      ShadowCase{"Nop", {0x90, 0x90}, kStart + 1},  // no shadow
                      ShadowCase{"Prefixed", {0x90, 0x26, 0x2E, 0x90}, kStart + 1}),  // taken before the prefixes
    case_name<ShadowCase>);

TEST_F(CpuTest, RequestRaisedDuringAnInstructionIsTakenAfterIt) {
    program({0x2E, 0xE6, Bus::kRaiseIrq, 0x90});  // CS: OUT 20h,AL (AL=1 raises INTR)
    r().ax() = 1;
    r().flags |= IF;
    EXPECT_EQ(cpu.run(100), StopReason::Halted);
    EXPECT_EQ(frame(0), kStart + 3);
}

// Between repetitions of a REP string instruction. A budget stop resumes exactly; a hardware
// interrupt there returns to the prefix just before the opcode, so earlier prefixes are lost.
struct RepInterruptCase {
    const char* name;
    Bytes code;
    std::uint16_t saved_ip;
};

class RepInterruptTest : public CpuTest, public ::testing::WithParamInterface<RepInterruptCase> {};

TEST_P(RepInterruptTest, SavesTheIpOfTheLastPrefix) {
    const RepInterruptCase& c = GetParam();
    program(c.code);
    r().cx() = 10;
    r().flags |= IF;
    EXPECT_EQ(cpu.run(3), StopReason::Budget);
    EXPECT_EQ(r().ip, kStart);  // paused on the first prefix
    cpu.set_interrupt_request(true);
    EXPECT_EQ(cpu.run(100), StopReason::Halted);
    EXPECT_TRUE(halted_in_handler(0x08));
    EXPECT_EQ(r().cx(), 7);
    EXPECT_EQ(frame(0), c.saved_ip);
}

INSTANTIATE_TEST_SUITE_P(
    Cpu, RepInterruptTest,
    ::testing::Values(RepInterruptCase{"Rep", {0xF3, 0xA4}, kStart},  // REP MOVSB
                      RepInterruptCase{"SegmentThenRep", {0x26, 0xF3, 0xA4}, kStart + 1},  // ES: lost
                      RepInterruptCase{"RepThenSegment", {0xF3, 0x26, 0xA4}, kStart + 1},  // REP lost
                      RepInterruptCase{"LockSegmentRep", {0xF0, 0x2E, 0xF3, 0xAA}, kStart + 2}),  // STOSB
    case_name<RepInterruptCase>);

// Between repetitions the chip looks for interrupts as it does between instructions: a request
// that comes up during a repetition (raised by a device that the instruction's own write reaches,
// or let through by STI one instruction after a port write raised it) is taken right after that
// repetition, with the IP of the last prefix saved. The handler's IRET resumes from there, so an
// earlier prefix is lost for the rest of the count, as on the chip. A stop request from a device
// pauses the instruction exactly as the budget does: nothing is lost.
class Device : public pc::WriteListener {
public:
    void written(std::uint32_t address, std::uint32_t) override {
        if (address != trigger || !cpu) return;
        if (stop)
            cpu->request_stop();
        else
            cpu->set_interrupt_request(true);
    }
    Cpu* cpu = nullptr;
    std::uint32_t trigger = 0;
    bool stop = false;
};

struct RepRequestCase {
    const char* name;
    Bytes code;  // followed by HLT
    unsigned trigger;  // the device acts on the write of this repetition (0: a port write and STI instead)
    bool stop;  // the device requests a stop instead of raising the line
    std::uint16_t paused_ip;  // where the interrupt's frame (or, after a stop, CS:IP) points, from the case's code
    std::uint16_t cx_paused;  // CX there
    std::uint16_t cx_at_end;  // CX at the HLT after it
    const char* destination;  // ES:0300 at the end: C from CS:0200, D from DS:0200, W the word in AX, . unwritten
};

class RepRequestTest : public CpuTest, public ::testing::WithParamInterface<RepRequestCase> {};

TEST_P(RepRequestTest, IsTakenAfterTheRepetitionInProgress) {
    const RepRequestCase& c = GetParam();
    const bool by_port = c.trigger == 0;
    // By port: MOV SI,0300h (compare zeros with zeros), OUT 20h,AL, STI, then the case's code.
    Bytes code = by_port ? Bytes{0xBE, 0x00, 0x03, 0xE6, 0x20, 0xFB} : Bytes{};
    code.insert(code.end(), c.code.begin(), c.code.end());
    code.push_back(0xF4);
    program(code);
    memory.poke8(pc::linear(kHandlers, 0x08), 0xCF);  // the handler returns at once
    cpu.watch_interrupt(0x08, true);
    for (std::uint16_t i = 0; i < 10; ++i) {
        memory.poke8(pc::linear(kCode, static_cast<std::uint16_t>(0x200 + i)), static_cast<std::uint8_t>(0xC0 + i));
        memory.poke8(pc::linear(kData, static_cast<std::uint16_t>(0x200 + i)), static_cast<std::uint8_t>(0xD0 + i));
    }
    const bool words = (c.code.back() & 1) != 0;
    Device device;
    device.cpu = &cpu;
    device.stop = c.stop;
    device.trigger = pc::linear(kData, static_cast<std::uint16_t>(0x300 + (c.trigger - 1) * (words ? 2 : 1)));
    if (!by_port) {
        memory.add_write_listener(pc::linear(kData, 0x300), 0x100, device);
        r().flags |= IF;
    }
    r().ax() = by_port ? 1 : 0x5857;  // the value OUT raises the line with, or the word stored
    r().si() = 0x200;
    r().di() = 0x300;
    r().cx() = 10;

    const std::uint16_t start = by_port ? kStart + 6 : kStart;  // the case's code
    const std::uint64_t repetitions = 10 - c.cx_paused;
    if (c.stop) {
        EXPECT_EQ(cpu.run(1000), StopReason::Requested);
        EXPECT_EQ(r().ip, start + c.paused_ip);
    } else {
        EXPECT_EQ(cpu.run(1000), StopReason::Interrupt);
        EXPECT_EQ(r().cs(), kHandlers);
        EXPECT_EQ(frame(0), start + c.paused_ip);
        EXPECT_EQ(frame(1), kCode);
    }
    EXPECT_EQ(r().cx(), c.cx_paused);
    EXPECT_EQ(cpu.instructions(), (by_port ? 3 : 0) + repetitions);

    EXPECT_EQ(cpu.run(1000), StopReason::Halted);
    EXPECT_EQ(r().cs(), kCode);
    EXPECT_EQ(r().ip, kStart + code.size());
    EXPECT_EQ(r().cx(), c.cx_at_end);
    std::string written;
    for (std::uint16_t i = 0; i < 10; ++i) {
        const std::uint8_t b = memory.read8(kData, static_cast<std::uint16_t>(0x300 + i));
        written += b == 0                   ? '.'
                   : (b & 0xF0) == 0xC0     ? 'C'
                   : (b & 0xF0) == 0xD0     ? 'D'
                   : b == 0x57 || b == 0x58 ? 'W'
                                            : '?';
    }
    EXPECT_EQ(written, c.destination);
    if (!by_port) memory.remove_write_listener(device);
}

INSTANTIATE_TEST_SUITE_P(
    Cpu, RepRequestTest,
    ::testing::Values(RepRequestCase{"RepMovsb", {0xF3, 0xA4}, 4, false, 0, 6, 0, "DDDDDDDDDD"},
                      // CS: is lost with the return to REP: the rest comes from DS.
                      RepRequestCase{"SegmentRepMovsb", {0x2E, 0xF3, 0xA4}, 4, false, 1, 6, 0, "CCCCDDDDDD"},
                      // REP is lost with the return to CS:: one more byte, and the count stays.
                      RepRequestCase{"RepSegmentMovsb", {0xF3, 0x2E, 0xA4}, 4, false, 1, 6, 6, "CCCCC....."},
                      RepRequestCase{"LockSegmentRepStosw", {0xF0, 0x2E, 0xF3, 0xAB}, 3, false, 2, 7, 0, "WWWWWWWWWW"},
                      // Raised in the last repetition: the instruction is done, and the next IP is saved.
                      RepRequestCase{"RepStoswLastRepetition", {0xF3, 0xAB}, 10, false, 2, 0, 0, "WWWWWWWWWW"},
                      // OUT 20h,AL raises the line with IF clear; STI lets it through after one instruction:
                      // after the first comparison.
                      RepRequestCase{"PortThenRepeCmpsb", {0xF3, 0xA6}, 0, false, 0, 9, 0, ".........."},
                      RepRequestCase{"PortThenSegmentRepeCmpsb", {0x2E, 0xF3, 0xA6}, 0, false, 1, 9, 0, ".........."},
                      // A stop request pauses on the first prefix, as the budget does: the override stays.
                      RepRequestCase{"StopSegmentRepMovsb", {0x2E, 0xF3, 0xA4}, 4, true, 0, 6, 0, "CCCCCCCCCC"},
                      RepRequestCase{
                          "StopLockSegmentRepStosw", {0xF0, 0x2E, 0xF3, 0xAB}, 7, true, 0, 3, 0, "WWWWWWWWWW"}),
    case_name<RepRequestCase>);

// --- Single step ---

TEST_F(CpuTest, TrapFollowsEachInstructionThatStartedWithTf) {
    program({0x40, 0x40});  // INC AX, INC AX
    r().flags |= TF;
    EXPECT_EQ(cpu.run(100), StopReason::Halted);
    EXPECT_TRUE(halted_in_handler(1));
    EXPECT_EQ(frame(0), kStart + 1);
    EXPECT_TRUE(frame(2) & TF);
    EXPECT_FALSE(r().flags & TF);  // the handler itself is not single-stepped
    EXPECT_EQ(r().ax(), 1);
}

struct TrapCase {
    const char* name;
    Bytes code;
    std::uint16_t popped_flags;  // the word POPF finds on the stack
    bool tf_before;
    std::uint16_t saved_ip;
};

class TrapTest : public CpuTest, public ::testing::WithParamInterface<TrapCase> {};

TEST_P(TrapTest, IsTakenWhereTheChipTakesIt) {
    const TrapCase& c = GetParam();
    program(c.code);
    r().sp() = static_cast<std::uint16_t>(r().sp() - 2);
    memory.poke16(pc::linear(r().ss(), r().sp()), c.popped_flags);
    if (c.tf_before) r().flags |= TF;
    EXPECT_EQ(cpu.run(100), StopReason::Halted);
    EXPECT_TRUE(halted_in_handler(1));
    EXPECT_EQ(frame(0), c.saved_ip);
}

INSTANTIATE_TEST_SUITE_P(Cpu, TrapTest,
                         ::testing::Values(
                             // POPF setting TF: the POPF started without it, so the trap follows the next instruction.
                             TrapCase{"PopfSetsTf", {0x9D, 0x90, 0x90}, 0xF102, false, kStart + 2},
                             // POPF clearing TF: it started with TF set, so the trap follows the POPF itself.
                             TrapCase{"PopfClearsTf", {0x9D, 0x90, 0x90}, 0xF002, true, kStart + 1},
                             // MOV SS holds the trap off for one instruction.
                             TrapCase{"MovSs", {0x8E, 0xD0, 0x90, 0x90}, 0, true, kStart + 3}),
                         case_name<TrapCase>);

// Single-stepping a REP string instruction traps after each repetition, returning to the last
// prefix as an interrupt there does; the last repetition ends the instruction and its trap saves
// the next IP. The same whether the run goes in one stretch or one instruction at a time (a
// budget that runs out right after a repetition leaves its trap due).
struct RepTrapCase {
    const char* name;
    Bytes code;
    std::uint16_t saved_ip;  // of the traps between repetitions
};

class RepTrapTest : public CpuTest, public ::testing::WithParamInterface<RepTrapCase> {};

TEST_P(RepTrapTest, FollowsEachRepetition) {
    const RepTrapCase& c = GetParam();
    for (const std::uint64_t slice : {1000u, 1u}) {
        SCOPED_TRACE(slice);
        restart();
        Bytes code = c.code;
        code.push_back(0xF4);
        program(code);
        memory.poke8(pc::linear(kHandlers, 1), 0xCF);  // the trap's handler returns at once
        cpu.watch_interrupt(1, true);
        r().cx() = 5;
        r().di() = 0x300;
        r().flags |= TF;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> traps;  // saved IP and CX at each trap
        StopReason stop;
        while ((stop = cpu.run(slice)) != StopReason::Halted) {
            if (stop != StopReason::Interrupt) continue;
            EXPECT_EQ(frame(1), kCode);
            EXPECT_TRUE(frame(2) & TF);
            traps.emplace_back(frame(0), r().cx());
            ASSERT_LT(traps.size(), 10u);
        }
        const std::vector<std::pair<std::uint16_t, std::uint16_t>> expected = {
            {c.saved_ip, 4},
            {c.saved_ip, 3},
            {c.saved_ip, 2},
            {c.saved_ip, 1},
            {static_cast<std::uint16_t>(kStart + c.code.size()), 0}};
        EXPECT_EQ(traps, expected);
        EXPECT_EQ(r().di(), 0x305);
        cpu.watch_interrupt(1, false);
    }
}

INSTANTIATE_TEST_SUITE_P(Cpu, RepTrapTest,
                         ::testing::Values(RepTrapCase{"RepStosb", {0xF3, 0xAA}, kStart},
                                           RepTrapCase{"SegmentRepMovsb", {0x2E, 0xF3, 0xA4}, kStart + 1},
                                           RepTrapCase{
                                               "RepeScasb", {0xF3, 0xAE}, kStart},  // AL = 0 against zeros: all five
                                           RepTrapCase{"LockSegmentRepeCmpsb", {0xF0, 0x26, 0xF3, 0xA6}, kStart + 2}),
                         case_name<RepTrapCase>);

TEST_F(CpuTest, IntClearsTfAndTheTrapLandsOnTheHandler) {
    program({0xCD, 0x21});  // INT 21h with TF set
    memory.poke8(pc::linear(kHandlers, 0x21), 0x90);
    r().flags |= TF;
    EXPECT_EQ(cpu.run(100), StopReason::Halted);
    EXPECT_TRUE(halted_in_handler(1));
    EXPECT_EQ(frame(0), 0x21);  // INT 1 saved the first instruction of the INT 21h handler
    EXPECT_EQ(frame(1), kHandlers);
    EXPECT_FALSE(frame(2) & TF);  // INT 21h had cleared TF
    EXPECT_EQ(frame(3), kStart + 2);  // below it, the INT 21h frame with TF still set
    EXPECT_TRUE(frame(5) & TF);
}

// --- Software interrupts ---

struct IntCase {
    const char* name;
    Bytes code;
    std::uint16_t flags;
    std::uint8_t vector;
    std::uint16_t saved_ip;
};

class IntTest : public CpuTest, public ::testing::WithParamInterface<IntCase> {};

TEST_P(IntTest, EntersThroughTheVectorTable) {
    const IntCase& c = GetParam();
    program(c.code);
    r().flags = static_cast<std::uint16_t>(r().flags | c.flags | IF);
    EXPECT_EQ(cpu.run(100), StopReason::Halted);
    EXPECT_TRUE(halted_in_handler(c.vector)) << std::hex << r().cs() << ':' << r().ip;
    EXPECT_EQ(frame(0), c.saved_ip);
    EXPECT_EQ(frame(1), kCode);
    EXPECT_EQ(frame(2) & (IF | OF), IF | c.flags);
    EXPECT_EQ(r().flags & IF, 0);
}

INSTANTIATE_TEST_SUITE_P(Cpu, IntTest,
                         ::testing::Values(IntCase{"IntN", {0xCD, 0x21}, 0, 0x21, kStart + 2},
                                           IntCase{"Int3", {0xCC}, 0, 3, kStart + 1},
                                           IntCase{"IntoOverflow", {0xCE}, OF, 4, kStart + 1},
                                           IntCase{"Aam0", {0xD4, 0x00}, 0, 0, kStart + 2},  // divide error: next IP
                                           IntCase{"Div0", {0xF6, 0xF3}, 0, 0, kStart + 2}),  // DIV BL, BL = 0
                         case_name<IntCase>);

TEST_F(CpuTest, IntoWithoutOverflowFallsThrough) {
    program({0xCE, 0xF4});
    EXPECT_EQ(cpu.run(100), StopReason::Halted);
    EXPECT_EQ(r().cs(), kCode);
    EXPECT_EQ(r().ip, kStart + 2);
}

TEST_F(CpuTest, IretRestoresIpCsAndFlagsWithTheFixedBits) {
    program({0xCD, 0x21, 0xF4});
    memory.poke8(pc::linear(kHandlers, 0x21), 0xCF);  // IRET
    r().flags = static_cast<std::uint16_t>(0xF002 | IF | CF | DF);
    EXPECT_EQ(cpu.run(100), StopReason::Halted);
    EXPECT_EQ(r().cs(), kCode);
    EXPECT_EQ(r().ip, kStart + 3);
    EXPECT_EQ(r().sp(), 0x1000);
    EXPECT_EQ(r().flags, 0xF002 | IF | CF | DF);
}

TEST_F(CpuTest, FlagsKeepTheirFixedBits) {
    program({0x9D, 0x9C, 0x58});  // POPF, PUSHF, POP AX
    r().sp() = 0x0FFE;
    memory.poke16(pc::linear(kStack, 0x0FFE), 0x0000);
    cpu.run(3);
    EXPECT_EQ(r().ax(), 0xF002);
    r().ip = kStart;
    r().sp() = 0x0FFE;
    memory.poke16(pc::linear(kStack, 0x0FFE), 0xFFFF & ~TF);
    cpu.run(3);
    EXPECT_EQ(r().ax(), 0xFFD7 & ~TF);
}

// --- HLT ---

TEST_F(CpuTest, HaltWaitsForAnInterrupt) {
    program({0xF4, 0x40});  // HLT, INC AX
    EXPECT_EQ(cpu.run(100), StopReason::Halted);
    EXPECT_EQ(cpu.instructions(), 1u);
    cpu.set_interrupt_request(true);  // IF=0: nothing can wake it, and run() must not spin
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cpu.run(1'000'000'000), StopReason::Halted);
    EXPECT_EQ(cpu.instructions(), 1u);
    r().flags |= IF;
    memory.poke8(pc::linear(kHandlers, 0x08), 0xCF);  // the handler returns at once
    cpu.set_interrupt_request(false);
    EXPECT_EQ(cpu.run(100), StopReason::Halted);  // no request yet
    cpu.set_interrupt_request(true);
    EXPECT_EQ(cpu.run(2), StopReason::Budget);  // IRET, then the INC after the HLT
    EXPECT_EQ(r().ax(), 1);
    EXPECT_EQ(bus.acknowledged, 1);
}

// --- Strict mode ---

struct StrictCase {
    Bytes code;
    const char* message;  // the start of the fault message
};

class StrictTest : public CpuTest, public ::testing::WithParamInterface<StrictCase> {};

// With and without a breakpoint elsewhere (the run loop with per-instruction checks, and the lean one).
TEST_P(StrictTest, StopsBeforeAnInstructionOutsideThe8086Set) {
    const StrictCase& c = GetParam();
    r().cs() = 0x1234;
    r().ip = 0x0010;
    r().bx() = 0x0020;
    memory.load(pc::linear(0x1234, 0x0010), c.code);
    const CpuState before = cpu.save();
    cpu.set_strict(true);
    for (const bool breakpoint : {false, true}) {
        SCOPED_TRACE(breakpoint ? "with a breakpoint" : "lean");
        if (breakpoint) cpu.add_breakpoint(0);
        EXPECT_EQ(cpu.run(10), StopReason::Fault);
        EXPECT_EQ(cpu.fault().message.rfind(c.message, 0), 0u) << cpu.fault().message;
        EXPECT_EQ(cpu.fault().cs, 0x1234);
        EXPECT_EQ(cpu.fault().ip, 0x0010);
        EXPECT_EQ(cpu.fault().bytes,
                  Bytes(c.code.begin(), c.code.begin() + static_cast<long>(cpu.fault().bytes.size())));
        EXPECT_EQ(cpu.save(), before);  // nothing of the instruction has happened, not even its address
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cpu, StrictTest,
    ::testing::Values(StrictCase{{0xC8, 0x10, 0x00, 0x00},
                                 "strict 8086: opcode C8h at 1234:0010 (bytes C8 10 00 00) is not an 8086 instruction"},
                      StrictCase{{0x60}, "strict 8086: opcode 60h at 1234:0010 (bytes 60) "},
                      StrictCase{{0x6A, 0x05}, "strict 8086: opcode 6Ah at 1234:0010 (bytes 6A 05) "},
                      StrictCase{{0x26, 0xC1, 0xE0, 0x04}, "strict 8086: opcode C1h at 1234:0010 (bytes 26 C1 E0 04) "},
                      StrictCase{{0x0F, 0x01}, "strict 8086: opcode 0Fh at 1234:0010 (bytes 0F 01) "},
                      StrictCase{{0xF1, 0x90}, "strict 8086: opcode F1h "},  // outside the trap window
                      StrictCase{{0xFE, 0xD0}, "strict 8086: opcode FEh /2 "},
                      StrictCase{{0xFF, 0xF8}, "strict 8086: opcode FFh /7 "},
                      StrictCase{{0xF3, 0xF7, 0xEB},
                                 "strict 8086: opcode F7h /5 at 1234:0010 (bytes F3 F7 EB) "
                                 "is not an 8086 instruction (REP before IMUL"},  // REP IMUL BX
                      StrictCase{{0x26, 0xF0, 0x8B, 0x07},
                                 "strict 8086: opcode 8Bh at 1234:0010 (bytes 26 F0 8B 07) "
                                 "is not an 8086 instruction (LOCK before"},  // LOCK MOV
                      StrictCase{{0xD0, 0xF0}, "strict 8086: opcode D0h /6 "},
                      StrictCase{{0x8E, 0xC8}, "strict 8086: opcode 8Eh /1 "},  // MOV CS, AX
                      StrictCase{{0x8C, 0xE0}, "strict 8086: opcode 8Ch /4 "},
                      StrictCase{{0xC6, 0x48, 0x01, 0x02}, "strict 8086: opcode C6h /1 "},
                      StrictCase{{0x8D, 0xC0}, "strict 8086: opcode 8Dh /0 "}));  // LEA AX, AX

// Every opcode and ModR/M form that the 8086 and every later chip run alike runs in strict mode:
// the documented ones and the aliases all of them share (82h, SALC, TEST /1). The exceptions are
// listed here independently of the core's own table.
bool documented(std::uint8_t op, std::uint8_t reg) {
    if (op == 0x0F || op == 0xF1 || (op >= 0x60 && op <= 0x6F)) return false;
    if (op == 0xC0 || op == 0xC1 || op == 0xC8 || op == 0xC9) return false;
    if ((op == 0x8C && reg >= 4) || (op == 0x8E && (reg >= 4 || reg == 1))) return false;
    if ((op == 0x8F || op == 0xC6 || op == 0xC7) && reg != 0) return false;
    if ((op == 0xFE && reg >= 2) || (op == 0xFF && reg == 7)) return false;
    if (op >= 0xD0 && op <= 0xD3 && reg == 6) return false;
    return true;
}

// The forms every chip of the family runs alike run in strict mode as the chip runs them, prefixes
// included: 82h as 80h, SALC, TEST /1 with its immediate, LOCK before a read-modify-write of
// memory, REP before MUL and before a string instruction.
TEST_F(CpuTest, StrictModeRunsWhatEveryChipRunsAlike) {
    cpu.set_strict(true);
    program({0x82, 0xC0, 0x05,  // ADD AL, 5 (82h)
             0xF9, 0xD6,  // STC, SALC: AH-less AL = FFh
             0xF6, 0xC8, 0x80,  // TEST AL, 80h (/1): SF set
             0xF0, 0x01, 0x07,  // LOCK ADD [BX], AX
             0xF3, 0xF7, 0xE1,  // REP MUL CX
             0xF3, 0xAA});  // REP STOSB, CX = 0: nothing
    r().ax() = 0x0010;
    r().bx() = 0x0040;
    r().cx() = 1;
    memory.poke16(pc::linear(kData, 0x0040), 0x1000);
    EXPECT_EQ(cpu.run(3), StopReason::Budget) << cpu.fault().message;
    EXPECT_EQ(r().al(), 0xFF);
    EXPECT_EQ(cpu.run(1), StopReason::Budget) << cpu.fault().message;
    EXPECT_TRUE(r().flag(SF));
    r().ax() = 0x0002;
    EXPECT_EQ(cpu.run(3), StopReason::Budget) << cpu.fault().message;
    EXPECT_EQ(memory.peek16(pc::linear(kData, 0x0040)), 0x1002);
    EXPECT_EQ(r().ax(), 0x0002);  // 2 * CX (1)
    EXPECT_EQ(r().ip, kStart + 16);
}

TEST_F(CpuTest, StrictModeRunsEveryDocumentedInstruction) {
    cpu.set_strict(true);
    int faults = 0;
    for (unsigned op = 0; op < 256; ++op) {
        if (op == 0x26 || op == 0x2E || op == 0x36 || op == 0x3E || (op >= 0xF0 && op <= 0xF3)) continue;  // prefixes
        for (std::uint8_t reg = 0; reg < 8; ++reg) {
            cpu.reset();  // out of any HLT
            r().cs() = kCode;
            r().ip = kStart;
            r().sp() = 0x1000;
            r().ss() = kStack;
            // ModR/M [BX] (no displacement), then immediate bytes that are harmless as anything.
            program({static_cast<std::uint8_t>(op), static_cast<std::uint8_t>(reg << 3 | 7), 0, 0, 0, 0});
            const StopReason stop = cpu.step();
            if ((stop == StopReason::Fault) == documented(static_cast<std::uint8_t>(op), reg)) {
                ++faults;
                ADD_FAILURE() << std::hex << "opcode " << op << " /" << int{reg} << ": " << cpu.fault().message;
            }
        }
    }
    EXPECT_EQ(faults, 0);
}

TEST_F(CpuTest, EndlessPrefixesAreAFault) {
    for (unsigned i = 0; i < 0x10000; ++i) memory.poke8(pc::linear(kCode, static_cast<std::uint16_t>(i)), 0x26);
    EXPECT_EQ(cpu.run(10), StopReason::Fault);
    EXPECT_EQ(cpu.fault().message.rfind("endless prefixes at 1000:0100 (bytes 26 26 26 26 26 26)", 0), 0u)
        << cpu.fault().message;
    EXPECT_EQ(cpu.instructions(), 0u);
}

// --- Host traps ---

class Trap : public HostTrap {
public:
    void host_trap(Cpu& cpu, std::uint16_t id) override {
        ids.push_back(id);
        counts.push_back(cpu.instructions());
        if (id == kStop) cpu.request_stop();
        if (id == kRaise) cpu.set_interrupt_request(true);
        if (id == kJump) {
            cpu.regs().cs() = 0x5000;
            cpu.regs().ip = 0x0000;
            cpu.regs().ax() = 0x1234;
        }
    }
    static constexpr std::uint16_t kStop = 0x5354, kJump = 0x4A4D, kRaise = 0x4952;
    std::vector<std::uint16_t> ids;
    std::vector<std::uint64_t> counts;
};

class HostTrapTest : public CpuTest {
protected:
    HostTrapTest() { cpu.set_host_trap(&trap, pc::linear(kCode, kStart), pc::linear(kCode, kStart + 0x10)); }
    Trap trap;
};

TEST_F(HostTrapTest, InsideTheWindowCallsTheHandler) {
    program({0xF1, 0x34, 0x12, 0xF1, 0x78, 0x56, 0xF4});
    cpu.set_strict(true);  // traps are allowed in strict mode
    EXPECT_EQ(cpu.run(100), StopReason::Halted);
    EXPECT_EQ(trap.ids, (std::vector<std::uint16_t>{0x1234, 0x5678}));
    EXPECT_EQ(trap.counts, (std::vector<std::uint64_t>{1, 2}));  // each trap is one instruction
    EXPECT_EQ(cpu.instructions(), 3u);
}

TEST_F(HostTrapTest, OutsideTheWindowF1IsALockPrefix) {
    program({0xF1, 0x40, 0xF4}, kStart + 0x10);  // F1 + INC AX, just past the window
    r().ip = kStart + 0x10;
    EXPECT_EQ(cpu.run(100), StopReason::Halted);
    EXPECT_TRUE(trap.ids.empty());
    EXPECT_EQ(r().ax(), 1);
    EXPECT_EQ(cpu.instructions(), 2u);
}

TEST_F(HostTrapTest, OnlyTheFirstByteOfAnInstructionTraps) {
    program({0x2E, 0xF1, 0x40, 0xF4});  // CS: F1 INC AX: the F1 is a prefix here
    EXPECT_EQ(cpu.run(100), StopReason::Halted);
    EXPECT_TRUE(trap.ids.empty());
    EXPECT_EQ(r().ax(), 1);
}

TEST_F(HostTrapTest, HandlerCanStopTheRunAndMoveCsIp) {
    program({0xF1, 0x54, 0x53, 0x40, 0xF1, 0x4D, 0x4A});  // stop, INC AX, jump
    memory.poke8(pc::linear(0x5000, 0), 0xF4);
    EXPECT_EQ(cpu.run(100), StopReason::Requested);
    EXPECT_EQ(r().ip, kStart + 3);
    EXPECT_EQ(cpu.run(100), StopReason::Halted);
    EXPECT_EQ(r().cs(), 0x5000);
    EXPECT_EQ(r().ip, 1);
    EXPECT_EQ(r().ax(), 0x1234);
}

// A trap site has no interrupt shadow: the single-step trap and a request raised by the handler
// are taken right after it.
TEST_F(HostTrapTest, SingleStepFollowsATrap) {
    program({0xF1, 0x01, 0x00, 0x90});
    r().flags |= TF;
    EXPECT_EQ(cpu.run(100), StopReason::Halted);
    EXPECT_TRUE(halted_in_handler(1));
    EXPECT_EQ(frame(0), kStart + 3);
}

TEST_F(HostTrapTest, RequestRaisedByTheHandlerIsTakenRightAfter) {
    program({0xF1, 0x52, 0x49, 0x90});
    r().flags |= IF;
    EXPECT_EQ(cpu.run(100), StopReason::Halted);
    EXPECT_TRUE(halted_in_handler(0x08));
    EXPECT_EQ(frame(0), kStart + 3);
}

// --- Status flags: kept as the setting instruction left them, worked out when read ---

// One instruction (after some set-up) that sets the status flags, and the flags it leaves.
struct FlagPairCase {
    const char* name;
    Bytes setup;  // instructions that run first (IF stays clear through them)
    Bytes setter;
    std::uint16_t ax;
    std::uint16_t bx;
    std::uint16_t status;  // CF PF AF ZF SF OF after the setter
};

// Whether Jcc 70h+code jumps with these status flags.
bool jumps(unsigned code, std::uint16_t f) {
    const bool o = f & OF, c = f & CF, z = f & ZF, s = f & SF, p = f & PF;
    const bool holds[8] = {o, c, z, c || z, s, p, s != o, z || s != o};
    return holds[code >> 1] != ((code & 1) != 0);
}

class FlagRecorder : public HostTrap {
public:
    void host_trap(Cpu& cpu, std::uint16_t) override { seen = cpu.regs().flags; }
    std::uint16_t seen = 0;
};

class FlagPairTest : public CpuTest, public ::testing::WithParamInterface<FlagPairCase> {
protected:
    // A fresh start with `code`: registers as the fixture sets them, then the case's.
    void start(const Bytes& code) {
        restart();
        r().ax() = GetParam().ax;
        r().bx() = GetParam().bx;
        program(code);
    }
    static Bytes join(std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
    std::uint16_t status(std::uint16_t flags) const { return flags & alu::kStatusFlags; }
};

TEST_P(FlagPairTest, EveryReaderSeesWhatTheSetterLeft) {
    const FlagPairCase& c = GetParam();
    const Bytes both = join({c.setup, c.setter});
    const auto end_of = [](const Bytes& code) { return static_cast<std::uint16_t>(kStart + code.size()); };
    constexpr std::uint16_t kAhFlags = SF | ZF | AF | PF | CF;
    {
        SCOPED_TRACE("PUSHF");
        start(join({both, {0x9C, 0xF4}}));
        ASSERT_EQ(cpu.run(100), StopReason::Halted);
        EXPECT_EQ(status(frame(0)), c.status);
    }
    {
        SCOPED_TRACE("LAHF");
        start(join({both, {0x9F, 0xF4}}));
        ASSERT_EQ(cpu.run(100), StopReason::Halted);
        EXPECT_EQ(r().ah() & kAhFlags, c.status & kAhFlags);
    }
    {
        SCOPED_TRACE("INT 21h");
        start(join({both, {0xCD, 0x21}}));
        ASSERT_EQ(cpu.run(100), StopReason::Halted);
        EXPECT_TRUE(halted_in_handler(0x21));
        EXPECT_EQ(status(frame(2)), c.status);
    }
    {
        SCOPED_TRACE("a host call");
        FlagRecorder recorder;
        start(join({both, {0xF1, 0x00, 0x00, 0xF4}}));
        cpu.set_host_trap(&recorder, pc::linear(kCode, end_of(both)), pc::linear(kCode, end_of(both) + 1));
        ASSERT_EQ(cpu.run(100), StopReason::Halted);
        EXPECT_EQ(status(recorder.seen), c.status);
        cpu.set_host_trap(nullptr, 0, 0);
    }
    {
        SCOPED_TRACE("the host, after a run stops");
        start(both);
        while (r().ip != end_of(both)) ASSERT_EQ(cpu.step(), StopReason::Budget);
        EXPECT_EQ(status(r().flags), c.status);
    }
    {
        SCOPED_TRACE("a TF trap");
        start(join({both, {0x90}}));
        while (r().ip != end_of(c.setup)) ASSERT_EQ(cpu.step(), StopReason::Budget);
        r().flags |= TF;  // the host sets TF between runs; the setup's flags must survive that
        ASSERT_EQ(cpu.run(100), StopReason::Halted);
        EXPECT_TRUE(halted_in_handler(1));
        EXPECT_EQ(frame(0), end_of(both));
        EXPECT_EQ(status(frame(2)), c.status);
    }
    {
        SCOPED_TRACE("an interrupt between the two");
        const Bytes code = join({c.setup, {0xFB}, c.setter, {0x90}});  // STI holds it off until after the setter
        start(code);
        cpu.set_interrupt_request(true);
        ASSERT_EQ(cpu.run(100), StopReason::Halted);
        EXPECT_TRUE(halted_in_handler(0x08));
        EXPECT_EQ(frame(0), end_of(code) - 1);
        EXPECT_EQ(status(frame(2)), c.status);
    }
    for (unsigned code = 0; code < 16; ++code) {
        SCOPED_TRACE(testing::Message() << "J" << code << " (70h + code)");
        start(join({both, {static_cast<std::uint8_t>(0x70 + code), 0x01, 0xF4, 0xF4}}));
        ASSERT_EQ(cpu.run(100), StopReason::Halted);
        EXPECT_EQ(r().ip == end_of(both) + 4, jumps(code, c.status));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cpu, FlagPairTest,
    ::testing::Values(
        FlagPairCase{"AddOverflows", {}, {0x04, 0x01}, 0x007F, 0, SF | OF | AF},  // ADD AL,1
        FlagPairCase{"AddCarriesToZero", {}, {0x05, 0x01, 0x00}, 0xFFFF, 0, CF | ZF | AF | PF},  // ADD AX,1
        FlagPairCase{"SubBorrows", {}, {0x2D, 0x01, 0x00}, 0x0000, 0, CF | SF | AF | PF},  // SUB AX,1
        FlagPairCase{"CmpEqual", {}, {0x39, 0xD8}, 0x1234, 0x1234, ZF | PF},  // CMP AX,BX
        FlagPairCase{"IncKeepsCarry", {0xF9}, {0x40}, 0xFFFF, 0, CF | ZF | AF | PF},  // STC; INC AX
        FlagPairCase{"DecOverflows", {0xF8}, {0x48}, 0x8000, 0, OF | AF | PF},  // CLC; DEC AX
        FlagPairCase{"IncByteKeepsCarry", {0xF9}, {0xFE, 0xC3}, 0, 0x007F, CF | SF | OF | AF},  // STC; INC BL
        FlagPairCase{"AdcTakesCarry", {0xF9}, {0x14, 0x0F}, 0x0000, 0, AF},  // STC; ADC AL,0Fh
        FlagPairCase{"SbbTakesBorrow", {0xF9}, {0x1C, 0x00}, 0x0000, 0, CF | SF | AF | PF},  // STC; SBB AL,0
        FlagPairCase{"Neg", {}, {0xF6, 0xD8}, 0x0001, 0, CF | SF | AF | PF},  // NEG AL
        FlagPairCase{"XorClearsCarry", {0xF9}, {0x31, 0xC0}, 0x1234, 0, ZF | PF},  // STC; XOR AX,AX
        FlagPairCase{"TestSign", {}, {0xA8, 0x80}, 0x0080, 0, SF},  // TEST AL,80h
        FlagPairCase{"ClcAfterAdd", {0x04, 0x01}, {0xF8}, 0x00FF, 0, ZF | AF | PF},  // ADD AL,1; CLC
        FlagPairCase{"CmcAfterCmp", {0x39, 0xD8}, {0xF5}, 0x0001, 0x0002, SF | AF | PF},  // CMP AX,BX; CMC
        FlagPairCase{"ShlIntoCarry", {}, {0xD0, 0xE0}, 0x00C0, 0, CF | SF},  // SHL AL,1
        FlagPairCase{
            "RolKeepsTheRest", {0x39, 0xD8}, {0xD0, 0xC3}, 0x0080, 0x0080, CF | OF | ZF | PF},  // CMP; ROL BL,1
        FlagPairCase{"Sahf", {0xB4, 0xD5}, {0x9E}, 0, 0, SF | ZF | AF | PF | CF},  // MOV AH,D5h; SAHF
        FlagPairCase{"Popf", {0xB8, 0xD5, 0x0A, 0x50}, {0x9D}, 0, 0, alu::kStatusFlags},  // PUSH 0AD5h; POPF
        FlagPairCase{"Mul", {}, {0xF6, 0xE3}, 0x0080, 0x0002, CF | OF},  // MUL BL
        FlagPairCase{"Div", {}, {0xF6, 0xF3}, 0xFEFF, 0x00FF, SF | AF | PF},  // DIV BL
        FlagPairCase{"Daa", {0x04, 0x09}, {0x27}, 0x0009, 0, AF | PF},  // ADD AL,9; DAA: 18h
        FlagPairCase{"ScasClearsAll", {0xFC}, {0xAE}, 0x0001, 0, 0}),  // CLD; SCASB: 1 - 0
    case_name<FlagPairCase>);

// A host service hands back flags in FLAGS (CF for an error, ZF for "nothing there"): the
// instructions after it read exactly those, whatever the core had worked out before the call.
class FlagWriter : public HostTrap {
public:
    void host_trap(Cpu& cpu, std::uint16_t) override {
        cpu.regs().flags = static_cast<std::uint16_t>(cpu.regs().flags | CF | ZF);
    }
};

TEST_F(CpuTest, FlagsAHostCallStoresAreTheOnesReadAfterIt) {
    FlagWriter writer;
    // ADD AL,1 (all clear), the call, ADC AL,0 (AL + CF), LAHF, JZ +1, HLT, HLT
    program({0x04, 0x01, 0xF1, 0x00, 0x00, 0x14, 0x00, 0x9F, 0x74, 0x01, 0xF4, 0xF4});
    cpu.set_host_trap(&writer, pc::linear(kCode, kStart + 2), pc::linear(kCode, kStart + 3));
    ASSERT_EQ(cpu.step(), StopReason::Budget);
    ASSERT_EQ(cpu.step(), StopReason::Budget);  // the call
    EXPECT_EQ(r().flags & (CF | ZF), CF | ZF);
    ASSERT_EQ(cpu.run(100), StopReason::Halted);
    EXPECT_EQ(r().al(), 2);  // 0 + 1, then + the carry the call left
    EXPECT_EQ(r().ah() & (CF | ZF), 0);  // ADC's own flags
}

// --- Snapshots ---

// A snapshot taken with a REP string instruction paused: the restored core takes the same
// interrupt at the same point and returns to the same prefix.
TEST_F(CpuTest, RestoredStateContinuesIdentically) {
    // start: ADD AX,BX / INC DX / CMC / MOV CX,20 / CS: REP STOSB / JMP start
    program({0x01, 0xD8, 0x42, 0xF5, 0xB9, 0x14, 0x00, 0x2E, 0xF3, 0xAA, 0xEB, 0xF4});
    r().ax() = 0x7FF0;
    r().bx() = 0x0123;
    r().flags |= IF;
    ASSERT_EQ(cpu.run(10), StopReason::Budget);  // four instructions, then six repetitions
    const CpuState snapshot = cpu.save();
    ASSERT_TRUE(snapshot.rep_pause.active);
    const pc::Memory memory_then = memory;
    const auto go_on = [&] {
        cpu.set_interrupt_request(true);
        EXPECT_EQ(cpu.run(1000), StopReason::Halted);
        EXPECT_TRUE(halted_in_handler(0x08));
        EXPECT_EQ(frame(0), kStart + 8);  // the REP prefix, past the CS: one
        return cpu.save();
    };
    const CpuState first = go_on();
    const pc::Memory memory_first = memory;

    memory = memory_then;
    cpu.restore(snapshot);
    EXPECT_EQ(cpu.save(), snapshot);
    EXPECT_EQ(go_on(), first);
    EXPECT_TRUE(std::ranges::equal(memory.bytes(), memory_first.bytes()));
}

// --- Breakpoints ---

TEST_F(CpuTest, BreakpointStopsBeforeTheInstructionAndResumesPastIt) {
    program({0x40, 0x40, 0x40, 0xEB, 0xFB});  // INC AX x3, JMP back to the start
    cpu.add_breakpoint(pc::linear(kCode, kStart + 1));
    EXPECT_EQ(cpu.run(100), StopReason::Breakpoint);
    EXPECT_EQ(r().ip, kStart + 1);
    EXPECT_EQ(r().ax(), 1);
    EXPECT_EQ(cpu.run(100), StopReason::Breakpoint);  // once round the loop
    EXPECT_EQ(r().ax(), 4);
    EXPECT_EQ(cpu.instructions(), 5u);
    cpu.remove_breakpoint(pc::linear(kCode, kStart + 1));
    EXPECT_EQ(cpu.run(100), StopReason::Budget);
}

// A breakpoint is where the CPU fetches: code at FFFF:0010 runs from 100000h on the 80286 with
// address line 20 on, from 00000h with it off (as on the 8086), and stops only at the one it is at.
TEST_F(CpuTest, BreakpointAbove1MiBIsWhereThe80286Fetches) {
    cpu.set_model(pc::cpu::Model::I80286);
    for (const bool a20 : {true, false}) {
        SCOPED_TRACE(a20 ? "line 20 on" : "line 20 off");
        memory.set_a20(a20);
        const std::uint32_t fetched = a20 ? 0x100000 : 0x00000, other = a20 ? 0x00000 : 0x100000;
        memory.load(fetched, Bytes{0x40, 0x40, 0x40, 0xF4});  // INC AX x3, HLT
        memory.load(other, Bytes{0x90, 0x90, 0x90, 0xF4});
        for (const std::uint32_t at : {other, fetched}) {
            restart();
            r().cs() = 0xFFFF;
            r().ip = 0x0010;
            r().ax() = 0;
            cpu.add_breakpoint(at + 2);
            const bool stops = at == fetched;
            EXPECT_EQ(cpu.run(100), stops ? StopReason::Breakpoint : StopReason::Halted);
            EXPECT_EQ(r().ax(), stops ? 2 : 3);
            cpu.clear_breakpoints();
        }
    }
}

TEST_F(CpuTest, BreakpointOnARepInstructionStopsOnce) {
    program({0xF3, 0xAA, 0xF4});  // REP STOSB
    r().cx() = 5;
    cpu.add_breakpoint(pc::linear(kCode, kStart));
    EXPECT_EQ(cpu.run(100), StopReason::Breakpoint);
    EXPECT_EQ(cpu.run(2), StopReason::Budget);
    EXPECT_EQ(r().cx(), 3);
    EXPECT_EQ(cpu.run(100), StopReason::Halted);  // the pause is not a new arrival at the breakpoint
    EXPECT_EQ(r().cx(), 0);
}

// --- Budget stops inside REP string instructions ---

struct RepBudgetCase {
    const char* name;
    Bytes code;
    std::uint64_t slice;
};

class RepBudgetTest : public CpuTest, public ::testing::WithParamInterface<RepBudgetCase> {};

TEST_P(RepBudgetTest, ResumesExactly) {
    const RepBudgetCase& c = GetParam();
    program(c.code);
    for (std::uint16_t i = 0; i < 40; ++i)
        memory.poke8(pc::linear(kCode, static_cast<std::uint16_t>(0x200 + i)), static_cast<std::uint8_t>(i + 1));
    r().si() = 0x200;  // CS:0200 when the override applies, DS:0200 (zeros) when it is lost
    r().di() = 0x300;
    r().cx() = 40;
    StopReason stop = StopReason::Budget;
    while ((stop = cpu.run(c.slice)) == StopReason::Budget) {}
    EXPECT_EQ(stop, StopReason::Halted);
    EXPECT_EQ(r().cx(), 0);
    EXPECT_EQ(cpu.instructions(), 41u);  // 40 repetitions and the HLT
    for (std::uint16_t i = 0; i < 40; ++i) {
        ASSERT_EQ(memory.read8(kData, static_cast<std::uint16_t>(0x300 + i)), i + 1) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cpu, RepBudgetTest,
                         ::testing::Values(RepBudgetCase{"SegmentThenRep1", {0x2E, 0xF3, 0xA4, 0xF4}, 1},
                                           RepBudgetCase{"RepThenSegment3", {0xF3, 0x2E, 0xA4, 0xF4}, 3},
                                           RepBudgetCase{"LockSegmentRep7", {0xF0, 0x2E, 0xF2, 0xA4, 0xF4}, 7},
                                           RepBudgetCase{"Whole", {0x2E, 0xF3, 0xA4, 0xF4}, 1000}),
                         case_name<RepBudgetCase>);

// A pause the host leaves by moving CS:IP is forgotten: arriving at the instruction anew later,
// an interrupt before it returns to its first prefix.
TEST_F(CpuTest, ARepPauseLeftByTheHostIsForgotten) {
    program({0x2E, 0xF3, 0xA4, 0xF4});  // CS: REP MOVSB, HLT
    program({0xB9, 0x05, 0x00, 0xEB, 0xDB}, kStart + 0x20);  // MOV CX,5; JMP to the CS: prefix
    r().cx() = 10;
    r().flags |= IF;
    ASSERT_EQ(cpu.run(3), StopReason::Budget);
    ASSERT_TRUE(cpu.save().rep_pause.active);
    r().ip = kStart + 0x20;
    ASSERT_EQ(cpu.run(2), StopReason::Budget);
    ASSERT_EQ(r().ip, kStart);
    cpu.set_interrupt_request(true);
    EXPECT_EQ(cpu.run(100), StopReason::Halted);
    EXPECT_TRUE(halted_in_handler(0x08));
    EXPECT_EQ(frame(0), kStart);
    EXPECT_EQ(r().cx(), 5);
}

TEST_F(CpuTest, RepeatedCompareStopsOnTheCondition) {
    program({0xF3, 0xAE, 0xF4});  // REPE SCASB: AL = 0 against zeros, then a 1
    memory.poke8(pc::linear(kData, 5), 1);
    r().cx() = 20;
    EXPECT_EQ(cpu.run(100), StopReason::Halted);
    EXPECT_EQ(r().cx(), 14);
    EXPECT_EQ(r().di(), 6);
    EXPECT_EQ(cpu.instructions(), 7u);
}

// --- Things later CPUs changed ---

TEST_F(CpuTest, PushSpPushesTheDecrementedValue) {
    program({0x54, 0xFF, 0xF4});  // PUSH SP, PUSH SP (FF /6)
    cpu.run(2);
    EXPECT_EQ(frame(0), 0x0FFC);
    EXPECT_EQ(frame(1), 0x0FFE);
}

// The 8086's REP prefix flips the sign latch of its multiply and divide microcode.
struct RepSignCase {
    const char* name;
    Bytes code;
    std::uint16_t ax_before;
    std::uint16_t ax_after;
};

class RepSignTest : public CpuTest, public ::testing::WithParamInterface<RepSignCase> {};

TEST_P(RepSignTest, NegatesSignedResultsOnly) {
    const RepSignCase& c = GetParam();
    program(c.code);
    r().ax() = c.ax_before;
    r().bx() = 4;
    cpu.step();
    EXPECT_EQ(r().ax(), c.ax_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cpu, RepSignTest,
    ::testing::Values(RepSignCase{"Imul", {0xF6, 0xEB}, 3, 0x000C},  // IMUL BL: 3 * 4
                      RepSignCase{"RepImul", {0xF3, 0xF6, 0xEB}, 3, 0xFFF4},  // -12
                      RepSignCase{"RepMul", {0xF3, 0xF6, 0xE3}, 3, 0x000C},  // MUL BL: unsigned, unaffected
                      RepSignCase{"RepneIdiv", {0xF2, 0xF6, 0xFB}, 13, 0x01FD}),  // IDIV BL: quotient -3, remainder 1
    case_name<RepSignCase>);

// The flags Intel documents as undefined, where the hardware captures have no case: the chip's
// multiply and divide microcode sets them in a fixed way.
struct UndefinedFlagsCase {
    const char* name;
    Bytes code;
    std::uint16_t ax_before;
    std::uint16_t bx;
    std::uint16_t ax_after;
    std::uint16_t status_after;  // CF PF AF ZF SF OF
};

class UndefinedFlagsTest : public CpuTest, public ::testing::WithParamInterface<UndefinedFlagsCase> {};

TEST_P(UndefinedFlagsTest, AreThoseTheMicrocodeLeaves) {
    const UndefinedFlagsCase& c = GetParam();
    program(c.code);
    r().ax() = c.ax_before;
    r().bx() = c.bx;
    r().flags = static_cast<std::uint16_t>(r().flags | alu::kStatusFlags);
    ASSERT_EQ(cpu.step(), StopReason::Budget);
    EXPECT_EQ(r().ax(), c.ax_after);
    EXPECT_EQ(r().flags & alu::kStatusFlags, c.status_after);
}

INSTANTIATE_TEST_SUITE_P(Cpu, UndefinedFlagsTest,
                         ::testing::Values(
                             // FEFFh / FFh: every step's shift carries out, so no step compares and the flags stay
                             // those of the first compare, FEh - FFh; CF is the complement of the quotient's top bit.
                             UndefinedFlagsCase{
                                 "DivWithoutACompareStep", {0xF6, 0xF3}, 0xFEFF, 0x00FF, 0xFEFF, SF | AF | PF},
                             // 256 / -128: the divisor's magnitude is 80h; a quotient that fits clears CF and OF.
                             UndefinedFlagsCase{"IdivByMinus80h", {0xF6, 0xFB}, 0x0100, 0x0080, 0x00FE, SF},
                             // REP negates the product before the sign-extension check: FFh + 1 (the sign of F4h) is 0.
                             UndefinedFlagsCase{"RepImulFits", {0xF3, 0xF6, 0xEB}, 3, 4, 0xFFF4, ZF | AF | PF},
                             // 64 * -2 = -128 fits a byte; under REP the product is +128, which does not: 00h + 1.
                             UndefinedFlagsCase{"RepImulDoesNotFit", {0xF3, 0xF6, 0xEB}, 0x40, 0xFE, 0x0080, CF | OF}),
                         case_name<UndefinedFlagsCase>);

// AAM with a base of 0: the divide error comes after the microcode's first compare, 0 - 0.
class AamZeroTest : public CpuTest, public ::testing::WithParamInterface<std::uint16_t> {};

TEST_P(AamZeroTest, PushesTheFlagsOfTheFirstCompare) {
    program({0xD4, 0x00});
    r().ax() = GetParam();
    r().flags = static_cast<std::uint16_t>(r().flags | (GetParam() & 1 ? alu::kStatusFlags : 0));
    EXPECT_EQ(cpu.run(100), StopReason::Halted);
    EXPECT_TRUE(halted_in_handler(0));
    EXPECT_EQ(frame(0), kStart + 2);
    EXPECT_EQ(frame(2) & alu::kStatusFlags, ZF | PF);
    EXPECT_EQ(r().ax(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cpu, AamZeroTest, ::testing::Values(0x0000, 0x1281, 0xFF7F, 0x00FF, 0xA501));

struct ShiftCase {
    alu::ShiftOp op;
    std::uint16_t value;
    unsigned count;
    std::uint16_t flags_in;
    std::uint16_t result;
    std::uint16_t flags_out;  // CF and OF only
};

class ShiftTest : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(ShiftTest, CountIsNotMasked) {
    const ShiftCase& c = GetParam();
    std::uint16_t flags = c.flags_in;
    EXPECT_EQ(alu::shift<std::uint16_t>(c.op, c.value, c.count, flags), c.result);
    EXPECT_EQ(flags & (CF | OF), c.flags_out);
}

using alu::ShiftOp;
INSTANTIATE_TEST_SUITE_P(
    Cpu, ShiftTest,
    ::testing::Values(ShiftCase{ShiftOp::Shl, 0xFFFF, 255, 0, 0x0000, 0},  // a 286 would shift by 31
                      ShiftCase{ShiftOp::Shl, 0x8001, 16, 0, 0x0000, CF | OF},
                      ShiftCase{ShiftOp::Shr, 0x8000, 255, CF, 0x0000, 0},
                      ShiftCase{ShiftOp::Sar, 0x8000, 255, 0, 0xFFFF, CF},
                      ShiftCase{ShiftOp::Rol, 0x0001, 255, 0, 0x8000, OF},  // 255 mod 16 = 15
                      ShiftCase{ShiftOp::Rcr, 0x0001, 254, 0, 0x0002, 0},  // 254 mod 17 = 16: one step left
                      ShiftCase{ShiftOp::Rcl, 0x8000, 255, 0, 0x8000, OF},  // 255 mod 17 = 0
                      ShiftCase{ShiftOp::Rcl, 0x0000, 0, CF | OF, 0x0000, CF | OF}));  // count 0: nothing changes

TEST_F(CpuTest, ShiftByClOf255RunsThroughTheCpu) {
    program({0xD3, 0xE0});  // SHL AX, CL
    r().ax() = 0xFFFF;
    r().cx() = 0x00FF;
    cpu.step();
    EXPECT_EQ(r().ax(), 0);
    EXPECT_EQ(r().flags & (CF | ZF), ZF);
}

}  // namespace

// --- The 8086 and the 80286: where the same bytes do different things ---

struct ModelCase {
    const char* name;
    Bytes code;
    std::uint16_t ax, bx, cx;  // before
    // After one instruction (or the run to a handler's HLT): AX on each model, and the vector
    // entered with the IP it saved (-1: none).
    std::uint16_t ax_8086, ax_286;
    int vector_8086, saved_ip_8086, vector_286, saved_ip_286;
};

class ModelTest : public CpuTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ModelTest, EachChipAsItsCapturesShow) {
    const ModelCase& c = GetParam();
    for (const auto model : {pc::cpu::Model::I8086, pc::cpu::Model::I80286}) {
        const bool at = model == pc::cpu::Model::I80286;
        SCOPED_TRACE(at ? "80286" : "8086");
        restart();
        cpu.set_model(model);
        program(c.code);
        r().ax() = c.ax;
        r().bx() = c.bx;
        r().cx() = c.cx;
        cpu.run(4);  // the instructions, or the one and the HLT of a handler it entered
        const int vector = at ? c.vector_286 : c.vector_8086;
        if (vector >= 0) {
            EXPECT_TRUE(halted_in_handler(static_cast<std::uint8_t>(vector))) << std::hex << r().cs() << ":" << r().ip;
            EXPECT_EQ(frame(0), at ? c.saved_ip_286 : c.saved_ip_8086);
        } else {
            EXPECT_EQ(r().cs(), kCode);
        }
        EXPECT_EQ(r().ax(), at ? c.ax_286 : c.ax_8086);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cpu, ModelTest,
    ::testing::Values(
        // PUSH SP, POP AX: the 8086 pushes SP after the decrement, the 80286 before it.
        ModelCase{"PushSp", {0x54, 0x58}, 0, 0, 0, 0x0FFE, 0x1000, -1, 0, -1, 0},
        // SHL AX, CL with CL = 33: the 8086 shifts 33 times, the 80286 once (the count masked to 5 bits).
        ModelCase{"ShiftCountMasked", {0xD3, 0xE0}, 0x0001, 0, 33, 0x0000, 0x0002, -1, 0, -1, 0},
        // DIV BL by zero: both raise interrupt 0; the 8086 saves the next IP, the 80286 the DIV's.
        ModelCase{"DivideErrorReturnsTo", {0xF6, 0xF3}, 0x0100, 0, 0, 0x0100, 0x0100, 0, kStart + 2, 0, kStart},
        // 60h: the 8086 runs it as JO (not taken), the 80286 as PUSHA.
        ModelCase{"SixtyIsPushaOrJo", {0x60, 0x10}, 0x1234, 0, 0, 0x1234, 0x1234, -1, 0, -1, 0},
        // 8Eh /1, MOV CS, AX: the 8086 loads CS, the 80286 raises interrupt 6 at it.
        ModelCase{"MovCs", {0x8E, 0xC8}, kCode, 0, 0, kCode, kCode, -1, 0, 6, kStart},
        // 66h: JBE on the 8086 (not taken with the flags clear), interrupt 6 on the 80286.
        ModelCase{"OperandSizePrefix", {0x66, 0x10}, 0, 0, 0, 0, 0, -1, 0, 6, kStart},
        // AAA with AL = FCh and AF set: the 8086 adds 1 to AH, the 80286 adds 106h to AX.
        ModelCase{"AaaAdjustsAx", {0xF9, 0x37}, 0x00FC, 0, 0, 0x0102, 0x0202, -1, 0, -1, 0},
        // PUSHF with all bits set by POPF: bits 12-15 read 1 on the 8086, 0 on the 80286.
        ModelCase{"FlagsTopBits", {0x50, 0x9D, 0x9C, 0x58}, 0xFFFF & ~0x0100, 0, 0, 0xFED7, 0x0ED7, -1, 0, -1, 0},
        // C1h /4 (SHL AX, 4): RET on the 8086, a shift by an immediate on the 80286.
        ModelCase{"ShiftByImmediate", {0xC1, 0xE0, 0x04}, 0x0001, 0, 0, 0x0001, 0x0010, -1, 0, -1, 0}),
    case_name<ModelCase>);

// The 80286's division and decimal-adjust microcode: results and every status flag, each case one
// the chip was captured running (a divide error shows its flags in the frame it pushes).
struct Division286Case {
    const char* name;
    Bytes code;  // with BL or BX as the divisor
    std::uint16_t dx, ax, bx;
    bool divide_error;
    std::uint16_t dx_after, ax_after;
    std::uint16_t status;  // CF PF AF ZF SF OF, after the instruction or in the frame
};

class Division286Test : public CpuTest, public ::testing::WithParamInterface<Division286Case> {};

TEST_P(Division286Test, AsTheChipWasCaptured) {
    const Division286Case& c = GetParam();
    cpu.set_model(pc::cpu::Model::I80286);
    program(c.code);
    r().dx() = c.dx;
    r().ax() = c.ax;
    r().bx() = c.bx;
    cpu.run(c.divide_error ? 2 : 1);  // the instruction, and the HLT of a handler it entered
    EXPECT_EQ(r().dx(), c.dx_after);
    EXPECT_EQ(r().ax(), c.ax_after);
    if (c.divide_error) {
        ASSERT_TRUE(halted_in_handler(0));
        EXPECT_EQ(frame(0), kStart);
        EXPECT_EQ(frame(2) & alu::kStatusFlags, c.status);
    } else {
        EXPECT_EQ(r().cs(), kCode);
        EXPECT_EQ(r().flags & alu::kStatusFlags, c.status);
    }
}

const Bytes kDivBl{0xF6, 0xF3}, kDivBx{0xF7, 0xF3}, kIdivBl{0xF6, 0xFB}, kIdivBx{0xF7, 0xFB};

INSTANTIATE_TEST_SUITE_P(
    Cpu, Division286Test,
    ::testing::Values(
        // DIV that fits: SF, ZF, PF of the remainder, AF set, CF = OF = the last compare's borrow.
        Division286Case{"DivLastCompareBorrows", kDivBl, 0, 0x950A, 0xFF, false, 0, 0x9F95, CF | PF | AF | SF | OF},
        Division286Case{"DivLastCompareFits", kDivBl, 0, 0x01DB, 0x9D, false, 0, 0x0403, AF},
        // DIV that does not: the flags of the compare one step before the last (1Eh*2+1 - 5 here).
        Division286Case{"DivErrorFlags", kDivBl, 0, 0x3D0E, 0x05, true, 0, 0x3D0E, AF | SF},
        // By zero: those of DX:AX shifted right once, compared with 0.
        Division286Case{"DivByZero", kDivBx, 0xC9BD, 0xDDB9, 0, true, 0xC9BD, 0xDDB9, SF},
        // IDIV that fits: CF = OF = the divisor is positive; SF, ZF, PF of the remainder, AF set.
        Division286Case{"IdivPositiveDivisor", kIdivBl, 0, 0xE73D, 0x7F, false, 0, 0x8CCF, CF | AF | SF | OF},
        Division286Case{"IdivNegativeDivisor", kIdivBx, 0x0B1E, 0x9A19, 0x93ED, false, 0x5DB7, 0xE5AA, PF | AF},
        // 81C1h / 7Ch overflows, but the quotient the loop leaves is 80h: -128, no divide error.
        Division286Case{"IdivLoopLeavesMinus128", kIdivBl, 0, 0x81C1, 0x7C, false, 0, 0xC180, CF | AF | SF | OF},
        // A remainder equal to the divisor is put to 0; the final compare's carry gives CF and OF.
        Division286Case{"IdivRemainderEqualsDivisor", kIdivBx, 0x51F8, 0x0000, 0xF23C, true, 0x51F8, 0x0000,
                        CF | PF | AF | ZF | OF},
        Division286Case{"IdivRemainderEqualsMinusOne", kIdivBx, 0xF987, 0x0000, 0xFFFF, true, 0xF987, 0x0000,
                        PF | AF | ZF},
        // The last step's shift leaves exactly 100h: it compares as fitting.
        Division286Case{"IdivLastShiftLeaves100h", kIdivBl, 0, 0xAC52, 0x29, true, 0, 0xAC52, AF},
        Division286Case{"IdivByZero", kIdivBl, 0, 0xF399, 0, true, 0, 0xF399, PF | AF | SF},
        // AAM 0: DIV's microcode on 00h:AL by 0, so the flags of AL shifted right once (4Dh).
        Division286Case{"AamByZero", {0xD4, 0x00}, 0, 0xB09A, 0, true, 0, 0xB09A, PF},
        // AAD: the ADD's flags, but OF as CF (73h + B9h * 33h = 73h + DBh).
        Division286Case{"AadOverflowIsCarry", {0xD5, 0x33}, 0, 0xB973, 0, false, 0, 0x004E, CF | PF | OF}),
    case_name<Division286Case>);

// The 80286's interrupt 13 for a word at offset FFFFh, in the forms whose registers it leaves
// moved on (as captured): POP to memory keeps the pop, a REP SCASW has counted the repetition in
// CX, an ESC's operand is checked though the chip does nothing else with it.
struct Overrun286Case {
    const char* name;
    Bytes code;
    std::uint16_t bx, cx, di;
    std::uint16_t sp_after, cx_after, di_after;  // in the handler, the frame pushed
};

class Overrun286Test : public CpuTest, public ::testing::WithParamInterface<Overrun286Case> {};

TEST_P(Overrun286Test, RaisesInterrupt13) {
    const Overrun286Case& c = GetParam();
    cpu.set_model(pc::cpu::Model::I80286);
    program(c.code);
    r().ax() = 0;  // SCASW's compares with the zeroed memory go on
    r().bx() = c.bx;
    r().cx() = c.cx;
    r().di() = c.di;
    cpu.run(200);
    ASSERT_TRUE(halted_in_handler(13));
    EXPECT_EQ(frame(0), kStart);
    EXPECT_EQ(r().sp() + 6, c.sp_after);
    EXPECT_EQ(r().cx(), c.cx_after);
    EXPECT_EQ(r().di(), c.di_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cpu, Overrun286Test,
    ::testing::Values(Overrun286Case{"PopToMemory", {0x8F, 0x07}, 0xFFFF, 0, 0, 0x1002, 0, 0},  // POP [BX]
                      // REP SCASW from DI = FFF9h: four repetitions, the fourth at FFFFh counted too.
                      Overrun286Case{"RepScasw", {0xF3, 0xAF}, 0, 10, 0xFFF9, 0x1000, 6, 0x0001},
                      Overrun286Case{"Esc", {0xD8, 0x07}, 0xFFFF, 0, 0, 0x1000, 0, 0}),  // FADD DWORD [BX]
    case_name<Overrun286Case>);

// The 80286 checks a vector against the interrupt table's limit (LIDT's): past it, the double
// fault (interrupt 8) is taken instead; past it too, or with a frame that would put a word at
// SS:FFFFh, the chip shuts down, and the run stops saying so.
struct Shutdown286Case {
    const char* name;
    std::uint16_t limit, sp;
    int vector;  // entered, or -1 for the shutdown
    const char* message;  // what the fault says then
};

class Shutdown286Test : public CpuTest, public ::testing::WithParamInterface<Shutdown286Case> {};

TEST_P(Shutdown286Test, AsTheChipChecksItsTable) {
    const Shutdown286Case& c = GetParam();
    cpu.set_model(pc::cpu::Model::I80286);
    memory.load(pc::linear(kData, 0x10),
                Bytes{static_cast<std::uint8_t>(c.limit), static_cast<std::uint8_t>(c.limit >> 8), 0, 0, 0, 0});
    program({0x0F, 0x01, 0x1E, 0x10, 0x00, 0xCD, 0x21});  // LIDT [0010h], INT 21h
    r().sp() = c.sp;
    const StopReason stop = cpu.run(3);
    if (c.vector >= 0) {
        EXPECT_TRUE(halted_in_handler(static_cast<std::uint8_t>(c.vector)));
        EXPECT_EQ(frame(0), kStart + 7);
    } else {
        EXPECT_EQ(stop, StopReason::Fault);
        EXPECT_EQ(cpu.fault().message, c.message);
        EXPECT_EQ(r().ip, kStart + 7);
        EXPECT_EQ(r().sp(), c.sp);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cpu, Shutdown286Test,
    ::testing::Values(Shutdown286Case{"WithinTheLimit", 0x03FF, 0x1000, 0x21, ""},
                      Shutdown286Case{"PastTheLimitIsADoubleFault", 0x003F, 0x1000, 8, ""},
                      Shutdown286Case{"PastItTooShutsDown", 0x001F, 0x1000, -1,
                                      "shutdown at 1000:0107 (bytes 00 00 00 00 00 00) interrupt 21h's vector lies "
                                      "beyond the interrupt table's limit (001Fh), as does the double fault's: the "
                                      "80286 shuts down (an AT's BIOS would reset it)"},
                      Shutdown286Case{"AFrameAtFFFFhShutsDown", 0x03FF, 0x0003, -1,
                                      "shutdown at 1000:0107 (bytes 00 00 00 00 00 00) interrupt 21h's frame would "
                                      "put a word at SS:FFFFh (SP = 0003h): the 80286 shuts down (an AT's BIOS "
                                      "would reset it)"}),
    case_name<Shutdown286Case>);

// Strict on the 80286: what it lacks is refused, naming the chip that has it; what it has runs.
TEST_F(CpuTest, StrictOnThe80286) {
    cpu.set_model(pc::cpu::Model::I80286);
    cpu.set_strict(true);
    const struct {
        Bytes code;
        const char* message;  // empty: it runs
    } cases[] = {
        {{0x66, 0x40},
         "strict 80286: opcode 66h at 1000:0100 (bytes 66) is not an 80286 instruction (80386 "
         "operand-size prefix; the 80286 raises interrupt 6)"},
        {{0x0F, 0xB6, 0xC0}, "strict 80286: opcode 0Fh B6h at 1000:0100"},  // MOVZX
        {{0x0F, 0x00, 0xC0}, "strict 80286: opcode 0Fh 00h at 1000:0100"},  // SLDT, protected mode only
        {{0x8E, 0xC8}, "strict 80286: opcode 8Eh /1 at 1000:0100"},
        {{0xF1}, "strict 80286: opcode F1h"},
        {{0x60}, ""},  // PUSHA
        {{0xC8, 0x04, 0x00, 0x00}, ""},  // ENTER 4, 0
        {{0x6B, 0xC0, 0x03}, ""},  // IMUL AX, AX, 3
        {{0x0F, 0x01, 0xE0}, ""},  // SMSW AX
        {{0xD6}, ""},  // SALC
    };
    for (const auto& c : cases) {
        restart();
        program(c.code);
        const StopReason stop = cpu.run(1);
        if (*c.message == 0) {
            EXPECT_EQ(stop, StopReason::Budget) << cpu.fault().message;
        } else {
            EXPECT_EQ(stop, StopReason::Fault);
            EXPECT_EQ(cpu.fault().message.rfind(c.message, 0), 0u) << cpu.fault().message;
        }
    }
    restart();
    program({0x0F, 0x01, 0xE0});  // SMSW AX: the 80286's reset value
    cpu.run(1);
    EXPECT_EQ(r().ax(), 0xFFF0);
}

// An LMSW that sets PE would enter protected mode: the run stops on it, naming it; one that does
// not runs, and lenient or strict alike.
TEST_F(CpuTest, ProtectedModeStopsTheRun) {
    cpu.set_model(pc::cpu::Model::I80286);
    for (const bool strict : {false, true}) {
        restart();
        cpu.set_strict(strict);
        program({0xB8, 0x01, 0x00, 0x0F, 0x01, 0xF0});  // MOV AX, 1; LMSW AX
        const std::uint64_t before = cpu.instructions();
        EXPECT_EQ(cpu.run(10), StopReason::Fault);
        EXPECT_EQ(r().ip, kStart + 3);
        EXPECT_EQ(cpu.fault().message,
                  "80286: opcode 0Fh 01h at 1000:0103 (bytes 0F 01 F0) sets PE: the program enters protected mode, "
                  "where this emulated PC does not go");
        EXPECT_EQ(cpu.instructions() - before, 1u);  // the MOV; the LMSW has not run
    }
}

// The 80286 finds the vector table where LIDT put it, and SIDT gives it back as the chip stores
// it (the sixth byte FFh).
TEST_F(CpuTest, The80286sVectorTableIsWhereLidtPutIt) {
    cpu.set_model(pc::cpu::Model::I80286);
    const std::uint32_t table = pc::linear(kData, 0x0100);  // 40100h
    memory.poke16(table + 4 * 0x21, 0x0042);  // INT 21h -> 3000:0042, a HLT at 3000:0042
    memory.poke16(table + 4 * 0x21 + 2, kHandlers);
    memory.load(pc::linear(kData, 0x0010), Bytes{0xFF, 0x03, 0x00, 0x01, 0x04, 0x00});  // limit 3FFh, base 40100h
    program({0x0F, 0x01, 0x1E, 0x10, 0x00,  // LIDT [0010h]
             0x0F, 0x01, 0x0E, 0x20, 0x00,  // SIDT [0020h]
             0xCD, 0x21});
    cpu.run(10);
    EXPECT_TRUE(r().cs() == kHandlers && r().ip == 0x0043) << std::hex << r().cs() << ":" << r().ip;
    Bytes stored;
    for (std::uint16_t i = 0; i < 6; ++i) stored.push_back(memory.read8(kData, static_cast<std::uint16_t>(0x20 + i)));
    EXPECT_EQ(stored, (Bytes{0xFF, 0x03, 0x00, 0x01, 0x04, 0xFF}));
}
