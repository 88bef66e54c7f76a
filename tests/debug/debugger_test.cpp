// The debugger driven as a user drives it, by commands, on the real programs: where each
// movement lands, where each kind of stop condition stops, and that going back in time and
// forward again gives the machine exactly as it was.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "debug/commands.hpp"
#include "debug/debugger.hpp"
#include "debug/views.hpp"
#include "memory/memory.hpp"
#include "rom/layout.hpp"
#include "support/harness.hpp"
#include "trace/trace.hpp"

namespace pc::test {
namespace {

// A program on the machine with its scenario, the debugger attached and its console.
struct Session {
    std::unique_ptr<Results> results = std::make_unique<Results>();
    std::unique_ptr<Machine> machine;
    std::unique_ptr<script::Runner> runner;
    EventStack::Layer runner_layer;
    std::unique_ptr<debug::Debugger> debugger;
    std::unique_ptr<debug::Console> console;
    std::string output;

    Session(std::unique_ptr<Machine> m, const std::string& scenario, debug::Debugger::Config config = {}) {
        machine = std::move(m);
        results->attach(*machine);
        if (!scenario.empty()) {
            runner = std::make_unique<script::Runner>(*machine, script::parse(scenario));
            runner_layer = machine->events().push(*runner);
        }
        config.budget = 50'000'000;
        debugger = std::make_unique<debug::Debugger>(*machine, runner.get(), config);
        console = std::make_unique<debug::Console>(*debugger, [this](std::string_view t) { output += t; });
    }
    // Runs the commands, one a line, and gives what the last one wrote.
    std::string run(const std::string& commands) {
        std::size_t start = 0, last = output.size();
        while (start < commands.size()) {
            std::size_t end = commands.find('\n', start);
            if (end == std::string::npos) end = commands.size();
            last = output.size();
            console->execute(commands.substr(start, end - start));
            start = end + 1;
        }
        return output.substr(last);
    }
    // CS:IP as the program's label (or segment:offset).
    std::string where() const {
        const auto& r = machine->cpu().regs();
        const std::string d = machine->describe_address(r.cs(), r.ip);
        const auto open = d.find(" (");
        return open == std::string::npos ? d : d.substr(open + 2, d.size() - open - 3);
    }
    // Everything a snapshot holds: every room's fields and all of memory.
    std::vector<std::uint8_t> state() {
        auto bytes = machine->room_state();
        const auto mem = machine->memory().bytes();
        bytes.insert(bytes.end(), mem.begin(), mem.end());
        return bytes;
    }
};

std::unique_ptr<Machine> program(const char* name) {
    MachineConfig config;
    config.trace = true;
    return load_program(name, config);
}

constexpr const char* kStopwardKeys = "type \"ab\"\nctrl-c\ntype \"cd\"\nctrl-break\ntype \"e\"\nkey Esc\n";
constexpr const char* kCritdemoAnswers =
    "printer offline\nat poll: key r\nat poll: key i\nat poll: printer ready, key f\n"
    "after 3 printed: printer paper-out\nafter 2 ticks: key a\n";
// Time passes with the timer ticking: a tick's interrupt can come at any step.
constexpr const char* kStopwardSlow = "after 3 ticks: type \"ab\"\nafter 2 ticks: ctrl-break\nafter 4 ticks: key Esc\n";

struct Case {
    const char* name;
    const char* program;  // a program, or a fixture when it starts with '@'
    const char* scenario;
    const char* commands;  // the last one's landing is checked
    const char* lands;  // the label (or segment:offset) at CS:IP afterwards
    const char* shows;  // text the last command's output holds
};

// Where step, next, out, continue and the stop conditions land.
const Case kCases[] = {
    {"step over a CALL", "@STEPS", "", "goto 4\nnext", "after_call", "stepped over"},
    {"step into a CALL", "@STEPS", "", "goto 4\nstep", "twice", "stepped"},
    {"step out of a routine stops at its RET", "@STEPS", "", "goto 4\nstep\nstep\nout", "twice+2",
     "return of the routine"},
    {"step at the RET returns", "@STEPS", "", "break twice+2\ncontinue\nout", "after_call", "stepped"},
    {"step over a LOOP runs it out", "@STEPS", "", "break count_down+1\ncontinue\ndelete 1\nnext", "after_loop",
     "stepped over"},
    {"step over a LOOP stops at a breakpoint inside", "@STEPS", "", "break count_down+1\ncontinue\nnext",
     "count_down+1", "breakpoint 1"},
    {"step into a LOOP goes round once", "@STEPS", "", "break count_down+1\ncontinue\nstep", "count_down", "stepped"},
    {"step over a REP runs every repetition", "@STEPS", "", "break after_rep-2\ncontinue\nnext\nregs", "after_rep",
     "CX=0000"},
    {"step into a REP runs one repetition", "@STEPS", "", "break after_rep-2\ncontinue\nstep\nregs", "after_loop+10",
     "CX=0003"},
    {"step over INT 21h comes back after it", "CRITDEMO", kCritdemoAnswers, "break start.print+4\ncontinue\nnext",
     "start.print+6", "stepped over"},
    {"step into INT 21h enters DOS's entry", "CRITDEMO", kCritdemoAnswers, "break start.print+4\ncontinue\nstep",
     "F000:0270", "stepped"},
    {"step over an INT 21h in which INT 24h runs", "CRITDEMO", kCritdemoAnswers,
     "break start.print+4\ncontinue\nnext\ncalls 3", "start.print+6", "INT 24h"},
    {"break at a label", "STOPWARD", kStopwardKeys, "break break_trap\ncontinue", "break_trap", "breakpoint 1"},
    {"break at segment:offset", "CRITDEMO", kCritdemoAnswers, "break cs:0039\ncontinue", "crit_trap", "breakpoint 1"},
    {"break on INT 21h with AH", "CRITDEMO", kCritdemoAnswers, "break int 21h ah=40h\ncontinue\nregs", "F000:0270",
     "AX=40"},
    {"break on INT 23h from DOS's Ctrl-C check", "STOPWARD", kStopwardKeys, "break int 23h\ncontinue\nstack 3",
     "break_trap", "DOS issuing INT 23h"},
    {"break on INT 1Bh from the BIOS's Ctrl-Break", "STOPWARD", kStopwardKeys, "break int 1bh\ncontinue\nstack 3",
     "break_trap", "BIOS keyboard interrupt"},
    {"break on a vector changing", "STOPWARD", kStopwardKeys, "break vector 23h\ncontinue\nvectors 23h", "F000:0273",
     "break_trap"},
    {"break on a word changing", "STOPWARD", kStopwardKeys, "break write break_seen\ncontinue\nmem break_seen 2",
     "break_trap+11", "01 00"},
    {"break on a word changing inside a REP stops after the repetition that wrote it", "@STEPS", "",
     "break write target+2\ncontinue\nregs", "after_loop+10", "CX=0001"},
    {"break on the scenario's steps", "STOPWARD", kStopwardSlow, "break scenario\ncontinue\nwhere", "",
     "instruction 49152"},
    {"break on a scenario point (exact: the instruction that completes the text)", "STOPWARD", kStopwardSlow,
     "break when screen shows \"Control-Break\"\ncontinue\nscreen", "F000:01A3", "Control-Break"},
    {"until a scenario point", "CRITDEMO", kCritdemoAnswers, "until when screen shows \"Fail?\"\nscreen", "",
     "Abort, Retry"},
    {"a breakpoint's commands run at each stop", "CRITDEMO", kCritdemoAnswers,
     "break int 24h do echo seen; continue\ncontinue", "", "the program ended"},
    {"a condition on a breakpoint", "CRITDEMO", kCritdemoAnswers, "break int 21h if ah == 40h\ncontinue\nregs",
     "F000:0270", "AX=40"},
    {"a write watch over a range stops after any write into it", "STOPWARD", kStopwardKeys,
     "break write break_seen 2\ncontinue\nmem break_seen 2", "break_trap+11", "01 00"},
    {"a read watch stops after the instruction that read", "STOPWARD", kStopwardKeys,
     "break read break_seen\ncontinue\nwhere", "main.poll+10", "main.poll+0Ah  je"},
    {"an access watch stops at writes too, and reverse finds the one before", "STOPWARD", kStopwardKeys,
     "break access break_seen 2 if [break_seen] == 1\ncontinue\ncontinue\nreverse", "break_trap+11", "back to"},
    {"a condition on a watch", "STOPWARD", kStopwardKeys,
     "break write break_seen 2 if [break_seen] == 0\ncontinue\nmem break_seen 2", "main.no_break", "00 00"},
    {"reverse goes back to the last stop condition", "STOPWARD", kStopwardKeys,
     "break int 1bh\ncontinue\ncontinue\nreverse\nstack 3", "break_trap", "BIOS keyboard"},
};

class Movements : public ::testing::TestWithParam<Case> {};

TEST_P(Movements, LandWhereTheyShould) {
    const Case& c = GetParam();
    Session s(c.program[0] == '@' ? load_fixture(std::string(c.program + 1) + ".EXE") : program(c.program), c.scenario);
    const std::string shown = s.run(c.commands);
    if (*c.lands) {
        EXPECT_EQ(s.where(), c.lands) << s.output;
    }
    EXPECT_NE(shown.find(c.shows), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(Debugger, Movements, ::testing::ValuesIn(kCases), [](const auto& param_info) {
    std::string n;
    for (const char ch : std::string(param_info.param.name))
        n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
});

// A timer tick due right at the end of a step: "step" enters its handler, "next" runs it to
// its end and stops at the next instruction of the program.
TEST(Debugger, AnInterruptArrivingMidStep) {
    // A tick that comes while interrupts are on at the end of the instruction before it.
    std::uint64_t tick = 0;
    {
        Session s(program("STOPWARD"), kStopwardSlow);
        for (std::uint64_t t = 2; t < 40 && !tick; ++t) {
            s.run(fmt::format("goto {}", t * 16384 - 1));
            if (s.machine->cpu().halted()) continue;
            s.run("step");
            if (s.where() == "F000:0120") tick = t * 16384;
        }
        ASSERT_NE(tick, 0u) << "no tick came with interrupts on";
    }
    for (const char* how : {"step", "next"}) {
        Session s(program("STOPWARD"), kStopwardSlow);
        s.run(fmt::format("goto {}", tick - 1));
        const auto before = s.machine->cpu().regs();
        const std::uint64_t ticks = s.machine->ticks();
        s.run(how);
        EXPECT_EQ(s.machine->ticks(), ticks + 1) << how;
        const auto& r = s.machine->cpu().regs();
        if (std::string(how) == "step") {
            EXPECT_EQ(s.where(), "F000:0120") << "the timer interrupt's first instruction";
            EXPECT_EQ(s.machine->instructions(), tick);
        } else {
            EXPECT_GT(s.machine->instructions(), tick) << "the handler ran";
            EXPECT_FALSE(r.cs() == 0xF000 && r.ip >= 0x120 && r.ip < 0x140)
                << "not in the timer interrupt: " << s.where();
            EXPECT_EQ(r.ss(), before.ss());
            EXPECT_LE(std::abs(r.sp() - before.sp()), 2) << "no interrupt frame left on the stack";
        }
    }
}

// A long movement is cut short as soon as whoever drives the debugger says so (a key at the
// terminal, a signal in a script): step N and next N stop at the step they were on, not after
// all N.
TEST(Debugger, LongStepsAndNextsStopWhenToldTo) {
    for (const char* how : {"step", "next"}) {
        SCOPED_TRACE(how);
        const Machine* machine = nullptr;
        debug::Debugger::Config config;
        config.keep_going = [&machine] { return machine == nullptr || machine->instructions() < 3000; };
        Session s(load_fixture("SPIN.EXE"), "", config);  // it loops for ever
        machine = s.machine.get();
        const std::string said = s.run(std::string(how) + " 1000000");
        EXPECT_LT(s.machine->instructions(), 10000u) << said;
        EXPECT_NE(said.find("interrupted at instruction"), std::string::npos) << said;
    }
}

TEST(Debugger, MarksInstructionsThe8086Lacks) {
    const auto exe = std::filesystem::path(DOS_FIXTURE_DIR) / "USE186.EXE";
    auto m = make_machine(MachineConfig{});
    m->load("USE186.EXE", read_bytes(exe));
    Session s(std::move(m), "");
    const std::string dis = s.run("dis 3");
    EXPECT_NE(dis.find("push 1234h"), std::string::npos) << dis;
    EXPECT_NE(dis.find("not an 8086 instruction: 80186 PUSH imm16; the 8086 runs it as JS"), std::string::npos) << dis;
    // On the 80286 it is its own instruction, and the registers name the chip.
    MachineConfig at;
    at.cpu = cpu::Model::I80286;
    auto m286 = make_machine(at);
    m286->load("USE186.EXE", read_bytes(exe));
    Session s286(std::move(m286), "");
    const std::string dis286 = s286.run("dis 3");
    EXPECT_NE(dis286.find("push 1234h"), std::string::npos) << dis286;
    EXPECT_EQ(dis286.find("not an"), std::string::npos) << dis286;
    EXPECT_NE(s286.run("regs").find("80286 MSW=FFF0"), std::string::npos);
}

// Above 1 MiB on the 80286: HIGHBUF turns address line 20 on and writes HIGH at FFFF:0500, which
// is 1004F0h, then LOW! at 0000:04F0: a watch on each stops at its own write; mem shows the bytes
// above 1 MiB as FFFF:offset. The 8086's PC has no such address.
TEST(Debugger, WatchesAbove1MiBOnThe80286) {
    MachineConfig at;
    at.cpu = cpu::Model::I80286;
    Session s(load_fixture("HIGHBUF.COM", at, "W1"), "");
    s.run("break write 1004F0h 4\nbreak write 0:04F0 4");
    for (const char* text : {"48 49", "48 49 47 48"}) {  // a word at a time
        const std::string stop = s.run("continue");
        EXPECT_NE(stop.find("breakpoint 1 (write 1004F0h 4)"), std::string::npos) << stop;
        const std::string mem = s.run("mem 1004F0h 4");
        EXPECT_NE(mem.find(std::string("FFFF:0500  ") + text), std::string::npos) << mem;
    }
    const std::string low = s.run("continue");
    EXPECT_NE(low.find("breakpoint 2 (write 0:04F0 4)"), std::string::npos) << low;
    EXPECT_NE(s.run("mem 1004F0h 4").find("FFFF:0500  48 49 47 48"), std::string::npos);

    Session pc(load_fixture("HIGHBUF.COM", {}, "W1"), "");
    EXPECT_NE(pc.run("break write 1004F0h 4").find("1004F0h is past the end of the address space (FFFFFh)"),
              std::string::npos);
}

// The ROM's host calls are shown by the names its layout gives them (made from layout.hpp).
TEST(Debugger, HostCallsAreNamedAsTheRomLayoutNamesThem) {
    const auto m_ptr = make_machine(MachineConfig{});
    const Machine& m = *m_ptr;
    const debug::Disassembler dis;
    struct Site {
        rom::Entry at;
        std::uint16_t after;  // bytes into the entry the host call stands
        const char* text;
    };
    const Site sites[] = {
        {rom::Entry::Int21, 0, "hostcall Int21"},
        {rom::Entry::ShellReturn, 0, "hostcall ShellReturn"},
        {rom::Entry::CallInt29, 2, "hostcall Resume"},  // after its INT 29h
    };
    for (const Site& c : sites)
        EXPECT_EQ(dis.at(m.memory(), rom::kSegment, static_cast<std::uint16_t>(rom::offset(c.at) + c.after)).text,
                  c.text);
}

TEST(Debugger, VectorsNameTheirOwners) {
    Session s(program("STOPWARD"), kStopwardKeys);
    s.run("break break_trap\ncontinue");
    const std::string v = s.run("vectors 08h 1Bh 21h 23h 24h 33h");
    EXPECT_NE(v.find("08h  F000:0120  ROM: the BIOS timer interrupt"), std::string::npos) << v;
    EXPECT_NE(v.find("1Bh  "), std::string::npos);
    EXPECT_NE(v.find("the program: break_trap"), std::string::npos) << v;
    EXPECT_NE(v.find("24h  F000:02F0  ROM: the shell's critical-error handler"), std::string::npos) << v;
}

TEST(Debugger, CommandErrorsAreOneLineAndTheSessionGoesOn) {
    Session s(program("STOPWARD"), kStopwardKeys);
    EXPECT_THROW(debug::parse_command("jump somewhere"), debug::CommandError);
    EXPECT_THROW(debug::parse_command("step 1 2"), debug::CommandError);
    EXPECT_NE(s.run("break no_such_label").find("error: the program's map has no label \"no_such_label\""),
              std::string::npos);
    EXPECT_NE(s.run("break int 300h").find("error:"), std::string::npos);
    EXPECT_NE(s.run("delete 7").find("error: there is no breakpoint 7"), std::string::npos);
    EXPECT_NE(s.run("step").find("stepped"), std::string::npos);
}

// Stepping back N instructions and forward N again gives the machine exactly as it was: every
// register, every byte of memory, every device and DOS's own state.
TEST(Debugger, BackAndForwardAgainIsTheSameMachine) {
    std::mt19937_64 random(20240601);
    struct Run {
        const char* program;
        const char* scenario;
    };
    for (const Run& r : {Run{"STOPWARD", kStopwardKeys}, Run{"CRITDEMO", kCritdemoAnswers}}) {
        // How long the whole run is.
        std::uint64_t length = 0;
        {
            Session whole(program(r.program), r.scenario);
            whole.debugger->run();
            length = whole.machine->instructions();
        }
        for (int trial = 0; trial < property_runs(6); ++trial) {
            debug::Debugger::Config config;
            config.snapshot_interval = 1 + random() % 5000;  // snapshots anywhere, often inside services' reach
            Session s(program(r.program), r.scenario, config);
            const std::uint64_t at = random() % length;
            s.run(fmt::format("goto {}", at));
            const auto expected = s.state();
            const std::uint64_t n = 1 + random() % std::max<std::uint64_t>(1, at);
            s.run(fmt::format("back {}", n));
            EXPECT_LE(s.machine->instructions(), at - std::min(n, at) + 0) << "went back";
            s.run(fmt::format("goto {}", at));
            ASSERT_EQ(s.machine->instructions(), at);
            EXPECT_TRUE(s.state() == expected)
                << r.program << " at " << at << " back " << n << " snapshots every " << config.snapshot_interval;
        }
    }
}

// Edits made at a stop are made again at their instruction: going back before them and on
// again gives the machine exactly as it was after them, wherever they were made (inside DOS
// calls too). In the run's past they are refused.
TEST(Debugger, EditsAreMadeAgainWhenTheRunGoesBackOverThem) {
    std::mt19937_64 random(20270103);
    for (const char* name : {"STOPWARD", "CRITDEMO"}) {
        const char* scenario = name == std::string("STOPWARD") ? kStopwardKeys : kCritdemoAnswers;
        for (int trial = 0; trial < property_runs(6); ++trial) {
            debug::Debugger::Config config;
            config.snapshot_interval = 1 + random() % 3000;
            Session s(program(name), scenario, config);
            const std::uint64_t at = 100 + random() % 4000;
            s.run(fmt::format("goto {}", at));
            const std::string edited = s.run(fmt::format("set dx {}\nwrite b800:{} \"edit\" {}\nset zf 1",
                                                         random() % 0x10000, 2 * (random() % 1000), trial));
            ASSERT_EQ(edited.find("error"), std::string::npos) << edited;
            const std::uint64_t later = at + 1 + random() % 3000;
            s.run(fmt::format("goto {}", later));
            const auto expected = s.state();
            s.run(fmt::format("back {}", later - at + 1 + random() % at));
            // The past refuses an edit: a future is already written after it.
            EXPECT_NE(s.run("set ax 1").find("error: instruction"), std::string::npos);
            s.run(fmt::format("goto {}", later));
            EXPECT_TRUE(s.state() == expected) << name << " edited at " << at << ", compared at " << later
                                               << ", snapshots every " << config.snapshot_interval;
        }
    }
}

// From the ROM on to the program: after the INT 21h that DOS served, or nowhere while the CPU
// waits there for an interrupt.
TEST(Debugger, LeavesTheRomForTheProgram) {
    Session s(program("CRITDEMO"), kCritdemoAnswers);
    s.run("break int 21h ah=40h\ncontinue\ndelete all");
    ASSERT_EQ(s.where(), "F000:0270");
    const std::uint64_t at = s.machine->instructions();
    const debug::Stop stop = s.debugger->leave_rom();
    EXPECT_EQ(stop.reason, "on to the program's next instruction");
    EXPECT_GT(s.machine->instructions(), at);
    EXPECT_LT(linear(s.machine->cpu().regs().cs(), s.machine->cpu().regs().ip), s.machine->memory().rom_start());
    EXPECT_EQ(s.debugger->leave_rom().reason, "in the program already");
}

// The last service calls without the trace: the machine's own record, the past of where the run
// stands however often it was taken back over it.
TEST(Debugger, CallsWithoutTheTrace) {
    MachineConfig config;
    config.trace = false;
    Session s(load_program("STOPWARD", config), kStopwardKeys);
    s.run("goto 2900");
    const std::string first = s.run("calls 4");
    EXPECT_NE(first.find("2842 INT 21h AH=25 AL=1B BX=0250 CX=0002 DX=0139"), std::string::npos) << first;
    const std::string back = s.run("goto 2830\ncalls 2");
    EXPECT_NE(back.find("2829 INT 21h AH=35 AL=1B"), std::string::npos) << back;
    EXPECT_EQ(back.find("2838"), std::string::npos) << back;
    EXPECT_EQ(s.run("goto 2900\ncalls 4"), "> calls 4\n" + first.substr(first.find('\n') + 1));
}

// The debugger attached, stopping and going back on the way, changes nothing the program does.
TEST(Debugger, ARunWithTheDebuggerIsTheRunWithout) {
    struct Run {
        const char* program;
        const char* scenario;
    };
    for (const Run& r : {Run{"STOPWARD", kStopwardKeys}, Run{"CRITDEMO", kCritdemoAnswers}}) {
        test::Setup setup;
        setup.script = r.scenario;
        setup.config.trace = true;
        const test::Run plain = run_program(r.program, setup);

        MachineConfig config;
        config.trace = true;
        Session s(load_program(r.program, config), r.scenario);
        s.run("break int 21h\nbreak int 16h\ncontinue\ncontinue\nstep 50\nback 20\nnext 5\nreverse\nout\ndelete all");
        s.debugger->run();
        s.machine->trace().flush();
        ASSERT_TRUE(s.machine->outcome());
        EXPECT_EQ(s.machine->outcome()->verdict, plain.outcome.verdict);
        EXPECT_EQ(s.machine->outcome()->exit_code, plain.outcome.exit_code);
        EXPECT_EQ(s.machine->outcome()->type, plain.outcome.type);
        EXPECT_EQ(s.results->console.text(), plain.console());
        EXPECT_EQ(s.results->paper.text(), plain.paper());
        EXPECT_EQ(s.results->trace.text(), plain.results->trace.text());
        EXPECT_EQ(s.machine->instructions(), plain.machine->instructions());
    }
}

}  // namespace
}  // namespace pc::test
