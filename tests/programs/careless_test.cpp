// The careless variants of CRITDEMO and STOPWARD, each with one discipline of its interrupt
// routine left out, against the real programs: the emulated PC hands an interrupt routine the
// segment registers a real PC does, so a routine that trusts the DS it finds fails here where it
// would fail on a PC, and gets away with it only where a PC would let it.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "bios/bda.hpp"
#include "cpu/cpu.hpp"
#include "memory/memory.hpp"
#include "support/harness.hpp"
#include "trace/trace.hpp"

namespace pc {
namespace {

// Where break_seen lies: its load-time segment and its offset in it.
struct FarAddress {
    std::uint16_t segment, offset;
};
FarAddress break_seen(const Machine& m) {
    const auto at = m.symbols()->find("break_seen");
    const auto linear_address = m.label_address("break_seen");
    if (!at || !linear_address) throw std::runtime_error("no break_seen in the map");
    return {static_cast<std::uint16_t>((*linear_address - at->offset) >> 4), at->offset};
}

// ---------------------------------------------------------------- CRITDEMO

// DOS enters INT 24h from its own code, DS on its data. The real crit_trap loads its own data
// segment and asks its question; the careless one shows whatever lies in DOS's data at the
// question's offset, never finds the key among its answers and keeps asking.
TEST(CarelessCritdemo, TrustingDossDsShowsDossDataAndTakesNoAnswer) {
    const std::string prompt = "Critical Error Occurred: Abort, Retry, Ignore, Fail? ";
    for (const bool careless : {false, true}) {
        SCOPED_TRACE(careless ? "careless" : "real");
        test::Setup s;
        s.script = "printer offline\nat poll: key a\n";
        s.careless = careless;
        s.config.trace = true;
        const auto run = test::run_program("CRITDEMO", s);
        const std::string out = run.console();
        if (!careless) {
            ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
            EXPECT_EQ(run.type(), TerminationType::CriticalError) << "the answer Abort reached DOS";
            EXPECT_NE(out.find(prompt + "a"), std::string::npos) << out;
        } else {
            EXPECT_EQ(run.outcome.verdict, Outcome::Verdict::Starved) << test::describe(run.outcome);
            EXPECT_EQ(out.find("Critical Error"), std::string::npos) << "no question was asked";
            EXPECT_NE(out.find("PRN"), std::string::npos) << "DOS's device headers were shown instead: " << out;
        }
        // The careless trap read the key, found it among no answers and asked again.
        int questions = 0;
        for (const auto& line : run.trace_lines()) questions += test::count(line, "INT 21h AH=09");
        EXPECT_EQ(questions, careless ? 2 : 1);
        // Neither variant changes a register DOS relies on: the platform has nothing to note.
        for (const auto& note : run.machine->trace().notes()) ADD_FAILURE() << "platform note: " << note;
    }
}

// ---------------------------------------------------------------- STOPWARD

// Where each discipline of break_trap matters. DOS issues INT 23h with the program's own
// registers, so the careless trap's store through DS lands in break_seen; the keyboard interrupt
// issues INT 1Bh with DS on the BIOS data segment, whatever it interrupted, so the careless
// trap's store lands in the BIOS data area and the break is lost. The Ctrl-Break is made to
// arrive while the program's own main loop runs, where the interrupted DS is the program's: only
// the BIOS's own DS tells the two traps apart there.
TEST(CarelessStopward, OnlyTheTrapThatReachesItsFlagThroughCsSeesEveryBreak) {
    struct Case {
        const char* name;
        bool careless;
        const char* script;
        bool reported;
        bool from_keyboard;  // INT 1Bh from INT 09h, else INT 23h from DOS
    };
    const Case cases[] = {
        {"real, Ctrl-C found by DOS", false, "ctrl-c\nkey Esc\n", true, false},
        {"careless, Ctrl-C found by DOS: DS is the program's there", true, "ctrl-c\nkey Esc\n", true, false},
        {"real, Ctrl-Break in the main loop", false, "at label main.no_break: ctrl-break\nkey Esc\n", true, true},
        {"careless, Ctrl-Break in the main loop: DS is the BIOS's", true,
         "at label main.no_break: ctrl-break\nkey Esc\n", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Setup s;
        s.script = c.script;
        s.careless = c.careless;
        std::optional<std::uint16_t> trap_ds;
        std::optional<std::uint32_t> interrupted;  // linear address the keyboard interrupt came in at
        s.probes.emplace_back("break_trap", [&](Machine& m) {
            const cpu::Registers& r = m.cpu().regs();
            trap_ds = r.ds();
            // Under INT 1Bh's frame (IP, CS, FLAGS) INT 09h keeps DS and AX; its
            // own frame, the interrupted CS:IP, lies under those.
            const auto word = [&](int at) {
                return m.memory().read16(r.ss(), static_cast<std::uint16_t>(r.sp() + at));
            };
            if (c.from_keyboard) interrupted = linear(word(12), word(10));
        });
        const auto run = test::run_program("STOPWARD", s);
        ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
        EXPECT_EQ(run.exit_code(), 0);
        EXPECT_EQ(test::count(run.console(), "Control-Break detected."), c.reported ? 1 : 0) << run.console();

        const FarAddress flag = break_seen(*run.machine);
        ASSERT_TRUE(trap_ds) << "break_trap never ran";
        if (c.from_keyboard) {
            EXPECT_EQ(*trap_ds, bda::kSegment) << "INT 1Bh runs with the BIOS's DS";
            EXPECT_EQ(interrupted, run.machine->label_address("main.no_break")) << "the break came in the main loop";
            // The careless store went into the BIOS data area, at break_seen's offset.
            EXPECT_EQ(run.machine->memory().read16(bda::kSegment, flag.offset), c.careless ? 1 : 0);
        } else {
            EXPECT_EQ(*trap_ds, flag.segment) << "INT 23h runs with the program's DS";
        }
    }
}

}  // namespace
}  // namespace pc
