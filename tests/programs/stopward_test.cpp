// STOPWARD end to end: the start-up screen, breaks reported by the main loop, echoed keys, the
// vectors it takes over and gives back, and its exit status.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <utility>

#include "cpu/cpu.hpp"
#include "memory/memory.hpp"
#include "rom/layout.hpp"
#include "support/harness.hpp"

namespace pc {
namespace {

using test::run_program;

// This text is 158 bytes long and holds eight line ends, so the cursor is at the start of row 8
// after it. It is compared byte for byte: a changed message or line end also shifts the screen
// rows and the block sizes checked further down.
const char* const kStartup =
    "\r\n*** STOPWARD running ***\r\n\r\n"
    "Press Ctrl-C or Ctrl-Break to test handler,\r\n"
    "Press the Esc key to exit STOPWARD.\r\n\r\n"
    "STOPWARD has captured interrupt vectors.\r\n\r\n";
// The report brings its own leading line end. An expected text such as "y\r\nControl-Break
// detected.\r\n\r\n" is therefore the echoed y followed by exactly these 29 bytes.
const char* const kReport = "\r\nControl-Break detected.\r\n\r\n";
const char* const kFarewell = "\r\n\r\nSTOPWARD has released interrupt vectors.\r\n";

test::Run stopward(const std::string& script, MachineConfig config = {}) {
    test::Setup s;
    s.script = script;
    s.config = std::move(config);
    return run_program("STOPWARD", s);
}

// What the console shows between the start-up text and the farewell.
std::string middle(const test::Run& run) {
    std::string c = run.console();
    // Searching backwards from position 0 can match at position 0 alone, so this is a "starts
    // with" test. The checks here are EXPECTs because an ASSERT returns without a value and cannot
    // be used in a function that returns a string.
    EXPECT_EQ(c.rfind(kStartup, 0), 0u) << c;
    c = c.substr(std::string(kStartup).size());
    // The search runs from the end, so the last farewell is the one that counts. Anything printed
    // after it is dropped by the cut below and is not compared by the callers.
    const auto end = c.rfind(kFarewell);
    EXPECT_NE(end, std::string::npos) << c;
    // Without a farewell the whole remainder is returned, so the caller's comparison still shows
    // what the program wrote. An empty result means that the farewell followed the start-up text
    // directly.
    return end == std::string::npos ? c : c.substr(0, end);
}

TEST(Stopward, StartUpScreenLineByLine) {
    const auto run = stopward("key Esc\n");
    ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
    EXPECT_EQ(run.exit_code(), 0);
    const char* rows[] = {"",
                          "*** STOPWARD running ***",
                          "",
                          "Press Ctrl-C or Ctrl-Break to test handler,",
                          "Press the Esc key to exit STOPWARD.",
                          "",
                          "STOPWARD has captured interrupt vectors.",
                          "",
                          "",  // the farewell moves down two lines
                          "",
                          "STOPWARD has released interrupt vectors.",
                          ""};
    // The start-up text leaves the cursor on row 8. The farewell's two leading line ends move it
    // to row 10, where its text goes, and its last line end leaves the cursor on row 11, column 0,
    // as checked next.
    for (int r = 0; r < 12; ++r) EXPECT_EQ(run.row(r), rows[r]) << "row " << r;
    EXPECT_EQ(run.machine->screen().cursor_row, 11);
    EXPECT_EQ(run.machine->screen().cursor_column, 0);
    // The screen rows cannot show which control characters produced them, so the raw console bytes
    // are compared as well. With Esc as the one key, nothing may appear between the two texts.
    EXPECT_EQ(run.console(), std::string(kStartup) + kFarewell);
}

TEST(Stopward, BreaksAreReportedOncePerTest) {
    struct Case {
        const char* name;
        const char* script;
        // A plain C string is enough here because none of these cases expects a zero byte. The key
        // test further down needs std::string for that reason.
        const char* middle;
    };
    // The scripts place a break at different points of the loop. A bare line such as "ctrl-break"
    // leaves the moment to the harness, while "at label main.poll+3:" ties it to an address in the
    // program. Those offsets are counted in code bytes, so they must be checked again when the
    // instructions at these labels change.
    const Case cases[] = {
        {"Ctrl-C alone at a status call: echoed by DOS, the status says no key, the report follows",
         "ctrl-c\nkey Esc\n", "^C\r\n\r\nControl-Break detected.\r\n\r\n"},
        {"Ctrl-Break from the keyboard interrupt", "ctrl-break\nkey Esc\n", kReport},
        {"several breaks between two tests give one report",
         "at label main.poll+3: key Ctrl+Break Ctrl+Break Ctrl+Break\nkey Esc\n", kReport},
        {"a break between a status call and its test is reported by that test",
         "at label main.poll+3: ctrl-break\nkey Esc\n", kReport},
        {"a Ctrl-C after a test while a key waits: the key is echoed first, then the report",
         "key x\nat label read_key: ctrl-c\nkey Esc\n", "x^C\r\n\r\nControl-Break detected.\r\n\r\n"},
        {"a Ctrl-Break empties the type-ahead buffer, as the BIOS does",
         "key x\nat label read_key: ctrl-break\nkey y\nkey Esc\n", "y\r\nControl-Break detected.\r\n\r\n"},
        {"a break while the report is written gives no second one",
         "ctrl-break\nat label write_line: ctrl-break\nkey Esc\n", kReport},
        {"a break while Esc is read is never reported", "key Esc\nat label read_key+4: ctrl-break\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = stopward(c.script);
        // A failed ASSERT leaves the whole test, so the remaining cases are not run. A wrong exit
        // status or text is only recorded, and the loop goes on to the next case.
        ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
        EXPECT_EQ(run.exit_code(), 0);
        EXPECT_EQ(middle(run), c.middle);
    }
}

TEST(Stopward, CtrlCAtAStatusCallRestartsItAndItReportsNoKey) {
    test::Setup s;
    s.script = "ctrl-c\nkey Esc\n";
    s.config.trace = true;
    const auto run = run_program("STOPWARD", s);
    ASSERT_TRUE(run.exited());
    const auto lines = run.trace_lines();
    auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("INT 23h: DOS found ^C in function 0Bh") != std::string::npos;
    });
    ASSERT_NE(at, lines.end());
    ASSERT_NE(++at, lines.end());
    EXPECT_NE(at->find("DOS restarts the call"), std::string::npos) << *at;
    ASSERT_NE(++at, lines.end());
    EXPECT_NE(at->find("INT 21h AH=0B"), std::string::npos) << *at;
    EXPECT_NE(at->find("-> AX=0B00"), std::string::npos) << "the status call says no key is waiting: " << *at;
}

TEST(Stopward, KeysAreEchoedAndEscOr155Ends) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        const char* script;
        std::string middle;
    };
    const Case cases[] = {
        {"ordinary keys", "type \"Hi there!\"\nkey Esc\n", "Hi there!"},
        // More than the BIOS's 15-key buffer holds: the keys wait for room, none is lost.
        {"a line longer than the keyboard's buffer", "type \"the quick brown fox jumps over\"\nkey Esc\n",
         "the quick brown fox jumps over"},
        {"a key list longer than the buffer", "key a b c d e f g h i j k l m n o p q r s t Esc\n",
         "abcdefghijklmnopqrst"},
        {"extended keys echo both bytes", "key F1 Up\nkey Esc\n", "\0;\0H"s},
        {"155 ends the loop and is not echoed", "key a\nkey Alt+155\nkey b\n", "a"},
        {"an extended key whose scan code is 155 ends after its first byte", "key a\nraw 9B 00\n", "a\0"s},
        {"key 255 is shown and the key behind it is not lost", "key Alt+255 z\nkey Esc\n", "\xFFz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = stopward(c.script);
        ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
        EXPECT_EQ(run.exit_code(), 0);
        EXPECT_EQ(middle(run), c.middle);
    }
}

