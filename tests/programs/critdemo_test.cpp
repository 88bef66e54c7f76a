// CRITDEMO on the emulated PC: its own critical-error question while it keeps the printer busy.
// What the user sees (screen, paper, redirected output), how the program ends, and what DOS gets
// back from crit_trap: the action code and the registers it handed over.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cpu/cpu.hpp"
#include "memory/memory.hpp"
#include "support/harness.hpp"
#include "trace/trace.hpp"

namespace {

using pc::Machine;
using pc::MachineConfig;
using pc::StandardStreams;
using pc::TerminationType;
using pc::TextScreen;
using ProgramRun = pc::test::Run;
using ProgramSetup = pc::test::Setup;

const std::string kBanner = "Int 24H Handler Demo";
const std::string kPrompt = "Critical Error Occurred: Abort, Retry, Ignore, Fail? ";  // ends in a blank
constexpr int kPromptColumns = 53;
constexpr int kFirstQuestionRow = 3;  // row 0 empty, banner, the empty line the question's CR LF leaves

std::uint32_t vector_24h(const Machine& m) {
    return m.memory().peek16(0x90) | (std::uint32_t{m.memory().peek16(0x92)} << 16);
}

// Runs CRITDEMO with the scenario and keeps vector 24h as it was before the program started.
struct CritRun {
    ProgramRun run;
    std::uint32_t vector_before = 0;

