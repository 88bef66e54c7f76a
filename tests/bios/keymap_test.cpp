#include "bios/keymap.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "bios/keys.hpp"

namespace {

using namespace pc::bios;

constexpr std::uint8_t k101KeyKeyboard = 0x10;

// A keyboard and its BIOS: bytes go in, stored words and requests come out.
struct Bios {
    KeyboardState state{0, 0, 0, k101KeyKeyboard};
    std::vector<std::uint16_t> words;
    int breaks = 0, prints = 0, resets = 0, pauses = 0;

    void send(std::uint8_t byte) {
        const ScanOutcome out = process_scan(byte, state);
        if (out.key) words.push_back(*out.key);
        breaks += out.ctrl_break;
        prints += out.print_screen;
        resets += out.ctrl_alt_del;
        pauses += out.pause;
    }
    void send(std::initializer_list<std::uint8_t> bytes) {
        for (const auto b : bytes) send(b);
    }
    void press(const char* name) {
        const auto key = key_named(name);
        ASSERT_TRUE(key) << name;
        for (const ScanByte& b : scan_sequence(*key)) send(b.byte);
    }
};

constexpr std::uint8_t kCapsOn = 0x40, kNumOn = 0x20, kScrollOn = 0x10, kInsertOn = 0x80, kCtrlDown = 0x04;

TEST(Keymap, KeysGiveTheirBiosWords) {
    const struct {
        const char* key;
        std::vector<std::uint16_t> words;
        // clang-format off
    } cases[] = {
        {"a", {0x1E61}},           {"A", {0x1E41}},           {"Shift+a", {0x1E41}},     {"Ctrl+C", {0x2E03}},
        {"Alt+X", {0x2D00}},       {"Esc", {0x011B}},         {"Alt+Esc", {0x0100}},     {"Enter", {0x1C0D}},
        {"Ctrl+Enter", {0x1C0A}},  {"Space", {0x3920}},       {"Backspace", {0x0E08}},   {"Ctrl+Backspace", {0x0E7F}},
        {"Tab", {0x0F09}},         {"Shift+Tab", {0x0F00}},   {"F1", {0x3B00}},          {"Shift+F1", {0x5400}},
        {"Ctrl+F1", {0x5E00}},     {"Alt+F1", {0x6800}},      {"F10", {0x4400}},         {"Alt+F10", {0x7100}},
        {"F11", {0x8500}},         {"Shift+F11", {0x8700}},   {"Ctrl+F12", {0x8A00}},    {"Alt+F12", {0x8C00}},
        {"1", {0x0231}},           {"!", {0x0221}},           {"@", {0x0340}},           {"~", {0x297E}},
        {"\"", {0x2822}},          {"Ctrl+2", {0x0300}},      {"Ctrl+6", {0x071E}},      {"Ctrl+-", {0x0C1F}},
        {"Ctrl+1", {}},            {"Alt+Digit1", {0x7800}},  {"Alt+Digit0", {0x8100}},  {"Alt+-", {0x8200}},
        {"Alt+=", {0x8300}},       {"Ctrl+[", {0x1A1B}},      {"Ctrl+]", {0x1B1D}},      {"Ctrl+\\", {0x2B1C}},
        {"Up", {0x4800}},          {"Home", {0x4700}},        {"PgUp", {0x4900}},        {"Left", {0x4B00}},
        {"Right", {0x4D00}},       {"End", {0x4F00}},         {"Down", {0x5000}},        {"PgDn", {0x5100}},
        {"Ins", {0x5200}},         {"Del", {0x5300}},         {"Pad5", {0x4C00}},        {"Pad-", {0x4A2D}},
        {"Pad+", {0x4E2B}},        {"Pad*", {0x372A}},        {"Ctrl+Home", {0x7700}},   {"Ctrl+Up", {0x8D00}},
        {"Ctrl+PgUp", {0x8400}},   {"Ctrl+Left", {0x7300}},   {"Ctrl+Right", {0x7400}},  {"Ctrl+End", {0x7500}},
        {"Ctrl+Down", {0x9100}},   {"Ctrl+PgDn", {0x7600}},   {"Ctrl+Ins", {0x9200}},    {"Ctrl+Del", {0x9300}},
        {"GreyUp", {0x48E0}},      {"Shift+GreyUp", {0x48E0}}, {"Ctrl+GreyLeft", {0x73E0}}, {"Alt+GreyUp", {0x9800}},
        {"GreyDel", {0x53E0}},     {"PadEnter", {0xE00D}},    {"Ctrl+PadEnter", {0xE00A}}, {"Pad/", {0xE02F}},
        {"Ctrl+PrtSc", {0x7200}},  {"Alt+155", {0x009B}},     {"Alt+255", {0x00FF}},     {"Alt+3", {0x0003}},
        {"Alt+0", {}},             {"Ctrl+Break", {}},        {"Ctrl+Alt+Del", {}},      {"Alt+Up", {0x0008}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Bios bios;
        bios.press(c.key);
        EXPECT_EQ(bios.words, c.words);
        // Every modifier went up again and no number is left half-built.
        EXPECT_EQ(bios.state.shift_flags & ~kInsertOn, 0);
        EXPECT_EQ(bios.state.shift_flags2, 0);
        EXPECT_EQ(bios.state.alt_number, 0);
        EXPECT_EQ(bios.state.status_0496, k101KeyKeyboard);
    }
}

TEST(Keymap, MachineRequestsComeOutAsFlagsWithoutWords) {
    const struct {
        const char* key;
        int breaks, prints, resets;
    } cases[] = {
        {"Ctrl+Break", 1, 0, 0},  {"PrtSc", 0, 1, 0},        {"Shift+Pad*", 0, 1, 0},
        {"Shift+PrtSc", 0, 1, 0}, {"Ctrl+Alt+Del", 0, 0, 1}, {"Ctrl+Alt+GreyDel", 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Bios bios;
        bios.press(c.key);
        EXPECT_TRUE(bios.words.empty());
        EXPECT_EQ(bios.breaks, c.breaks);
        EXPECT_EQ(bios.prints, c.prints);
        EXPECT_EQ(bios.resets, c.resets);
    }
}

TEST(Keymap, CtrlBreakLeavesScrollLockAlone) {
    Bios bios;
    bios.press("Ctrl+Break");
    bios.send({0xE0, 0x46, 0xE0, 0xC6});  // Ctrl+Pause on the 101-key keyboard
    EXPECT_EQ(bios.breaks, 2);
    EXPECT_EQ(bios.state.shift_flags & kScrollOn, 0);
    bios.press("ScrollLock");
    EXPECT_EQ(bios.state.shift_flags & kScrollOn, kScrollOn);
    EXPECT_EQ(bios.breaks, 2);
}

TEST(Keymap, CapsLockShiftsLettersOnlyAndShiftReversesIt) {
    Bios bios;
    bios.press("CapsLock");
    EXPECT_EQ(bios.state.shift_flags & kCapsOn, kCapsOn);
    for (const char* key : {"a", "Shift+a", "1", "!", "Ctrl+C"}) bios.press(key);
    EXPECT_EQ(bios.words, (std::vector<std::uint16_t>{0x1E41, 0x1E61, 0x0231, 0x0221, 0x2E03}));
}

TEST(Keymap, NumLockTurnsTheKeypadIntoDigitsAndShiftReversesIt) {
    Bios bios;
    bios.press("NumLock");
    EXPECT_EQ(bios.state.shift_flags & kNumOn, kNumOn);
    for (const char* key : {"Up", "Shift+Up", "Pad5", "Del", "GreyUp", "Ctrl+Home", "Ins"}) bios.press(key);
    EXPECT_EQ(bios.words, (std::vector<std::uint16_t>{0x4838, 0x4800, 0x4C35, 0x532E, 0x48E0, 0x7700, 0x5230}));
    EXPECT_EQ(bios.state.shift_flags & kInsertOn, 0) << "keypad 0 typed a digit, not Insert";
}

TEST(Keymap, LockKeysToggleOnceHoweverLongTheyAreHeld) {
    Bios bios;
    bios.send({0x3A, 0x3A, 0x3A, 0xBA});  // Caps Lock held with typematic repeats
    EXPECT_EQ(bios.state.shift_flags & kCapsOn, kCapsOn);
    bios.send({0x52, 0x52, 0xD2});  // Ins held
    EXPECT_EQ(bios.words, std::vector<std::uint16_t>{0x5200});
    EXPECT_EQ(bios.state.shift_flags & kInsertOn, kInsertOn);
    bios.press("GreyIns");
    EXPECT_EQ(bios.state.shift_flags & kInsertOn, 0);
    EXPECT_EQ(bios.words.back(), 0x52E0);
}

TEST(Keymap, AltKeypadNumberIsBuiltModulo256) {
    Bios bios;
    bios.send({0x38, 0x51, 0xD1, 0x52, 0xD2, 0x52, 0xD2});  // Alt, keypad 3 0 0
    EXPECT_TRUE(bios.words.empty());
    EXPECT_EQ(bios.state.alt_number, 300 % 256);
    bios.send(0xB8);
    EXPECT_EQ(bios.words, std::vector<std::uint16_t>{300 % 256});
}

TEST(Keymap, AnotherKeyAbandonsTheAltNumber) {
    Bios bios;
    bios.send({0x38, 0x4F, 0xCF, 0x2D, 0xAD, 0xB8});  // Alt, keypad 1, X, release Alt
    EXPECT_EQ(bios.words, std::vector<std::uint16_t>{0x2D00});
}

TEST(Keymap, RightCtrlAndAltCountLikeTheLeftOnes) {
    Bios bios;
    bios.send({0xE0, 0x1D, 0x1D, 0x2E, 0xAE, 0x9D});  // right and left Ctrl down, C, left up
    EXPECT_EQ(bios.state.shift_flags & kCtrlDown, kCtrlDown) << "right Ctrl still held";
    bios.send({0x2E, 0xAE, 0xE0, 0x9D, 0x2E, 0xAE});
    bios.send({0xE0, 0x38, 0x2D, 0xAD, 0xE0, 0xB8});  // right Alt+X
    EXPECT_EQ(bios.words, (std::vector<std::uint16_t>{0x2E03, 0x2E03, 0x2E63, 0x2D00}));
}

TEST(Keymap, FakeShiftsAroundGreyKeysAreIgnored) {
    Bios bios;
    bios.send({0xE0, 0x2A, 0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0xAA});
    EXPECT_EQ(bios.words, std::vector<std::uint16_t>{0x48E0});
    EXPECT_EQ(bios.state.shift_flags, 0);
}

TEST(Keymap, PauseHoldsUntilTheNextKeyWhichIsSwallowed) {
    Bios bios;
    bios.send({0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5});
    EXPECT_EQ(bios.pauses, 1);
    EXPECT_EQ(bios.state.shift_flags & kCtrlDown, 0) << "the E1 1D is not a Ctrl key";
    EXPECT_EQ(bios.state.shift_flags & kNumOn, 0) << "the 45 is not Num Lock";
    bios.press("Shift+a");
    bios.press("b");
    EXPECT_EQ(bios.words, std::vector<std::uint16_t>{0x3062});
}

TEST(Keymap, ControllerRepliesAndUnknownKeysChangeNothing) {
    Bios bios;
    bios.send({0x00, 0xFA, 0xFE, 0xEE, 0xFF, 0xE0, 0x5B, 0xE0, 0xDB, 0x59, 0x7F});
    EXPECT_TRUE(bios.words.empty());
    EXPECT_EQ(bios.state.shift_flags, 0);
    EXPECT_EQ(bios.state.status_0496, k101KeyKeyboard);
}

}  // namespace