TEST(Stopward, BreaksOutsideTheHookGetDosOwnHandling) {
    // Before the hook: DOS finds the ^C at its next look (during the start-up messages) and its
    // own handler ends the program. After the unhook: the same, during the farewell.
    for (const char* script :
         {"at label main: ctrl-c\n", "at label main: ctrl-break\n", "key Esc\nat label main.leave+3: ctrl-break\n",
          "key Esc\nat label main.leave+3: ctrl-c\n"}) {
        SCOPED_TRACE(script);
        const auto run = stopward(script);
        ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
        EXPECT_EQ(run.type(), TerminationType::CtrlC);
        EXPECT_EQ(test::count(run.console(), "^C\r\n"), 1);
        EXPECT_EQ(test::count(run.console(), "Control-Break detected."), 0);
        EXPECT_EQ(run.vector_segment(0x1B), rom::kSegment) << "1Bh is DOS's again";
        EXPECT_EQ(run.vector_offset(0x1B), rom::offset(rom::Entry::DosInt1B));
    }
}

TEST(Stopward, UnhookPutsBackWhatTheHookReadEvenIfTheVectorsChangedMeanwhile) {
    test::Setup s;
    s.script = "key Esc\n";
    std::uint32_t before[2] = {};
    s.before_run = [&](Machine& m) {
        before[0] = m.memory().peek16(0x23 * 4) | (std::uint32_t{m.memory().peek16(0x23 * 4 + 2)} << 16);
        before[1] = m.memory().peek16(0x1B * 4) | (std::uint32_t{m.memory().peek16(0x1B * 4 + 2)} << 16);
    };
    s.probes.emplace_back("read_key", [](Machine& m) {
        // Someone else takes both vectors while STOPWARD holds them.
        for (std::uint16_t v : {std::uint16_t{0x23}, std::uint16_t{0x1B}}) {
            m.memory().write16(0, static_cast<std::uint16_t>(v * 4), 0x1234);
            m.memory().write16(0, static_cast<std::uint16_t>(v * 4 + 2), 0x5678);
        }
    });
    const auto run = run_program("STOPWARD", s);
    ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
    EXPECT_EQ(run.vector_offset(0x23) | (std::uint32_t{run.vector_segment(0x23)} << 16), before[0]);
    EXPECT_EQ(run.vector_offset(0x1B) | (std::uint32_t{run.vector_segment(0x1B)} << 16), before[1]);
}

