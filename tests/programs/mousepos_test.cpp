// MOUSEPOS on the emulated PC: the pointer position kept on the top row until both buttons are
// held, what it leaves on the screen and in a redirected output, and its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bios/video.hpp"
#include "memory/memory.hpp"
#include "mouse/mouse.hpp"
#include "support/harness.hpp"

namespace {

using pc::Machine;
using pc::MachineConfig;
using pc::MouseDriver;
using pc::MouseSetup;
using pc::StandardStreams;
using pc::TerminationType;
using pc::TextScreen;
using ProgramRun = pc::test::Run;
using ProgramSetup = pc::test::Setup;

const std::string kInstruction = "Press Both Mouse Buttons To Exit";
const std::string kFarewell = "Have a Mice Day!";
constexpr int kInstructionColumn = 45;
constexpr std::uint8_t kNormal = 0x07;
constexpr std::uint8_t kPointer = 0x70;  // a 07h blank under the default text pointer

struct Cell {
    int row, column;
};

std::string coordinates(int x, int y) {
    char text[40];
    std::snprintf(text, sizeof text, "X = %3d  Y = %3d", x, y);
    return text;
}

// What the user's hand does at one poll of the mouse, before the driver answers it.
struct Poll {
    std::optional<std::array<int, 2>> move;  // as the mouse moves, clipped to the driver's range
    std::optional<std::array<int, 2>> place;  // anywhere, outside the range too
    std::uint8_t press = 0;
};
Poll move_to(int x, int y) { return Poll{std::array{x, y}, std::nullopt, 0}; }
Poll place_at(int x, int y) { return Poll{std::nullopt, std::array{x, y}, 0}; }
Poll press_both() { return Poll{std::nullopt, std::nullopt, MouseDriver::kLeft | MouseDriver::kRight}; }

// Plays the polls one after the other and keeps the screen as each poll finds it, which is what
// the passes before it left; when the polls are used up the program starves.
class Hand final : public pc::EventSource {
public:
    Hand(Machine& m, std::vector<Poll> polls) : machine_(m), polls_(std::move(polls)) {}

    bool on_poll(pc::PollKind kind, bool) override {
        if (kind != pc::PollKind::Mouse) return false;
        seen_.push_back(machine_.screen());
        instructions_.push_back(machine_.instructions());
        if (next_ >= polls_.size()) return false;
        const Poll& p = polls_[next_++];
        if (p.move) machine_.mouse_move((*p.move)[0], (*p.move)[1]);
        if (p.place) machine_.mouse()->set_position_unclipped((*p.place)[0], (*p.place)[1]);
        if (p.press) machine_.mouse_buttons(p.press, true);
        return true;
    }
    bool exhausted() const override { return next_ >= polls_.size(); }

