// What must hold for every run: random printer faults and answers for CRITDEMO, random mouse
// hands for MOUSEPOS, and every program under hostile conditions. Each failing case names its
// seed so it can be replayed.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "cpu/cpu.hpp"
#include "loader/program_image.hpp"
#include "mouse/mouse.hpp"
#include "support/harness.hpp"
#include "trace/trace.hpp"

namespace pc {
namespace {

// Counts the passes of CRITDEMO's printer loop and the answers its handler hands DOS.
struct CritdemoCounter {
    int passes = 0;
    std::array<int, 4> answers{};

    void attach(test::Hooks& hooks, Machine& m) {
        hooks.at(*m.label_address("start.print"), [this](Machine&) { ++passes; });
        hooks.at(*m.label_address("__code_end", -1), [this](Machine& at) { ++answers[at.cpu().regs().al() & 3]; });
    }
    int finished_calls() const { return std::max(0, passes - 1); }  // the first pass starts the loop
};

// CRITDEMO under random printer states and answers: the paper holds exactly the asterisks DOS
// counted as printed, every question is answered, Abort ends with type 2, the handler hands
// every register back, and the stack stays within its 128 bytes.
TEST(Invariants, CritdemoUnderRandomPrinterFaultsAndAnswers) {
    const char* const states[] = {"ready", "offline", "paper-out", "unattached"};
    const char* const keys[] = {"a", "A", "r", "R", "i", "I", "f", "F", "x", "5", "Space", "F7"};
    const int total = test::property_runs(2000);
    for (int seed = 1; seed <= total; ++seed) {
        std::mt19937 rng(static_cast<unsigned>(seed));
        std::string scenario;
        const int steps = std::uniform_int_distribution<int>(1, 14)(rng);
        for (int i = 0; i < steps; ++i) {
            if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
                const char* state = states[std::uniform_int_distribution<int>(0, 3)(rng)];
                scenario += std::uniform_int_distribution<int>(0, 1)(rng)
                                ? "after " + std::to_string(std::uniform_int_distribution<int>(0, 5)(rng)) +
                                      " printed: printer " + state + "\n"
                                : std::string("at printer call: printer ") + state + "\n";
            } else {
                scenario += std::string("key ") + keys[std::uniform_int_distribution<int>(0, 11)(rng)] + "\n";
            }
        }
        // End it one way or another: Abort to the next question, a Ctrl-C, or the scenario's stop.
        const int ending = std::uniform_int_distribution<int>(0, 2)(rng);
        scenario += ending == 0   ? "at printer call: printer offline\nkey a\n"
                    : ending == 1 ? "at printer call: printer ready\nafter 3 printed: ctrl-c\n"
                                  : "at printer call: printer ready\nafter 4 printed: stop\n";
        SCOPED_TRACE("seed " + std::to_string(seed) + ":\n" + scenario);

        test::Results results;
        auto machine = test::load_program("CRITDEMO");
        results.attach(*machine);
        script::Runner runner(*machine, script::parse(scenario));
        const EventStack::Layer scenario_layer = machine->events().push(runner);
        test::Hooks hooks(*machine);
        CritdemoCounter counter;
        counter.attach(hooks, *machine);
        // A scenario can leave the program waiting for a key while its next step waits for
        // printing: that run ends on the budget, which is still a clear end.
        const Outcome o = machine->run_to_end(100'000);
        ASSERT_NE(o.verdict, Outcome::Verdict::Fault) << test::describe(o);
        ASSERT_TRUE(machine->dangling_vectors().empty());
        ASSERT_TRUE(machine->rom_intact());

        const std::string paper = results.paper.text();
        ASSERT_EQ(paper, std::string(paper.size(), '*')) << "nothing but asterisks on the paper";
        // Each printer call DOS finished either printed its asterisk or was answered Ignore or
        // Fail, which ends the call without it. Only a call still in progress when the run
        // stopped can have printed without finishing.
        const int dropped = counter.answers[0] + counter.answers[3];
        const int surplus = static_cast<int>(paper.size()) + dropped - counter.finished_calls();
        const bool exited = o.verdict == Outcome::Verdict::Exited;
        ASSERT_TRUE(surplus == 0 || (surplus == 1 && !exited))
            << "asterisks DOS counted: " << paper.size() << " printed, " << dropped << " dropped, "
            << counter.finished_calls() << " calls finished";

        // Every question shown ends with the key that answered it or asked again; only one still
        // waiting at the end is unanswered.
        const std::string console = results.console.text();
        const std::string prompt = "Critical Error Occurred: Abort, Retry, Ignore, Fail? ";
        const int questions = test::count(console, prompt);
        const int keys_read = questions - (console.ends_with(prompt) ? 1 : 0);
        int answered = 0;
        for (int code = 0; code < 4; ++code) answered += counter.answers[static_cast<std::size_t>(code)];
        ASSERT_LE(answered, keys_read);

        if (counter.answers[2] > 0) {
            ASSERT_TRUE(exited);
            ASSERT_EQ(o.type, TerminationType::CriticalError) << "Abort ends at once";
            ASSERT_EQ(o.exit_code, 0);
            ASSERT_TRUE(console.ends_with("a") || console.ends_with("A"));
        }
        if (exited && o.type == TerminationType::CriticalError) {
            ASSERT_EQ(counter.answers[2], 1);
        }
        for (const auto& note : machine->trace().notes())
            ASSERT_EQ(note.find("INT 24h handler changed"), std::string::npos) << note;
        const auto used = machine->stack_high_water();
        ASSERT_TRUE(used.has_value());
        ASSERT_LE(*used, 128u) << "the stack's high-water mark";
        if (HasFailure()) break;
    }
}

// MOUSEPOS under a random hand: the text always shows the last polled position, the loop ends at
// the first pass that sees left and right down together, and nothing but the pointer is written
// outside row 0.
class RandomHand final : public EventSource {
public:
    RandomHand(Machine& m, unsigned seed, int buttons) : machine_(m), rng_(seed), buttons_(buttons) {}