TEST(Stopward, HooksBothVectorsOnBreakTrapWhileRunning) {
    test::Setup s;
    s.script = "key Esc\n";
    std::uint16_t v23[2] = {}, v1b[2] = {}, trap = 0, code = 0;
    s.probes.emplace_back("read_key", [&](Machine& m) {
        v23[0] = m.memory().peek16(0x23 * 4);
        v23[1] = m.memory().peek16(0x23 * 4 + 2);
        v1b[0] = m.memory().peek16(0x1B * 4);
        v1b[1] = m.memory().peek16(0x1B * 4 + 2);
        code = m.cpu().regs().cs();
        trap = static_cast<std::uint16_t>(*m.label_address("break_trap") - linear(code, 0));
    });
    const auto run = run_program("STOPWARD", s);
    ASSERT_TRUE(run.exited());
    EXPECT_EQ(v23[0], trap);
    EXPECT_EQ(v23[1], code);
    EXPECT_EQ(v1b[0], trap);
    EXPECT_EQ(v1b[1], code);
}

TEST(Stopward, BreakTrapKeepsEverythingAndUsesTwoStackWords) {
    test::Setup s;
    s.script = "ctrl-break\nkey Esc\n";
    bool checked = false;
    s.probes.emplace_back("break_trap", [&](Machine& m) {
        auto& cpu = m.cpu();
        const cpu::Registers entry = cpu.regs();
        const std::uint16_t ret_ip = m.memory().read16(entry.ss(), entry.sp());
        const std::uint16_t ret_cs = m.memory().read16(entry.ss(), static_cast<std::uint16_t>(entry.sp() + 2));
        const std::uint16_t ret_flags = m.memory().read16(entry.ss(), static_cast<std::uint16_t>(entry.sp() + 4));
        std::uint16_t lowest = entry.sp();
        for (int i = 0; i < 50 && !(cpu.regs().cs() == ret_cs && cpu.regs().ip == ret_ip); ++i) {
            ASSERT_EQ(cpu.step(), cpu::StopReason::Budget);
            lowest = std::min(lowest, cpu.regs().sp());
        }
        const cpu::Registers after = cpu.regs();
        ASSERT_EQ(after.cs(), ret_cs);
        ASSERT_EQ(after.ip, ret_ip);
        for (int r = 0; r < 8; ++r) {
            if (r == 4) continue;  // SP: the frame is gone, checked below
            EXPECT_EQ(after.gpr[r], entry.gpr[r]) << "register " << r;
        }
        EXPECT_EQ(after.sp(), entry.sp() + 6) << "the interrupt frame is gone";
        EXPECT_EQ(after.ds(), entry.ds());
        EXPECT_EQ(after.es(), entry.es());
        EXPECT_EQ(after.ss(), entry.ss());
        EXPECT_EQ(after.flags, ret_flags) << "every flag as the interrupt found it";
        EXPECT_EQ(entry.sp() - lowest, 4) << "two words beyond the three-word frame";
        checked = true;
    });
    const auto run = run_program("STOPWARD", s);
    ASSERT_TRUE(run.exited());
    EXPECT_TRUE(checked);
    EXPECT_EQ(middle(run), kReport);
}