    const std::vector<TextScreen>& seen() const { return seen_; }
    // Instructions between one status call and the next: one pass of the tracking loop.
    std::vector<std::uint64_t> pass_lengths() const {
        std::vector<std::uint64_t> n;
        for (std::size_t i = 1; i < instructions_.size(); ++i) n.push_back(instructions_[i] - instructions_[i - 1]);
        return n;
    }

private:
    Machine& machine_;
    std::vector<Poll> polls_;
    std::size_t next_ = 0;
    std::vector<TextScreen> seen_;
    std::vector<std::uint64_t> instructions_;
};

struct HandRun {
    ProgramRun run;
    std::unique_ptr<Hand> hand;
    pc::EventStack::Layer hand_layer;  // the hand on the machine's event stack
};

HandRun run_with_hand(std::vector<Poll> polls, MachineConfig config = {}) {
    HandRun r;
    ProgramSetup setup;
    setup.config = std::move(config);
    setup.before_run = [&](Machine& m) {
        r.hand = std::make_unique<Hand>(m, std::move(polls));
        r.hand_layer = m.events().push(*r.hand);
    };
    r.run = pc::test::run_program("MOUSEPOS", setup);
    return r;
}

ProgramRun run_mousepos(const std::string& script, MachineConfig config = {}) {
    ProgramSetup setup;
    setup.script = script;
    setup.config = std::move(config);
    return pc::test::run_program("MOUSEPOS", setup);
}

std::string row_of(const TextScreen& s, int row) {
    std::string text;
    for (int c = 0; c < TextScreen::kColumns; ++c) text += static_cast<char>(s.char_at(row, c));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Row 0 reads `text` from column 0 and the instruction from column 45; every other cell is a 07h
// blank except the pointer's, if given, which is a 70h blank.
void expect_tracking_screen(const TextScreen& s, const std::string& text, std::optional<Cell> pointer) {
    std::string row0 =
        text + std::string(static_cast<std::size_t>(kInstructionColumn) - text.size(), ' ') + kInstruction;
    EXPECT_EQ(row_of(s, 0), row0);
    for (int r = 0; r < TextScreen::kRows; ++r)
        for (int c = 0; c < TextScreen::kColumns; ++c) {
            const bool is_pointer = pointer && pointer->row == r && pointer->column == c;
            if (r > 0 && s.char_at(r, c) != ' ') ADD_FAILURE() << "character at " << r << "," << c;
            if (s.attr_at(r, c) != (is_pointer ? kPointer : kNormal))
                ADD_FAILURE() << "attribute " << std::hex << int{s.attr_at(r, c)} << " at " << std::dec << r << ","
                              << c;
        }
}

// After the closing steps: the farewell alone at the top left, the cursor below it, no pointer.
void expect_farewell_screen(const ProgramRun& run, const std::string& farewell = kFarewell) {
    const TextScreen s = run.machine->screen();
    for (int r = 0; r < TextScreen::kRows; ++r) EXPECT_EQ(row_of(s, r), r == 0 ? farewell : "") << "row " << r;
    for (int r = 0; r < TextScreen::kRows; ++r)
        for (int c = 0; c < TextScreen::kColumns; ++c)
            if (s.attr_at(r, c) != kNormal)
                ADD_FAILURE() << "attribute " << int{s.attr_at(r, c)} << " at " << r << "," << c;
    EXPECT_EQ(s.cursor_row, farewell.empty() ? 0 : 1);
    EXPECT_EQ(s.cursor_column, 0);
    EXPECT_FALSE(run.machine->mouse()->pointer_visible());
}

void expect_exit(const ProgramRun& run, int status) {
    ASSERT_TRUE(run.exited()) << pc::test::describe(run.outcome);
    EXPECT_EQ(run.type(), TerminationType::Normal);
    EXPECT_EQ(run.exit_code(), status);
}

// A screen left by earlier work: a prompt with the command, and a coloured word further down.
void fill_screen(Machine& m) {
    auto put = [&](int row, int column, const std::string& text, std::uint8_t attribute) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto a = static_cast<std::uint32_t>(0xB8000 + (row * 80 + column + static_cast<int>(i)) * 2);
            m.memory().write8(a, static_cast<std::uint8_t>(text[i]));
            m.memory().write8(a + 1, attribute);
        }
    };
    put(3, 0, "C:\\>MOUSEPOS", kNormal);
    put(10, 30, "still here", 0x1E);
    m.memory().write8(0x450, 12);  // cursor of page 0: column, then row
    m.memory().write8(0x451, 3);
}

void expect_same_cells(const TextScreen& now, const TextScreen& before, int except_row = -1) {
    for (int r = 0; r < TextScreen::kRows; ++r) {
        if (r == except_row) continue;
        for (int c = 0; c < TextScreen::kColumns; ++c)
            if (now.char_at(r, c) != before.char_at(r, c) || now.attr_at(r, c) != before.attr_at(r, c))
                ADD_FAILURE() << "cell " << r << "," << c << " changed";
    }
}

// ---------------------------------------------------------------- without a mouse

