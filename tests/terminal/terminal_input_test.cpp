// The terminal's keys and mouse reports as the PC receives them, and the Ctrl-] chords.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mouse/mouse.hpp"
#include "terminal/terminal_input.hpp"

// curses last, for its key numbers only: its macros must not meet the project's headers.
#include <curses.h>

namespace pc::frontend {
namespace {

TerminalKey ch(int c, bool meta = false) { return {TerminalKey::Kind::Char, c, {}, meta}; }
TerminalKey code(int c, bool meta = false) { return {TerminalKey::Kind::Code, c, {}, meta}; }
TerminalKey named(const std::string& n) { return {TerminalKey::Kind::Named, 0, n, false}; }

std::string pc_name(const TerminalKey& key) {
    const auto stroke = pc_key(key);
    return stroke ? bios::key_name(*stroke) : "(none)";
}

struct KeyCase {
    const char* what;
    TerminalKey key;
    const char* pc;
};

TEST(TerminalKeys, MapToPcKeys) {
    const std::vector<KeyCase> cases{
        {"letter", ch('a'), "a"},
        {"capital", ch('Q'), "Q"},
        {"digit", ch('7'), "7"},
        {"shifted digit", ch('!'), "!"},
        {"shifted punctuation", ch('"'), "\""},
        {"shifted punctuation", ch('{'), "{"},
        {"shifted punctuation", ch('~'), "~"},
        {"space", ch(' '), "Space"},
        {"Ctrl-C is a key", ch(0x03), "Ctrl+C"},
        {"Ctrl-A", ch(0x01), "Ctrl+A"},
        {"Ctrl-Z", ch(0x1A), "Ctrl+Z"},
        {"Ctrl-backslash", ch(0x1C), "Ctrl+\\"},
        {"Esc alone", ch(0x1B), "Esc"},
        {"Alt-x as ESC x", ch('x', true), "Alt+X"},
        {"Alt-Shift-x", ch('X', true), "Alt+Shift+X"},
        {"Alt with the number row", ch('1', true), "Alt+Digit1"},
        {"Alt-Esc", ch(0x1B, true), "Alt+Esc"},
        {"Enter as CR", ch(0x0D), "Enter"},
        {"Enter as LF", ch(0x0A), "Enter"},
        {"Tab", ch(0x09), "Tab"},
        {"Shift-Tab", code(KEY_BTAB), "Shift+Tab"},
        {"Backspace as DEL", ch(0x7F), "Backspace"},
        {"Backspace as BS", ch(0x08), "Backspace"},
        {"Backspace by curses", code(KEY_BACKSPACE), "Backspace"},
        {"up", code(KEY_UP), "Up"},
        {"down", code(KEY_DOWN), "Down"},
        {"left", code(KEY_LEFT), "Left"},
        {"right", code(KEY_RIGHT), "Right"},
        {"home", code(KEY_HOME), "Home"},
        {"end", code(KEY_END), "End"},
        {"page up", code(KEY_PPAGE), "PgUp"},
        {"page down", code(KEY_NPAGE), "PgDn"},
        {"insert", code(KEY_IC), "Ins"},
        {"delete", code(KEY_DC), "Del"},
        {"Alt with an arrow is the grey arrow", code(KEY_UP, true), "Alt+GreyUp"},
        {"Shift-Left", code(KEY_SLEFT), "Shift+GreyLeft"},
        {"F1", code(KEY_F(1)), "F1"},
        {"F10", code(KEY_F(10)), "F10"},
        {"F12", code(KEY_F(12)), "F12"},
        {"Shift-F1 (F13)", code(KEY_F(13)), "Shift+F1"},
        {"Ctrl-F5 (F29)", code(KEY_F(29)), "Ctrl+F5"},
        {"Alt-F4 (F52)", code(KEY_F(52)), "Alt+F4"},
        {"Alt-F2 as ESC F2", code(KEY_F(2), true), "Alt+F2"},
        {"Ctrl-Up", named("kUP5"), "Ctrl+GreyUp"},
        {"Alt-Left", named("kLFT3"), "Alt+GreyLeft"},
        {"Ctrl-Shift-End", named("kEND6"), "Ctrl+Shift+GreyEnd"},
        {"unknown modified key", named("kFOO5"), "(none)"},
        {"a character the keyboard lacks", ch(0xE9), "Alt+130"},
        {"a character the PC lacks", ch(0x4E2D), "(none)"},
        {"Ctrl-] starts a chord", ch(0x1D), "(none)"},
    };
    for (const KeyCase& c : cases) EXPECT_EQ(pc_name(c.key), c.pc) << c.what;
}

std::string describe(const Command& command) {
    if (const auto* send = std::get_if<SendKey>(&command)) return "key " + bios::key_name(send->key);
    if (const auto* printer = std::get_if<ChangePrinter>(&command))
        return "printer " + std::string(name(printer->state));
    if (std::holds_alternative<TogglePaper>(command)) return "paper";
    if (std::holds_alternative<Suspend>(command)) return "suspend";
    return "leave";
}

struct ChordCase {
    const char* what;
    std::vector<TerminalKey> keys;
    std::vector<std::string> commands;
    bool notice = false;  // the last key left a notice
};

TEST(TerminalChords, TurnIntoCommands) {
    const TerminalKey prefix = ch(ChordReader::kPrefix);
    const TerminalKey enter = ch(0x0D);
    const std::vector<ChordCase> cases{
        {"plain keys pass", {ch('a'), ch(0x03)}, {"key a", "key Ctrl+C"}},
        {"Break", {prefix, ch('b')}, {"key Ctrl+Break"}},
        {"Alt code 155", {prefix, ch('a'), ch('1'), ch('5'), ch('5'), enter}, {"key Alt+155"}},
        {"Alt code 255", {prefix, ch('a'), ch('2'), ch('5'), ch('5'), enter}, {"key Alt+255"}},
        {"Alt code 0", {prefix, ch('a'), ch('0'), enter}, {"key Alt+0"}},
        {"Alt code corrected", {prefix, ch('a'), ch('9'), ch(0x7F), ch('7'), enter}, {"key Alt+7"}},
        {"Alt code too big", {prefix, ch('a'), ch('2'), ch('5'), ch('6'), enter}, {}, true},
        {"Alt code given up", {prefix, ch('a'), ch('1'), ch(0x1B)}, {}},
        {"Alt code needs Enter", {prefix, ch('a'), ch('1'), ch('x')}, {}, true},
        {"Alt code without digits", {prefix, ch('a'), enter}, {}},
        {"printer ready", {prefix, ch('r')}, {"printer ready"}},
        {"printer off line", {prefix, ch('o')}, {"printer offline"}},
        {"printer out of paper", {prefix, ch('p')}, {"printer paper-out"}},
        {"leave", {prefix, ch('q')}, {"leave"}},
        {"paper panel", {prefix, ch('v')}, {"paper"}},
        {"suspend", {prefix, ch('z')}, {"suspend"}},
        {"suspend with Ctrl-Z too", {prefix, ch(0x1A)}, {"suspend"}},
        {"Ctrl-Z alone is the PC's", {ch(0x1A)}, {"key Ctrl+Z"}},
        {"a real Ctrl-]", {prefix, ch(']')}, {"key Ctrl+]"}},
        {"Ctrl-] twice", {prefix, prefix}, {"key Ctrl+]"}},
        {"Esc gives up", {prefix, ch(0x1B), ch('b')}, {"key b"}},
        {"no such chord", {prefix, ch('x')}, {}, true},
        {"after a wrong chord keys pass again", {prefix, ch('x'), ch('x')}, {"key x"}},
        {"capital letters work too", {prefix, ch('B')}, {"key Ctrl+Break"}},
    };
    for (const ChordCase& c : cases) {
        ChordReader reader;
        std::vector<std::string> got;
        for (const TerminalKey& k : c.keys)
            if (const auto command = reader.feed(k)) got.push_back(describe(*command));
        EXPECT_EQ(got, c.commands) << c.what;
        EXPECT_EQ(!reader.notice().empty(), c.notice) << c.what << ": notice \"" << reader.notice() << "\"";
    }
}

TEST(TerminalChords, PromptShowsTheChordInProgress) {
    ChordReader reader;
    EXPECT_EQ(reader.prompt(), "");
    EXPECT_FALSE(reader.choosing());
    reader.feed(ch(ChordReader::kPrefix));
    EXPECT_TRUE(reader.choosing());
    reader.feed(ch('a'));
    EXPECT_FALSE(reader.choosing());
    reader.feed(ch('4'));
    reader.feed(ch('2'));
    EXPECT_EQ(reader.prompt().rfind("Alt+42", 0), 0u) << reader.prompt();
    reader.feed(ch(0x0D));
    EXPECT_EQ(reader.prompt(), "");
}

std::string describe(const MouseInput& input) {
    if (const auto* m = std::get_if<MouseMoveTo>(&input))
        return "move " + std::to_string(m->x) + " " + std::to_string(m->y);
    const auto& b = std::get<MouseButtonChange>(input);
    return std::string(b.down ? "press " : "release ") + std::to_string(b.buttons);
}

TEST(TerminalMouse, ReportsBecomeMovesAndButtons) {
    constexpr std::uint8_t L = MouseDriver::kLeft;
    constexpr std::uint8_t R = MouseDriver::kRight;
    constexpr std::uint8_t M = MouseDriver::kMiddle;
    struct Step {
        MouseReport report;
        std::vector<std::string> inputs;
    };
    const std::vector<Step> steps{
        {{10, 5, L, 0}, {"move 80 40", "press 1"}},
        {{10, 5, 0, L}, {"release 1"}},
        {{10, 5, 0, L}, {}},  // a release of a button not held
        {{11, 5, 0, 0}, {"move 88 40"}},  // motion into the next cell
        {{11, 5, 0, 0}, {}},  // nothing new
        {{79, 24, R, 0}, {"move 632 192", "press 2"}},
        {{79, 24, R | L, 0}, {"press 1"}},  // only the button not yet held
        {{200, 40, 0, 0}, {}},  // beyond the PC's screen: its corner
        {{-3, 0, 0, R | L}, {"move 0 0", "release 3"}},
        {{0, 0, M, 0}, {"press 4"}},
    };
    MouseTracker tracker;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::vector<std::string> got;
        for (const MouseInput& in : tracker.update(steps[i].report)) got.push_back(describe(in));
        EXPECT_EQ(got, steps[i].inputs) << "step " << i;
    }
    EXPECT_EQ(tracker.held(), M);
}

}  // namespace
}  // namespace pc::frontend