TEST(Stopward, ExitStatusTellsWhetherTheFarewellAndTheOutputGotThrough) {
    struct Case {
        const char* name;
        StandardStreams::Output output;
        std::optional<std::size_t> limit;
        int status;
    };
    const Case cases[] = {
        {"console", StandardStreams::Output::Console, std::nullopt, 0},
        {"a file", StandardStreams::Output::Capture, std::nullopt, 0},
        {"closed: the farewell cannot be written", StandardStreams::Output::Closed, std::nullopt, 255},
        {"a disk that fills: buffered output is lost at the end", StandardStreams::Output::Capture, 100, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MachineConfig config;
        config.streams.output = c.output;
        config.streams.output_limit = c.limit.value_or(StandardStreams::kDefaultOutputLimit);
        const auto run = stopward("key a\nkey Esc\n", config);
        ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
        EXPECT_EQ(run.exit_code(), c.status);
    }
}

TEST(Stopward, RedirectedOutputHoldsTheMessagesAndTheEchoes) {
    MachineConfig config;
    config.streams.output = StandardStreams::Output::Capture;
    const auto run = stopward("key a\nctrl-break\nkey b\nkey Esc\n", config);
    ASSERT_TRUE(run.exited());
    // The echoes go straight to DOS; the messages wait in the 512-byte block until the end.
    EXPECT_EQ(run.standard_output(), std::string("ab") + kStartup + kReport + kFarewell);
}

// Into a file, the runtime writes its 512-byte block only when it is full, whatever it ends on:
// with 383 breaks a block ends between the CR and the LF of a report, and is still written whole.
TEST(Stopward, RedirectedOutputGoesOutInFullBlocksOf512) {
    std::string script;
    for (int i = 0; i < 383; ++i) script += "ctrl-break\n";
    script += "key Esc\n";
    test::Setup s;
    s.script = script;
    s.config.streams.output = StandardStreams::Output::Capture;
    s.config.trace = true;
    const auto run = run_program("STOPWARD", s);
    ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
    EXPECT_EQ(run.exit_code(), 0);
    std::string reports;
    for (int i = 0; i < 383; ++i) reports += kReport;
    const std::string all = kStartup + reports + kFarewell;
    EXPECT_EQ(run.standard_output(), all);

    const std::regex write(R"(INT 21h AH=40 .*BX=0001 CX=([0-9A-F]{4}) )");
    std::vector<std::size_t> sizes;
    for (const auto& line : run.trace_lines()) {
        std::smatch m;
        if (std::regex_search(line, m, write)) sizes.push_back(std::stoul(m[1].str(), nullptr, 16));
    }
    ASSERT_EQ(sizes.size(), all.size() / 512 + 1);
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 512u) << "write " << i;
    EXPECT_EQ(sizes.back(), all.size() % 512);
    // One of the blocks ends on a report's CR, its LF starting the next one.
    bool split = false;
    for (std::size_t end = 512; end < all.size(); end += 512)
        split = split || (all[end - 1] == '\r' && all[end] == '\n');
    EXPECT_TRUE(split) << "the case this run is for";
}

TEST(Stopward, EndsAtOnceUnderDos1) {
    MachineConfig config;
    config.dos_version = {1, 25};
    const auto run = stopward("", config);
    ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
    EXPECT_EQ(run.exit_code(), 0);
    EXPECT_EQ(run.console(), "");
    // The empty script offers no key, so the program has to end by itself. The low instruction
    // count shows that it does so right away, not after a silent run through the loop.
    EXPECT_LT(run.machine->instructions(), 100u);
}

TEST(Stopward, AbortToDosQuestionWhileHookedLeavesNoVectorBehind) {
    // Output to the printer, which goes off line once the vectors are hooked; the answer to DOS's
    // question is Abort. DOS ends the program; Ctrl-Break must not lead into its freed memory.
    MachineConfig config;
    config.streams.output = StandardStreams::Output::Printer;
    test::Setup s;
    s.config = config;
    // The printer fails at the label where the hooking starts, so the messages already sent get
    // through and a later write meets the error. The "a" answers DOS's question and is shown
    // there; it is not a key for the program's loop.
    s.script = "at label hook_break_vectors: printer offline\nkey a\n";
    const auto run = run_program("STOPWARD", s);
    ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
    EXPECT_EQ(run.type(), TerminationType::CriticalError);
    EXPECT_NE(run.console().find("Write fault error writing device PRN\r\nAbort, Retry, Ignore, Fail?a\r\n"),
              std::string::npos)
        << run.console();
    EXPECT_EQ(run.vector_segment(0x1B), rom::kSegment);
    EXPECT_EQ(run.vector_offset(0x1B), rom::offset(rom::Entry::DosInt1B));
    EXPECT_TRUE(run.machine->dangling_vectors().empty());
}