TEST(MouseposNoMouse, SaysSoOnTheNextLineLeavesTheScreenAloneAndEndsWithOne) {
    struct Case {
        MouseSetup mouse;
        StandardStreams::Output output;
        const char* what;
    };
    const Case cases[] = {
        {MouseSetup::AbsentIret, StandardStreams::Output::Console, "INT 33h leads to an IRET"},
        {MouseSetup::AbsentNull, StandardStreams::Output::Console, "INT 33h is 0000:0000"},
        {MouseSetup::AbsentNull, StandardStreams::Output::Capture, "0000:0000, output to a file"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ProgramSetup setup;
        setup.config.mouse = k.mouse;
        setup.config.streams.output = k.output;
        TextScreen before;
        setup.before_run = [&](Machine& m) {
            fill_screen(m);
            before = m.screen();
        };
        const ProgramRun run = pc::test::run_program("MOUSEPOS", setup);
        expect_exit(run, 1);
        EXPECT_EQ(run.standard_output(), "\r\nMouse not available\r\n");
        const TextScreen s = run.machine->screen();
        if (k.output == StandardStreams::Output::Console) {
            expect_same_cells(s, before, 4);
            EXPECT_EQ(row_of(s, 4), "Mouse not available");
            EXPECT_EQ(s.cursor_row, 5);
            EXPECT_EQ(s.cursor_column, 0);
        } else {
            expect_same_cells(s, before);
            EXPECT_EQ(run.console(), "");
            EXPECT_EQ(s.cursor_row, 3);
            EXPECT_EQ(s.cursor_column, 12);
        }
        EXPECT_EQ(run.machine->video().calls(0x06), 0u);  // never blanked
        EXPECT_EQ(run.machine->video().calls(0x02), 0u);  // the cursor never placed
    }
}

// "No mouse" is the answer, whether or not its message could be written: the failed write-out of
// the message does not turn status 1 into 255.
TEST(MouseposNoMouse, StatusStaysOneWhenTheMessageCannotBeWritten) {
    struct Case {
        const char* what;
        StandardStreams::Output output;
        std::optional<std::size_t> limit;
        std::string file;
    };
    const Case cases[] = {
        {"standard output closed", StandardStreams::Output::Closed, std::nullopt, ""},
        {"a full disk", StandardStreams::Output::Capture, 0, ""},
        {"a disk one byte short", StandardStreams::Output::Capture, 22, "\r\nMouse not available\r"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ProgramSetup setup;
        setup.config.mouse = MouseSetup::AbsentIret;
        setup.config.streams.output = k.output;
        setup.config.streams.output_limit = k.limit.value_or(StandardStreams::kDefaultOutputLimit);
        const ProgramRun run = pc::test::run_program("MOUSEPOS", setup);
        expect_exit(run, 1);
        if (k.output == StandardStreams::Output::Capture) {
            EXPECT_EQ(run.standard_output(), k.file);
        }
        EXPECT_EQ(run.console(), "");
    }
}

TEST(MouseposNoMouse, UnderDos1EndsAtOnceWithoutAWord) {
    ProgramSetup setup;
    setup.config.dos_version = {1, 25};
    setup.config.trace = true;
    TextScreen before;
    setup.before_run = [&](Machine& m) {
        fill_screen(m);
        before = m.screen();
    };
    const ProgramRun run = pc::test::run_program("MOUSEPOS", setup);
    expect_exit(run, 0);
    EXPECT_EQ(run.console(), "");
    expect_same_cells(run.machine->screen(), before);
    EXPECT_EQ(run.machine->screen().cursor_row, 3);
    EXPECT_EQ(run.machine->screen().cursor_column, 12);
    for (const auto& line : run.trace_lines()) EXPECT_EQ(line.find("INT 33h"), std::string::npos) << line;
}

// ---------------------------------------------------------------- tracking

TEST(MouseposTracking, BothButtonsDownAtTheFirstPollWriteThePositionOnceThenSayGoodbye) {
    const ProgramRun run = run_mousepos("at mouse poll: mouse move 200 80, mouse press left right");
    expect_exit(run, 0);
    EXPECT_EQ(run.console(), kInstruction + "\r\n" + coordinates(200, 80) + kFarewell + "\r\n");
    expect_farewell_screen(run);
}

TEST(MouseposTracking, OnlyTheLeftAndTheRightButtonTogetherEndTheLoop) {
    struct Case {
        MouseSetup mouse;
        const char* buttons;
        bool ends;
    };
    const Case cases[] = {
        {MouseSetup::TwoButtons, "left", false},           {MouseSetup::TwoButtons, "right", false},
        {MouseSetup::ThreeButtons, "middle", false},       {MouseSetup::ThreeButtons, "left middle", false},
        {MouseSetup::ThreeButtons, "right middle", false}, {MouseSetup::ThreeButtons, "left right middle", true},
        {MouseSetup::TwoButtons, "right left", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.buttons);
        // Three more passes with the buttons held; then no more events: a loop that goes on starves.
        const ProgramRun run = run_mousepos(
            std::string("at mouse poll: mouse press ") + k.buttons + "\nat mouse poll: expect row 0 contains \"" +
                coordinates(320, 96) + "\"" +
                "\nat mouse poll: expect cursor 0 16\nat mouse poll: expect row 0 contains \"" + kInstruction + "\"",
            MachineConfig{.mouse = k.mouse});
        if (k.ends) {
            expect_exit(run, 0);
            expect_farewell_screen(run);
        } else {
            EXPECT_EQ(run.outcome.verdict, pc::Outcome::Verdict::Starved) << pc::test::describe(run.outcome);
            expect_tracking_screen(run.machine->screen(), coordinates(320, 96), Cell{12, 40});
        }
    }
}

// A driver whose right button never shows in the status (a one-button mouse, or a driver that
// masks it): the program does not look at the button count, so nothing ends the loop.
// A mouse change delivered between polls (at a time or a label) is news the next poll reports:
// as the scenario's last step it is still seen, and the run is not judged starved before.
TEST(MouseposTracking, APressAsTheLastStepAtAnyPointIsSeenByTheNextPoll) {
    for (const char* point : {"after 2 ticks", "after 5000 instructions", "at label main.track",
                              "at label place_cursor", "at mouse poll"}) {
        SCOPED_TRACE(point);
        const ProgramRun run = run_mousepos(std::string(point) + ": mouse move 200 80, mouse press left right");
        expect_exit(run, 0);
        EXPECT_TRUE(run.console().ends_with(coordinates(200, 80) + kFarewell + "\r\n")) << run.console();
        expect_farewell_screen(run);
    }
}

TEST(MouseposTracking, ADriverThatNeverReportsTheRightButtonNeverEnds) {
    ProgramSetup setup;
    setup.script =
        "at mouse poll: mouse press left right\nat mouse poll: expect cursor 0 16\n"
        "at mouse poll: expect cursor 0 16";
    setup.before_run = [](Machine& m) {
        // At 0050:0000, in the DOS communication area: call the driver, then clear BX bit 1.
        const std::uint8_t filter[] = {0x9C, 0x2E, 0xFF, 0x1E, 0x0C, 0x00, 0x83, 0xE3, 0xFD, 0xCF};
        for (std::size_t i = 0; i < sizeof filter; ++i)
            m.memory().write8(0x500 + static_cast<std::uint32_t>(i), filter[i]);
        for (std::uint32_t i = 0; i < 4; ++i) m.memory().write8(0x50C + i, m.memory().read8(0x33 * 4 + i));
        m.memory().write16(0, 0x33 * 4, 0x0000);
        m.memory().write16(0, 0x33 * 4 + 2, 0x0050);
    };
    const ProgramRun run = pc::test::run_program("MOUSEPOS", setup);
    EXPECT_EQ(run.outcome.verdict, pc::Outcome::Verdict::Starved) << pc::test::describe(run.outcome);
    EXPECT_EQ(run.machine->mouse()->buttons(), MouseDriver::kLeft | MouseDriver::kRight);
    expect_tracking_screen(run.machine->screen(), coordinates(320, 96), Cell{12, 40});
}

// Pass after pass on the console: the text at the top left, the pointer where the mouse is, and
// what a longer text leaves behind a shorter one until the screen is blanked at the end.
TEST(MouseposTracking, ThePositionTextCoversThePreviousOneUnlessItWasLonger) {
    struct Step {
        Poll poll;
        std::string row0;  // the text at the top left after the pass
        int cursor_column;  // where that pass's own text ended
        std::optional<Cell> pointer;
    };
    const std::vector<Step> steps = {
        {move_to(632, 192), coordinates(632, 192), 16, Cell{24, 79}},
        {move_to(0, 8), coordinates(0, 8), 16, Cell{1, 0}},
        {place_at(-99, 992), coordinates(-99, 992), 16, std::nullopt},
        {place_at(1000, 0), "X = 1000  Y =   0", 17, std::nullopt},
        {move_to(8, 8), coordinates(8, 8) + "0", 16, Cell{1, 1}},  // the 17th character stays
        {place_at(-32768, -32768), "X = -32768  Y = -32768", 22, std::nullopt},
        {move_to(16, 16), coordinates(16, 16) + "-32768", 16, Cell{2, 2}},
        {move_to(24, 24), coordinates(24, 24) + "-32768", 16, Cell{3, 3}},
    };
    std::vector<Poll> polls;
    for (const Step& s : steps) polls.push_back(s.poll);
    polls.push_back(press_both());
    const HandRun r = run_with_hand(polls);
    expect_exit(r.run, 0);

    const auto& seen = r.hand->seen();
    ASSERT_EQ(seen.size(), steps.size() + 1);
    {
        SCOPED_TRACE("before the first pass");
        expect_tracking_screen(seen[0], "", Cell{12, 40});  // the driver's reset centres the pointer
        EXPECT_EQ(seen[0].cursor_row, 1);
        EXPECT_EQ(seen[0].cursor_column, 0);
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("after pass " + std::to_string(i + 1) + ": " + steps[i].row0);
        expect_tracking_screen(seen[i + 1], steps[i].row0, steps[i].pointer);
        EXPECT_EQ(seen[i + 1].cursor_row, 0);
        EXPECT_EQ(seen[i + 1].cursor_column, steps[i].cursor_column);
    }
    expect_farewell_screen(r.run);
}

// The pointer sits in the coordinates while the pass writes new digits under it; when it moves
// on, the cell it leaves is an ordinary 07h cell again.
TEST(MouseposTracking, ThePointerOverTheTextLeavesNoMarkWhenItMovesOn) {
    const HandRun r = run_with_hand({move_to(8, 0), move_to(40, 0),  // onto column 5, where "  8" becomes " 40"
                                     move_to(8, 8), press_both()});
    expect_exit(r.run, 0);
    const auto& seen = r.hand->seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].attr_at(0, 5), kPointer);
    EXPECT_EQ(seen[2].char_at(0, 5), '4');
    SCOPED_TRACE("after the pointer left row 0");
    expect_tracking_screen(seen[3], coordinates(8, 8), Cell{1, 1});
}