    std::uint32_t vector_after() const { return vector_24h(*run.machine); }
    std::string row(int r) const { return run.row(r); }
};

CritRun run_critdemo(const std::string& script, MachineConfig config = {}, std::function<void(Machine&)> before = {}) {
    config.trace = true;
    CritRun result;
    ProgramSetup setup;
    setup.script = script;
    setup.config = config;
    setup.before_run = [&](Machine& m) {
        result.vector_before = vector_24h(m);
        if (before) before(m);
    };
    result.run = pc::test::run_program("CRITDEMO", setup);
    return result;
}

// Trace lines (without their instruction counts) that begin with `prefix`.
std::vector<std::string> traced(const ProgramRun& run, std::string_view prefix) {
    std::vector<std::string> found;
    for (const auto& line : run.trace_lines()) {
        const auto at = line.find_first_not_of(' ');
        const auto text = line.substr(line.find(' ', at) + 1);
        if (text.starts_with(prefix)) found.push_back(text);
    }
    return found;
}

// Printer calls (function 05h) that came back to the program.
std::size_t printer_calls_completed(const ProgramRun& run) { return traced(run, "INT 21h AH=05").size(); }

std::string int24_line(const char* ah, const char* di, int al, const char* action) {
    return "INT 24h AH=" + std::string(ah) + " DI=" + di + " BP:SI=0070:0070 -> AL=0" + std::to_string(al) + " " +
           action;
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The screen reads `rows` from the top (trailing blanks aside), the rest is blank, and every cell
// keeps the attribute 07h that DOS's teletype output leaves alone.
void expect_screen(const ProgramRun& run, const std::vector<std::string>& rows) {
    const TextScreen s = run.machine->screen();
    for (int r = 0; r < TextScreen::kRows; ++r) {
        const std::string want = r < static_cast<int>(rows.size()) ? trimmed(rows[static_cast<std::size_t>(r)]) : "";
        EXPECT_EQ(run.row(r), want) << "row " << r;
        for (int c = 0; c < TextScreen::kColumns; ++c)
            if (s.attr_at(r, c) != 0x07)
                ADD_FAILURE() << "attribute " << int{s.attr_at(r, c)} << " at " << r << "," << c;
    }
}

void expect_cursor(const ProgramRun& run, int row, int column) {
    const TextScreen s = run.machine->screen();
    EXPECT_EQ(s.cursor_row, row);
    EXPECT_EQ(s.cursor_column, column);
}

// No platform note: crit_trap kept what DOS relies on and called only what DOS allows.
void expect_no_notes(const ProgramRun& run) {
    for (const auto& note : run.machine->trace().notes()) ADD_FAILURE() << "platform note: " << note;
}

void expect_ended(const CritRun& c, TerminationType type) {
    ASSERT_TRUE(c.run.exited()) << pc::test::describe(c.run.outcome);
    EXPECT_EQ(c.run.type(), type);
    EXPECT_EQ(c.run.exit_code(), 0);
    EXPECT_EQ(c.vector_after(), c.vector_before) << "vector 24h is not back as before the program";
}

// Delivers the scenario's events and, besides, calls hooks when execution reaches addresses: on
// the machine's event stack while it lives.
class Probe {
public:
    Probe(Machine& m, const std::string& script)
        : runner_(m, pc::script::parse(script)), runner_layer_(m.events().push(runner_)), hooks_(m) {}

    void at(std::uint32_t linear, std::function<void(pc::cpu::Registers&)> hook) {
        hooks_.at(linear, [hook = std::move(hook)](Machine& m) { hook(m.cpu().regs()); });
    }

private:
    pc::script::Runner runner_;
    pc::EventStack::Layer runner_layer_;
    pc::test::Hooks hooks_;
};

// ---------------------------------------------------------------- a working printer

TEST(CritdemoPrinting, WorkingPrinterGetsAsterisksUntilABreakEndsTheProgram) {
    for (const char* key : {"ctrl-c", "ctrl-break"}) {
        SCOPED_TRACE(key);
        const CritRun c = run_critdemo(std::string("after 20 printed: expect row 0 is \"\", expect row 1 is \"") +
                                       kBanner + "\", expect row 2 is \"\", expect cursor 2 0, " + key);
        expect_ended(c, TerminationType::CtrlC);
        const std::string paper = c.run.paper();
        EXPECT_GE(paper.size(), 20u);
        EXPECT_EQ(paper, std::string(paper.size(), '*'));
        expect_screen(c.run, {"", kBanner, "^C"});
        expect_cursor(c.run, 3, 0);
        EXPECT_TRUE(traced(c.run, "INT 24h").empty());
        expect_no_notes(c.run);
    }
}

// CRITDEMO asks for no key while it prints: steps with no point (an expect, a stop: "at any poll")
// come at its printer calls, the next one each, before that call prints.
TEST(CritdemoPrinting, StepsAtAnyPollComeAtItsPrinterCalls) {
    for (const char* script : {"expect row 1 is \"Int 24H Handler Demo\"\nexpect cursor 2 0\nstop\n",
                               "at any poll: expect screen contains \"Demo\"\nat any poll: stop\n"}) {
        SCOPED_TRACE(script);
        const CritRun c = run_critdemo(script);
        EXPECT_EQ(c.run.outcome.verdict, pc::Outcome::Verdict::Stopped) << pc::test::describe(c.run.outcome);
        EXPECT_EQ(c.run.paper().size(), 1u) << "the second call stops it before it prints";
    }
}

// Without a printer port the BIOS leaves the status "busy": DOS waits inside the first printer
// call, looking for Ctrl-C, and never asks the question.
TEST(CritdemoPrinting, WithoutAPrinterPortDosWaitsUntilCtrlC) {
    const CritRun c =
        run_critdemo("after 20 ticks: expect row 3 is \"\", ctrl-c", MachineConfig{.printer_port = false});
    expect_ended(c, TerminationType::CtrlC);
    EXPECT_EQ(c.run.paper(), "");
    expect_screen(c.run, {"", kBanner, "^C"});
    EXPECT_EQ(printer_calls_completed(c.run), 0u);
    EXPECT_TRUE(traced(c.run, "INT 24h").empty());
}

// ---------------------------------------------------------------- the question

TEST(CritdemoQuestion, EachPrinterFaultBringsTheQuestionBelowTheBannersEmptyLine) {
    struct Case {
        const char* state;
        const char* code;
    };
    for (const Case& k : {Case{"offline", "000A"}, Case{"paper-out", "0009"}, Case{"unattached", "0002"}}) {
        SCOPED_TRACE(k.state);
        const CritRun c = run_critdemo(std::string("printer ") + k.state + "\nat poll: key a");
        expect_ended(c, TerminationType::CriticalError);
        expect_screen(c.run, {"", kBanner, "", kPrompt + "a"});
        expect_cursor(c.run, kFirstQuestionRow, kPromptColumns + 1);  // right behind the echo
        EXPECT_EQ(c.run.paper(), "");
        EXPECT_EQ(traced(c.run, "INT 24h"), std::vector<std::string>{int24_line("BF", k.code, 2, "Abort")});
        expect_no_notes(c.run);
    }
}

// What each key answers and what DOS makes of it. The printer comes back with the key, so the
// asterisk after the answer reaches the paper; a Ctrl-C right after it ends the run.
TEST(CritdemoQuestion, EachAnswerKeyGivesItsActionCode) {
    enum class Then { Ends, SameAsteriskPrinted, NextAsterisk };
    struct Case {
        const char* key;  // in the scenario language
        std::string echoes;  // one character per question asked
        int code;
        const char* action;  // what DOS did with it
        Then then;
        pc::DosVersion dos{};
    };
    const std::string nul(1, '\0');
    const Case cases[] = {
        {"a", "a", 2, "Abort", Then::Ends},
        {"A", "A", 2, "Abort", Then::Ends},
        {"r", "r", 1, "Retry", Then::SameAsteriskPrinted},
        {"R", "R", 1, "Retry", Then::SameAsteriskPrinted},
        {"i", "i", 0, "Ignore", Then::NextAsterisk},
        {"I", "I", 0, "Ignore", Then::NextAsterisk},
        {"f", "f", 3, "Fail", Then::NextAsterisk},
        {"F", "F", 3, "Fail", Then::NextAsterisk},
        // Extended keys come as 00h, which asks again, then the scan code, compared as a letter.
        {"F7", nul + "A", 2, "Abort", Then::Ends},
        {"Ins", nul + "R", 1, "Retry", Then::SameAsteriskPrinted},
        {"PgUp", nul + "I", 0, "Ignore", Then::NextAsterisk},
        {"raw 46 00", nul + "F", 3, "Fail", Then::NextAsterisk},
        // DOS 2 knows no Fail: 3 acts as Ignore.
        {"f", "f", 3, "Ignore", Then::NextAsterisk, {2, 11}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.key) + " on DOS " + std::to_string(k.dos.major));
        const std::string key = std::string(k.key).starts_with("raw") ? k.key : std::string("key ") + k.key;
        const CritRun c = run_critdemo("printer offline\nat poll: printer ready, " + key + "\nafter 1 printed: ctrl-c",
                                       MachineConfig{.dos_version = k.dos});
        expect_ended(c, k.then == Then::Ends ? TerminationType::CriticalError : TerminationType::CtrlC);

        std::vector<std::string> rows{"", kBanner, ""};
        for (const char echo : k.echoes) rows.push_back(kPrompt + echo);
        if (k.then != Then::Ends) rows.back() += "^C";  // crit_trap wrote nothing after the echo
        expect_screen(c.run, rows);
        if (k.then == Then::Ends) expect_cursor(c.run, static_cast<int>(rows.size()) - 1, kPromptColumns + 1);

        const char* ah = k.dos.major >= 3 ? "BF" : "87";
        EXPECT_EQ(traced(c.run, "INT 24h"), std::vector<std::string>{int24_line(ah, "000A", k.code, k.action)});
        switch (k.then) {
            case Then::Ends:
                EXPECT_EQ(c.run.paper(), "");
                EXPECT_EQ(printer_calls_completed(c.run), 0u);
                break;
            case Then::SameAsteriskPrinted:  // the faulty call printed its asterisk after all
                EXPECT_EQ(c.run.paper(), "*");
                EXPECT_EQ(printer_calls_completed(c.run), 1u);
                break;
            case Then::NextAsterisk:  // the faulty asterisk is lost, the next one printed
                EXPECT_EQ(c.run.paper(), "*");
                EXPECT_EQ(printer_calls_completed(c.run), 2u);
                break;
        }
        expect_no_notes(c.run);
    }
}

TEST(CritdemoQuestion, AnyOtherKeyBringsTheQuestionAgainOnTheNextLine) {
    const CritRun c = run_critdemo(
        "printer offline\nat poll: key 5\nat poll: key Space\nat poll: key y\n"
        "at poll: key n\nat poll: key a");
    expect_ended(c, TerminationType::CriticalError);
    expect_screen(c.run, {"", kBanner, "", kPrompt + "5", kPrompt + " ", kPrompt + "y", kPrompt + "n", kPrompt + "a"});
    EXPECT_NE(c.run.console().find(kPrompt + " \r\n"), std::string::npos);  // the blank was echoed
    // One critical error, asked until an answer came.
    EXPECT_EQ(traced(c.run, "INT 24h"), std::vector<std::string>{int24_line("BF", "000A", 2, "Abort")});
}

TEST(CritdemoQuestion, RetryWhileTheFaultLastsAsksAgainForTheSameAsterisk) {
    const CritRun c = run_critdemo(
        "printer paper-out\nat poll: key r\nat poll: key R\n"
        "at poll: printer ready, key r\nafter 1 printed: ctrl-c");
    expect_ended(c, TerminationType::CtrlC);
    expect_screen(c.run, {"", kBanner, "", kPrompt + "r", kPrompt + "R", kPrompt + "r^C"});
    const std::string retry = int24_line("BF", "0009", 1, "Retry");
    EXPECT_EQ(traced(c.run, "INT 24h"), (std::vector<std::string>{retry, retry, retry}));
    EXPECT_EQ(printer_calls_completed(c.run), 1u);  // one asterisk, neither lost nor doubled
    EXPECT_EQ(c.run.paper(), "*");
}

TEST(CritdemoQuestion, IgnoreAndFailGoOnWithTheNextAsteriskWhileTheFaultLasts) {
    const CritRun c = run_critdemo(
        "printer offline\nat poll: key i\nat poll: key f\n"
        "at poll: printer ready, key r\nafter 1 printed: ctrl-c");
    expect_ended(c, TerminationType::CtrlC);
    expect_screen(c.run, {"", kBanner, "", kPrompt + "i", kPrompt + "f", kPrompt + "r^C"});
    EXPECT_EQ(traced(c.run, "INT 24h"),
              (std::vector<std::string>{int24_line("BF", "000A", 0, "Ignore"), int24_line("BF", "000A", 3, "Fail"),
                                        int24_line("BF", "000A", 1, "Retry")}));
    EXPECT_EQ(printer_calls_completed(c.run), 3u);  // the first two asterisks are lost
    EXPECT_EQ(c.run.paper(), "*");
}

TEST(CritdemoQuestion, WithStandardOutputRedirectedTheBannerQuestionAndEchoGoToTheFile) {
    MachineConfig config;
    config.streams.output = StandardStreams::Output::Capture;
    const CritRun c = run_critdemo("printer offline\nat poll: key x\nat poll: key a", config);
    expect_ended(c, TerminationType::CriticalError);
    EXPECT_EQ(c.run.standard_output(), "\r\n" + kBanner + "\r\n" + "\r\n" + kPrompt + "x" + "\r\n" + kPrompt + "a");
    expect_screen(c.run, {});
    expect_cursor(c.run, 0, 0);
    EXPECT_EQ(c.run.paper(), "");
}

// Standard output on the offline printer: the banner's first byte already faults and reaches
// crit_trap, installed before anything is written. Its question goes to the printer as well and
// is lost (DOS fails errors inside the handler); the echo of the answer is printed once the
// printer is back, then the banner again from its first byte.
TEST(CritdemoQuestion, AFaultWhileTheBannerIsWrittenAlreadyReachesTheHandler) {
    MachineConfig config;
    config.streams.output = StandardStreams::Output::Printer;
    const CritRun c = run_critdemo("printer offline\nat poll: printer ready, key r\nafter 30 printed: ctrl-c", config);
    expect_ended(c, TerminationType::CtrlC);
    const std::string head = "r\r\n" + kBanner + "\r\n";
    const std::string tail = "^C\r\n";  // DOS echoes the break on standard output too
    const std::string paper = c.run.paper();
    ASSERT_GT(paper.size(), head.size() + tail.size());
    EXPECT_EQ(paper.substr(0, head.size()), head);
    EXPECT_EQ(paper.substr(head.size()), std::string(paper.size() - head.size() - tail.size(), '*') + tail);
    EXPECT_EQ(traced(c.run, "INT 24h"), std::vector<std::string>{int24_line("BF", "000A", 1, "Retry")});
    EXPECT_EQ(c.run.console(), "");
    expect_screen(c.run, {});
}

// ---------------------------------------------------------------- what crit_trap gives back

// Fifty answers in a row, each after a wait for a key through which the timer ticks: every call
// hands DOS back its registers, and the program's 128-byte stack holds the handler's frames on
// top of DOS's and the hardware interrupts'.
TEST(CritdemoHandler, KeepsDossRegistersAndItsStackOverManyQuestions) {
    const std::array<const char*, 7> keys{"r", "i", "f", "R", "I", "F", "7"};
    std::string script = "printer offline\n";
    int answers = 0;
    for (int n = 0; answers < 50; ++n) {
        script += std::string("at poll: key ") + keys[static_cast<std::size_t>(n) % keys.size()] + "\n";
        if (keys[static_cast<std::size_t>(n) % keys.size()][0] != '7') ++answers;
    }
    script += "at poll: key a\n";

    struct Seen {
        std::uint16_t bx, cx, dx, si, di, bp, ds, es, ss, sp;
        bool operator==(const Seen&) const = default;
    };
    auto seen = [](const pc::cpu::Registers& r) {
        return Seen{r.bx(), r.cx(), r.dx(), r.si(), r.di(), r.bp(), r.ds(), r.es(), r.ss(), r.sp()};
    };
    std::vector<Seen> entries, returns;
    std::unique_ptr<Probe> probe;
    const CritRun c = run_critdemo({}, {}, [&](Machine& m) {
        probe = std::make_unique<Probe>(m, script);
        const auto trap = m.label_address("crit_trap");
        const auto iret = m.label_address("__code_end", -1);  // crit_trap's IRET ends the code
        ASSERT_TRUE(trap && iret);
        ASSERT_EQ(m.memory().read8(*iret), 0xCF);
        probe->at(*trap, [&](pc::cpu::Registers& r) { entries.push_back(seen(r)); });
        probe->at(*iret, [&](pc::cpu::Registers& r) { returns.push_back(seen(r)); });
    });
    probe.reset();  // off the machine's event stack while the machine is still there
    expect_ended(c, TerminationType::CriticalError);
    ASSERT_EQ(entries.size(), 51u);
    EXPECT_EQ(returns, entries);
    expect_no_notes(c.run);
    EXPECT_EQ(traced(c.run, "INT 24h").size(), 51u);
    EXPECT_GE(c.run.machine->ticks(), 50u);

    const auto high_water = c.run.machine->stack_high_water();
    ASSERT_TRUE(high_water);
    EXPECT_LE(*high_water, 128u);
    std::cout << "CRITDEMO stack high-water mark over 51 questions: " << *high_water << " of 128 bytes\n";
    testing::Test::RecordProperty("stack_high_water", static_cast<int>(*high_water));
}

// ---------------------------------------------------------------- for comparison: no handler

// A program without a handler of its own gets the shell's: the message and DOS's question on
// the console, whatever standard output is.
TEST(ShellCriticalHandler, AsksAboutAGreetingWrittenToAnOfflinePrinter) {
    struct Case {
        const char* script;
        TerminationType type;
        std::string paper;
    };
    const Case cases[] = {
        {"printer offline\nat poll: key a", TerminationType::CriticalError, ""},
        {"printer offline\nat poll: printer ready, key r", TerminationType::Normal, "\r\nHello World!\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.script);
        ProgramSetup setup;
        setup.script = k.script;
        setup.config.streams.output = StandardStreams::Output::Printer;
        const ProgramRun run = pc::test::run_program("GREET", setup);
        ASSERT_TRUE(run.exited()) << pc::test::describe(run.outcome);
        EXPECT_EQ(run.type(), k.type);
        EXPECT_EQ(run.exit_code(), 0);
        const char answer = k.script[std::string_view(k.script).size() - 1];
        EXPECT_EQ(
            run.console(),
            std::string("\r\nWrite fault error writing device PRN\r\nAbort, Retry, Ignore, Fail?") + answer + "\r\n");
        expect_screen(
            run, {"", "Write fault error writing device PRN", std::string("Abort, Retry, Ignore, Fail?") + answer});
        EXPECT_EQ(run.paper(), k.paper);
    }
}

}  // namespace