    bool on_poll(PollKind kind, bool) override {
        if (kind != PollKind::Mouse) return false;
        check_screen();
        if (ended_) {
            failure_ = "a poll after the pass that saw both buttons down";
            return false;
        }
        // The hand moves or changes buttons, then the driver answers this poll.
        switch (std::uniform_int_distribution<int>(0, 3)(rng_)) {
            case 0:
            case 1:
                machine_.mouse_move(std::uniform_int_distribution<int>(0, 639)(rng_),
                                    std::uniform_int_distribution<int>(0, 199)(rng_));
                break;
            case 2: {
                const auto mask =
                    static_cast<std::uint8_t>(1u << std::uniform_int_distribution<int>(0, buttons_ - 1)(rng_));
                machine_.mouse_buttons(mask, (machine_.mouse()->buttons() & mask) == 0);
                break;
            }
            default: break;
        }
        if (++polls_ > 60) machine_.mouse_buttons(3, true);  // bound the run
        x_ = machine_.mouse()->x() & ~7;
        y_ = machine_.mouse()->y() & ~7;
        polled_ = true;
        ended_ = (machine_.mouse()->buttons() & 3) == 3;
        return true;
    }
    bool exhausted() const override { return false; }

    // Called at each poll: what the pass before it left on the screen.
    void check_screen() {
        if (!polled_ || !failure_.empty()) return;
        const TextScreen s = machine_.screen();
        char expected[40];
        std::snprintf(expected, sizeof expected, "X = %3d  Y = %3d", x_, y_);
        std::string row0;
        for (int c = 0; c < 16; ++c) row0 += static_cast<char>(s.char_at(0, c));
        const int pointer_row = machine_.mouse()->y() / 8, pointer_col = machine_.mouse()->x() / 8;
        if (row0 != expected && !(pointer_row == 0 && pointer_col < 16))
            failure_ = "row 0 shows \"" + row0 + "\", not \"" + expected + "\"";
        for (int r = 1; r < TextScreen::kRows; ++r)
            for (int c = 0; c < TextScreen::kColumns; ++c) {
                if (r == pointer_row && c == pointer_col) continue;
                if (s.char_at(r, c) != ' ' || s.attr_at(r, c) != 0x07)
                    failure_ = "row " + std::to_string(r) + " column " + std::to_string(c) + " was written";
            }
    }