// ---------------------------------------------------------------- standard output redirected

std::vector<Poll> wandering_polls(int passes) {
    std::vector<Poll> polls;
    for (int i = 0; i < passes; ++i) polls.push_back(move_to((i * 40) % 640, (i * 16) % 200));
    polls.push_back(press_both());
    return polls;
}

std::string wandering_text(int passes) {
    std::string text;
    for (int i = 0; i < passes; ++i) text += coordinates((i * 40) % 640, ((i * 16) % 200) & ~7);
    return text + coordinates(((passes - 1) * 40) % 640, (((passes - 1) * 16) % 200) & ~7);
}

// The screen gets the blanking, the cursor moves and the pointer, the file every text; forty
// passes fill more than one 512-byte block of the runtime's buffer.
TEST(MouseposRedirected, TheFileGetsEveryTextTheScreenOnlyThePointer) {
    MachineConfig config;
    config.streams.output = StandardStreams::Output::Capture;
    constexpr int kPasses = 40;
    const HandRun r = run_with_hand(wandering_polls(kPasses), config);
    expect_exit(r.run, 0);
    EXPECT_EQ(r.run.standard_output(), kInstruction + "\r\n" + wandering_text(kPasses) + kFarewell + "\r\n");
    EXPECT_EQ(r.run.console(), "");

    const auto& seen = r.hand->seen();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kPasses) + 1);
    auto expect_only_pointer = [](const TextScreen& s, Cell pointer) {
        for (int row = 0; row < TextScreen::kRows; ++row)
            for (int c = 0; c < TextScreen::kColumns; ++c) {
                const bool is_pointer = row == pointer.row && c == pointer.column;
                if (s.char_at(row, c) != ' ' || s.attr_at(row, c) != (is_pointer ? kPointer : kNormal))
                    ADD_FAILURE() << "cell " << row << "," << c;
            }
    };
    expect_only_pointer(seen[0], Cell{12, 40});
    EXPECT_EQ(seen[0].cursor_row, 0);
    EXPECT_EQ(seen[0].cursor_column, kInstructionColumn);  // placed for the instruction, which went to the file
    expect_only_pointer(seen[3], Cell{(2 * 16) / 8, (2 * 40) / 8});
    EXPECT_EQ(seen[3].cursor_row, 0);
    EXPECT_EQ(seen[3].cursor_column, 0);
    expect_farewell_screen(r.run, "");

    const auto passes = r.hand->pass_lengths();
    std::cout << "MOUSEPOS instructions per pass, output to a file: " << passes[5] << "\n";
    testing::Test::RecordProperty("instructions_per_pass_file", static_cast<int>(passes[5]));
}