// Random streams of keys and breaks: every ordinary key is echoed once and in order, no report
// comes without a break, and the program ends only on Esc.
TEST(Stopward, RandomKeyAndBreakStreamsKeepTheLoopsPromises) {
    const int runs = test::property_runs(2000);
    for (int seed = 1; seed <= runs; ++seed) {
        std::mt19937 rng(static_cast<unsigned>(seed));
        // Start once the vectors are hooked; the steps then come at polls or after a while.
        std::string script = "at label main.poll: expect screen contains \"captured\"\n";
        std::string echoed;
        int breaks = 0;
        const int steps = std::uniform_int_distribution<int>(0, 12)(rng);
        std::vector<int> kinds(static_cast<std::size_t>(steps)), delays(static_cast<std::size_t>(steps));
        for (int i = 0; i < steps; ++i) {
            kinds[static_cast<std::size_t>(i)] = std::uniform_int_distribution<int>(0, 9)(rng);
            delays[static_cast<std::size_t>(i)] = std::uniform_int_distribution<int>(0, 3)(rng);
        }
        // A Ctrl-Break empties the type-ahead buffer: let it come only at a poll that follows a
        // poll, when no typed key can still be on its way.
        for (int i = 0; i < steps; ++i)
            if (kinds[static_cast<std::size_t>(i)] == 6 || kinds[static_cast<std::size_t>(i)] == 7) {
                delays[static_cast<std::size_t>(i)] = 0;
                if (i > 0) delays[static_cast<std::size_t>(i - 1)] = 0;
            }
        for (int i = 0; i < steps; ++i) {
            const int kind = kinds[static_cast<std::size_t>(i)];
            const int delay = delays[static_cast<std::size_t>(i)];
            const std::string point = delay == 0 ? "" : "after " + std::to_string(delay * 700) + " instructions: ";
            if (kind < 6) {
                // Letters and digits, or a code typed on the keypad: none that DOS or the loop take
                // for themselves (^C, ^P, ^S, Esc, 155), and no CR or LF, which would make the
                // console's text ambiguous next to the report's own line ends.
                int code = std::uniform_int_distribution<int>(0, 1)(rng)
                               ? "abcdefghijklmnopqrstuvwxyz0123456789"[std::uniform_int_distribution<int>(0, 35)(rng)]
                               : std::uniform_int_distribution<int>(1, 254)(rng);
                if (code == 3 || code == 10 || code == 13 || code == 0x10 || code == 0x13 || code == 27 || code == 155)
                    code = 'q';
                const bool plain = (code >= 'a' && code <= 'z') || (code >= '0' && code <= '9');
                script +=
                    point +
                    (plain ? "key " + std::string(1, static_cast<char>(code)) : "key Alt+" + std::to_string(code)) +
                    "\n";
                echoed += static_cast<char>(code);
            } else if (kind < 8) {
                script += point + "ctrl-break\n";
                ++breaks;
            } else if (kind < 9) {
                script += point + "ctrl-c\n";
                ++breaks;
            } else {
                const int f = std::uniform_int_distribution<int>(1, 10)(rng);
                script += point + "key F" + std::to_string(f) + "\n";
                echoed += '\0';
                echoed += static_cast<char>(0x3A + f);  // F1 is scan code 3Bh
            }
        }
        script += "key Esc\n";
        SCOPED_TRACE("seed " + std::to_string(seed) + ":\n" + script);
        test::Setup s;
        s.script = script;
        const auto run = run_program("STOPWARD", s);
        ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
        ASSERT_EQ(run.exit_code(), 0);
        ASSERT_EQ(run.runner->steps_delivered(), static_cast<std::size_t>(steps + 2)) << "ended before Esc";
        const std::string rest = middle(run);
        // Read the console from the left: reports, DOS's ^C echoes (a ^C that DOS finds while a
        // report is being written restarts that write: part of the report, the echo, then the
        // whole report), and the echoed keys.
        const std::string report = kReport;
        const std::string caret = "^C\r\n";
        std::string keys;
        int reports = 0, carets = 0;
        for (std::size_t at = 0; at < rest.size();) {
            if (rest.compare(at, report.size(), report) == 0) {
                ++reports;
                at += report.size();
                continue;
            }
            std::size_t part = 0;
            while (part < report.size() && at + part < rest.size() && rest[at + part] == report[part]) ++part;
            if (rest.compare(at + part, caret.size(), caret) == 0) {
                ++carets;
                at += part + caret.size();
                continue;
            }
            keys += rest[at++];
        }
        ASSERT_LE(reports, breaks) << "a report without a break";
        ASSERT_EQ(carets, test::count(script, "ctrl-c")) << "each Ctrl-C is found by DOS once";
        ASSERT_EQ(keys, echoed);
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace pc
