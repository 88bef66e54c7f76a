// Scenario points on the machine, exact to the instruction: `when screen shows` fires at the
// first instruction boundary after its text is complete on the screen, however the text got
// there.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cpu/cpu.hpp"
#include "rom/layout.hpp"
#include "support/harness.hpp"

namespace pc {
namespace {

struct Boundary {
    std::uint64_t instructions;
    std::uint16_t cs, ip;
    bool operator==(const Boundary&) const = default;
};
Boundary boundary(const Machine& m) { return {m.instructions(), m.cpu().regs().cs(), m.cpu().regs().ip}; }

// The same run taken one instruction at a time, looking at the screen after each: where the text
// is first complete.
Boundary first_showing(const std::string& text) {
    auto m = test::load_fixture("SCREEN.EXE");
    while (!m->screen().shows(text))
        if (!m->run_for(1)) throw std::runtime_error("the fixture ended without showing " + text);
    return boundary(*m);
}

// SCREEN.EXE puts its texts on the screen through the BIOS, DOS and video memory; each case waits
// for one.
TEST(ScreenShowsPoint, FiresAtTheInstructionThatCompletesTheTextWhicheverWayItCame) {
    struct Case {
        const char* way;
        const char* text;
        const char* after;  // the fixture's label right after the writing instruction, or null: in the ROM
        int back = 0;  // bytes before that label: a REP string instruction paused after a repetition
    };
    const Case cases[] = {
        {"BIOS teletype (INT 10h 0Eh), the last character", "TELETYPE", nullptr},
        {"BIOS write string (INT 10h 13h), one call", "WRITESTRING", nullptr},
        {"DOS 02h through INT 29h", "Q2", nullptr},
        {"DOS 09h through INT 29h", "NINE", nullptr},
        {"DOS 40h on the console through INT 29h", "FORTY", nullptr},
        {"word stores into B800h", "WORD", "after_word_stores"},
        {"byte stores into B800h", "BYTE", "after_byte_stores"},
        {"REP MOVSW into B800h, complete with its last repetition", "BLOCK", "after_block"},
        {"REP MOVSW into B800h, complete with its third repetition of five", "BLO", "after_block", 2},
        {"written into page 1 unseen, then shown by the BIOS (INT 10h 05h)", "PAGE", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        const Boundary expected = first_showing(c.text);
        test::Setup s;
        s.script = std::string("when screen shows \"") + c.text + "\": stop\n";
        const auto run = test::run_fixture("SCREEN.EXE", s);
        ASSERT_EQ(run.outcome.verdict, Outcome::Verdict::Stopped) << test::describe(run.outcome);
        const Boundary fired = boundary(*run.machine);
        EXPECT_EQ(fired.instructions, expected.instructions);
        EXPECT_EQ(fired, expected);
        if (c.after) {
            EXPECT_EQ(linear(fired.cs, fired.ip), run.machine->label_address(c.after, -c.back))
                << "right after the store";
        } else {
            EXPECT_EQ(fired.cs, rom::kSegment) << "inside the BIOS call that wrote it, right after its host trap";
            EXPECT_EQ(fired.ip, rom::offset(rom::Entry::Int10) + 3);
        }
    }
}

// A text already on the screen when its step comes up fires at once; one that never comes keeps
// the step waiting to the end.
TEST(ScreenShowsPoint, TextAlreadyShownFiresAtOnceAndAbsentTextNever) {
    test::Setup s;
    s.script =
        "when screen shows \"FORTY\": expect row 0 is \"TELETYPEQ2NINEFORTY\"\n"
        "when screen shows \"TELETYPE\": stop\n";
    const auto run = test::run_fixture("SCREEN.EXE", s);
    ASSERT_EQ(run.outcome.verdict, Outcome::Verdict::Stopped) << test::describe(run.outcome);
    EXPECT_EQ(boundary(*run.machine), first_showing("FORTY"));

    s.script = "when screen shows \"NOWHERE\": stop\n";
    const auto never = test::run_fixture("SCREEN.EXE", s);
    EXPECT_TRUE(never.exited()) << test::describe(never.outcome);
    ASSERT_NE(never.runner->waiting_step(), nullptr);
    EXPECT_EQ(never.runner->waiting_step()->line, 1);
}

}  // namespace
}  // namespace pc