// The status says whether everything written went out: the farewell's line output, or the
// runtime's final write of what a file still holds.
TEST(MouseposRedirected, StatusIs255WhenTheFarewellOrTheFinalWriteFails) {
    const std::string all = kInstruction + "\r\n" + coordinates(320, 96) + kFarewell + "\r\n";
    struct Case {
        const char* what;
        StandardStreams::Output output;
        std::optional<std::size_t> limit;
        int status;
        std::string file;
    };
    const Case cases[] = {
        {"a disk with room for all of it", StandardStreams::Output::Capture, all.size(), 0, all},
        {"a disk one byte short", StandardStreams::Output::Capture, all.size() - 1, 255, all.substr(0, all.size() - 1)},
        {"a full disk", StandardStreams::Output::Capture, 0, 255, ""},
        {"standard output closed", StandardStreams::Output::Closed, std::nullopt, 255, ""},
        {"the NUL device", StandardStreams::Output::Nul, std::nullopt, 0, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        MachineConfig config;
        config.streams.output = k.output;
        config.streams.output_limit = k.limit.value_or(StandardStreams::kDefaultOutputLimit);
        const ProgramRun run = run_mousepos("at mouse poll: mouse press left right", config);
        expect_exit(run, k.status);
        if (k.output == StandardStreams::Output::Capture) {
            EXPECT_EQ(run.standard_output(), k.file);
        }
        EXPECT_EQ(run.console(), "");
        expect_farewell_screen(run, "");
    }
}

// Standard output on the printer, which goes off line just before the farewell: DOS's own
// question comes up, and the answer decides the status.
TEST(MouseposRedirected, AFarewellThatThePrinterDoesNotTakeGivesStatus255) {
    struct Case {
        const char* answer;
        int status;
        std::string paper_end;
    };
    const std::string written = kInstruction + "\r\n" + coordinates(320, 96);
    for (const Case& k : {Case{"key f", 255, ""}, Case{"printer ready, key r", 0, kFarewell + "\r\n"}}) {
        SCOPED_TRACE(k.answer);
        MachineConfig config;
        config.streams.output = StandardStreams::Output::Printer;
        // blank_screen runs once before tracking and once after it: the second time is the closing.
        const ProgramRun run = run_mousepos(std::string("at mouse poll: mouse press left right\n"
                                                        "at label blank_screen: printer offline\nat poll: ") +
                                                k.answer,
                                            config);
        expect_exit(run, k.status);
        EXPECT_EQ(run.paper(), written + k.paper_end);
        const char echo = k.answer[std::string_view(k.answer).size() - 1];
        EXPECT_EQ(
            run.console(),
            std::string("\r\nWrite fault error writing device PRN\r\nAbort, Retry, Ignore, Fail?") + echo + "\r\n");
    }
}

// ---------------------------------------------------------------- speed

TEST(MouseposSpeed, InstructionsPerPassOnTheConsole) {
    const HandRun r = run_with_hand(wandering_polls(20));
    expect_exit(r.run, 0);
    auto passes = r.hand->pass_lengths();
    ASSERT_GE(passes.size(), 10u);
    std::sort(passes.begin(), passes.end());
    std::cout << "MOUSEPOS instructions per pass on the console: " << passes.front() << " to " << passes.back()
              << ", median " << passes[passes.size() / 2] << "\n";
    testing::Test::RecordProperty("instructions_per_pass_console", static_cast<int>(passes[passes.size() / 2]));
}

}  // namespace