    const std::string& failure() const { return failure_; }
    bool ended() const { return ended_; }

private:
    Machine& machine_;
    std::mt19937 rng_;
    int buttons_;
    int polls_ = 0;
    int x_ = 0, y_ = 0;
    bool polled_ = false;
    bool ended_ = false;
    std::string failure_;
};

TEST(Invariants, MouseposUnderARandomHand) {
    const int total = test::property_runs(2000);
    for (int seed = 1; seed <= total; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        MachineConfig config;
        config.mouse = seed % 2 ? MouseSetup::TwoButtons : MouseSetup::ThreeButtons;
        auto machine = test::load_program("MOUSEPOS", config);
        RandomHand hand(*machine, static_cast<unsigned>(seed), seed % 2 ? 2 : 3);
        const EventStack::Layer hand_layer = machine->events().push(hand);
        const Outcome o = machine->run_to_end(20'000'000);
        ASSERT_EQ(o.verdict, Outcome::Verdict::Exited) << test::describe(o);
        ASSERT_EQ(o.exit_code, 0);
        ASSERT_TRUE(hand.ended());
        ASSERT_EQ(hand.failure(), "");
        ASSERT_TRUE(machine->dangling_vectors().empty());
        ASSERT_TRUE(machine->rom_intact());
        const TextScreen s = machine->screen();
        std::string row0;
        for (int c = 0; c < 16; ++c) row0 += static_cast<char>(s.char_at(0, c));
        ASSERT_EQ(row0, "Have a Mice Day!");
    }
}

// Every program under hostile conditions ends with a clear verdict: it exits, or it starves
// waiting for input that cannot come; never a fault, a runaway or a crash. Vectors and ROM are
// checked by the harness.
TEST(Invariants, EveryProgramUnderHostileConditions) {
    struct Program {
        const char* name;
        const char* script;  // what ends it when all goes well
    };
    const Program programs[] = {
        {"GREET", ""},
        {"STOPWARD", "key x Esc\n"},
        {"CRITDEMO", "after 3 printed: ctrl-c\n"},
        {"MOUSEPOS", "mouse press left right\n"},
    };
    struct Condition {
        const char* name;
        std::function<void(MachineConfig&)> set;
        std::string extra_script;
    };
    auto bytes = [](std::string text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    const Condition conditions[] = {
        {"standard output closed", [](MachineConfig& c) { c.streams.output = StandardStreams::Output::Closed; }, ""},
        {"standard output full at once",
         [](MachineConfig& c) {
             c.streams.output = StandardStreams::Output::Capture;
             c.streams.output_limit = 0;
         },
         ""},
        {"standard output full after 40 bytes",
         [](MachineConfig& c) {
             c.streams.output = StandardStreams::Output::Capture;
             c.streams.output_limit = 40;
         },
         ""},
        {"standard output to an off-line printer, answered Abort",
         [](MachineConfig& c) { c.streams.output = StandardStreams::Output::Printer; },
         "at printer call: printer offline\nkey a\n"},
        {"standard input empty", [&](MachineConfig& c) { c.streams.input = StandardStreams::Input::Bytes; }, ""},
        {"standard input of ^C bytes",
         [&](MachineConfig& c) {
             c.streams.input = StandardStreams::Input::Bytes;
             c.streams.input_bytes = bytes("\x03\x03x\x03\x1b");
         },
         ""},
        {"DOS 1.25",
         [](MachineConfig& c) {
             c.dos_version = {1, 25};
         },
         ""},
        {"DOS 2.11",
         [](MachineConfig& c) {
             c.dos_version = {2, 11};
         },
         ""},
        {"DOS 3.30",
         [](MachineConfig& c) {
             c.dos_version = {3, 30};
         },
         ""},
        {"DOS 5.00",
         [](MachineConfig& c) {
             c.dos_version = {5, 0};
         },
         ""},
        {"no mouse driver, null vector", [](MachineConfig& c) { c.mouse = MouseSetup::AbsentNull; }, ""},
        {"no printer port", [](MachineConfig& c) { c.printer_port = false; }, "after 20000 instructions: ctrl-c\n"},
    };
    for (const auto& p : programs)
        for (const auto& c : conditions) {
            SCOPED_TRACE(std::string(p.name) + " with " + c.name);
            test::Setup s;
            c.set(s.config);
            s.script = c.extra_script.empty() ? p.script : c.extra_script + p.script;
            s.budget = 50'000'000;
            const auto run = test::run_program(p.name, s);
            const auto v = run.outcome.verdict;
            if (std::string(p.name) == "GREET" && s.config.dos_version.major == 1) {
                // GREET asks for no version: DOS 1 has neither 40h nor 4Ch, so it runs on into
                // its data, and the PC stops it at the first byte that is no 8086 instruction
                // (lenient, it runs on through whatever it finds there).
                if (test::lenient_runs()) {
                    EXPECT_NE(v, Outcome::Verdict::Exited);
                    continue;
                }
                EXPECT_EQ(v, Outcome::Verdict::Fault);
                EXPECT_NE(run.outcome.message.find("is not an 8086 instruction"), std::string::npos)
                    << run.outcome.message;
                continue;
            }
            EXPECT_TRUE(v == Outcome::Verdict::Exited || v == Outcome::Verdict::Starved) << test::describe(run.outcome);
            if (v == Outcome::Verdict::Exited) {
                EXPECT_LE(static_cast<int>(run.type()), 2);
                if (run.type() != TerminationType::Normal) {
                    EXPECT_EQ(run.exit_code(), 0) << "DOS ends a program with code 0";
                }
            }
        }
}

TEST(Invariants, TooLittleMemoryIsRefusedAsDosRefusesIt) {
    for (const char* name : {"STOPWARD", "MOUSEPOS"}) {
        SCOPED_TRACE(name);
        MachineConfig config;
        config.memory_kb = 10;
        const auto machine_ptr = make_machine(config);
        Machine& machine = *machine_ptr;
        try {
            machine.load(name, test::read_bytes(test::program_path(name)));
            ADD_FAILURE() << "loaded";
        } catch (const LoadError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Program too big to fit in memory", 0), 0u) << e.what();
        }
    }
}

}  // namespace
}  // namespace pc
