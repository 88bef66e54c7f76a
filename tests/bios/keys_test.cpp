/*
 * Follows a key stroke through its forms: a name is parsed to a KeyStroke, written back in one
 * canonical spelling, and turned into the bytes a keyboard sends. Text is likewise split into
 * strokes. Parsing and writing must be inverses, which the tests check on a table and then on all
 * nameable keys with modifiers. One test runs the whole chain, from a character through strokes
 * and scan bytes to process_scan, to show that the character arrives in the buffer.
 */
#include "bios/keys.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bios/keymap.hpp"

namespace {

using namespace pc::bios;

// Builds a stroke that stands for a buffer word instead of a key. No name parses to this kind and
// key_name throws for it, so tests have to build it by hand.
KeyStroke raw(std::uint16_t word) {
    KeyStroke k;
    k.kind = KeyStroke::Kind::Raw;
    k.word = word;
    return k;
}

TEST(KeyNames, ReadWithAnyCaseAndAliasAndWriteCanonically) {
    const struct {
        const char* name;
        // With Shift alone the shifted character is the name, so Shift+1 becomes !. With Ctrl or
        // Alt the base key is named and Shift is spelled out, in the order Ctrl, Alt, Shift:
        // Ctrl+@ becomes Ctrl+Shift+2.
        const char* canonical;
    } cases[] = {
        {"a", "a"},
        {"A", "A"},
        {"Shift+a", "A"},
        {"shift+A", "A"},
        {"!", "!"},
        {"Shift+1", "!"},
        {"ctrl+c", "Ctrl+C"},
        {"Ctrl+C", "Ctrl+C"},
        {"Ctrl+Shift+c", "Ctrl+Shift+C"},
        {"ALT+x", "Alt+X"},
        {"Ctrl+@", "Ctrl+Shift+2"},
        {"Ctrl++", "Ctrl+Shift+="},
        {"Ctrl+,", "Ctrl+,"},
        {"Alt+Shift+Tab", "Alt+Shift+Tab"},
        {"shift+alt+TAB", "Alt+Shift+Tab"},
        {"CTRL+ALT+DEL", "Ctrl+Alt+Del"},
        {"escape", "Esc"},
        {"Return", "Enter"},
        {"bs", "Backspace"},
        {"PageUp", "PgUp"},
        {"pagedown", "PgDn"},
        {"Insert", "Ins"},
        {"Pad8", "Up"},
        {"Pad.", "Del"},
        {"printscreen", "PrtSc"},
        {" ", "Space"},
        {"Break", "Ctrl+Break"},
        {"Ctrl+ScrollLock", "Ctrl+Break"},
        {"Alt+155", "Alt+155"},
        {"Alt+007", "Alt+7"},
        {"Alt+Digit1", "Alt+Digit1"},
        {"Digit1", "1"},
        {"Ctrl+Alt+5", "Ctrl+Alt+Digit5"},
        {"f12", "F12"},
        {"greyup", "GreyUp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto key = key_named(c.name);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key_name(*key), c.canonical);
        // Compares whole strokes, so the canonical spelling must lead to the same stroke as the
        // alias and not just to the same name.
        EXPECT_EQ(key_named(c.canonical), key);
    }
}

TEST(KeyNames, AltWithANumberIsAKeypadCode) {
    EXPECT_EQ(key_named("Alt+65")->kind, KeyStroke::Kind::AltKeypad);
    EXPECT_EQ(key_named("Alt+65")->code, 65);
    EXPECT_EQ(key_named("Alt+0")->code, 0);
    // Alt+6 would mean character code 6, so the key in the digit row needs a name of its own.
    EXPECT_EQ(key_named("Alt+Digit6")->kind, KeyStroke::Kind::Scan);
}

TEST(KeyNames, EveryNameableStrokeRoundTrips) {
    std::vector<KeyStroke> strokes;
    // A word in the list need not be a key by itself, so those that do not parse are skipped.
    for (const std::string_view word : key_name_words())
        if (const auto k = key_named(word)) strokes.push_back(*k);
    for (const char c : std::string_view("1234567890-=qwertyuiop[]asdfghjkl;'`\\zxcvbnm,./"))
        strokes.push_back(*key_named(std::string(1, c)));
    int checked = 0;
    for (const KeyStroke& base : strokes) {
        for (std::uint8_t mods = 0; mods < 8; ++mods) {
            KeyStroke k = base;
            // ORed in, not assigned, because some names already carry a modifier: Break is
            // Ctrl+Break and must keep its Ctrl.
            k.modifiers = static_cast<std::uint8_t>(k.modifiers | mods);
            const std::string name = key_name(k);
            EXPECT_EQ(key_named(name), k) << name;
            ++checked;
        }
    }
    for (int code = 0; code < 256; ++code) {
        KeyStroke k;
        k.kind = KeyStroke::Kind::AltKeypad;
        k.code = static_cast<std::uint8_t>(code);
        EXPECT_EQ(key_named(key_name(k)), k) << code;
    }
    // Guards against a word list that has shrunk. The 47 characters above give 47 * 8 = 376
    // checks, so passing 700 takes at least 41 more strokes from the list.
    EXPECT_GT(checked, 700);
}

TEST(KeyNames, WhatIsNotAKeyIsRejected) {
    // Among these, 256 is one past the largest keypad code, a modifier may not be repeated, and a
    // keypad number takes Alt and no other modifier.
    for (const char* name : {"", "Ctlr+C", "Alt+256", "Alt+1000", "raw", "Ctrl+", "Shift+", "Ctrl+Ctrl+C", "F13",
                             "Shift+Alt+155", "Ctrl+155", "é", "ab", "Enterr", "+Ctrl"})
        EXPECT_FALSE(key_named(name).has_value()) << name;
}

TEST(KeyNames, RawWordsAndUnknownScanCodesHaveNoName) {
    EXPECT_THROW(key_name(raw(0x4800)), std::invalid_argument);
    KeyStroke k;
    k.scan = 0x59;
    EXPECT_THROW(key_name(k), std::invalid_argument);
    // 1Eh by itself is the A key, but marked as extended it matches no key, so the name lookup has
    // to take both fields into account.
    k.scan = 0x1E;
    k.extended = true;
    EXPECT_THROW(key_name(k), std::invalid_argument);
}

std::vector<std::string> names(const std::vector<KeyStroke>& keys) {
    std::vector<std::string> out;
    for (const KeyStroke& k : keys) out.push_back(key_name(k));
    return out;
}

TEST(KeysForText, TypesAsAPersonWould) {
    const struct {
        // A std::string, not a C string, because one case begins with a NUL and needs its explicit
        // length of 6.
        std::string text;
        std::vector<std::string> keys;
    } cases[] = {
        {"aA!", {"a", "A", "!"}},
        {"Hi there", {"H", "i", "Space", "t", "h", "e", "r", "e"}},
        {"\r\n\t\b\x1B", {"Enter", "Enter", "Tab", "Backspace", "Esc"}},
        {"\x03\x1A", {"Ctrl+C", "Ctrl+Z"}},
        {std::string("\0\x1C\x1D\x1E\x1F\x7F", 6),
         {"Ctrl+2", "Ctrl+\\", "Ctrl+]", "Ctrl+6", "Ctrl+-", "Ctrl+Backspace"}},
        {"\x82\xFF", {"Alt+130", "Alt+255"}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(keys_for_text(c.text)), c.keys) << c.text;
}

TEST(KeysForText, EveryCodeReachesTheBufferAsItsCharacter) {
    for (int code = 0; code < 256; ++code) {
        if (code == '\n') continue;  // typed as Enter, which gives CR
        // Fresh for each code, so a modifier or half-built number left by one character cannot
        // change the next.
        KeyboardState state{0, 0, 0, 0x10};
        std::vector<std::uint16_t> words;
        for (const KeyStroke& k : keys_for_text(std::string(1, static_cast<char>(code))))
            for (const ScanByte& b : scan_sequence(k))
                if (const auto w = process_scan(b.byte, state).key) words.push_back(*w);
        // Some codes take several keys, such as 130, typed as Alt with 1, 3, 0. Even so exactly
        // one word may reach the buffer.
        ASSERT_EQ(words.size(), 1u) << "code " << code;
        EXPECT_EQ(words[0] & 0xFF, code);
    }
}

std::vector<std::uint8_t> bytes(const KeyStroke& k) {
    std::vector<std::uint8_t> out;
    for (const ScanByte& b : scan_sequence(k)) {
        // Strokes for real keys must not carry a ready-made word; that is reserved for the raw
        // kind.
        EXPECT_FALSE(b.raw_word.has_value());
        out.push_back(b.byte);
    }
    return out;
}

TEST(ScanSequence, IsWhatTheKeyboardSends) {
    const struct {
        const char* key;
        // A release is the make code with bit 7 set: 1Eh, then 9Eh. Modifiers go down as Ctrl,
        // Alt, Shift and up in reverse order. Alt numbers are sent as keypad digits without
        // leading zeros: 155 is 4F, 4C, 4C, each released before the next.
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"a", {0x1E, 0x9E}},
        {"A", {0x2A, 0x1E, 0x9E, 0xAA}},
        {"Ctrl+Alt+Del", {0x1D, 0x38, 0x53, 0xD3, 0xB8, 0x9D}},
        {"Ctrl+Alt+Shift+F1", {0x1D, 0x38, 0x2A, 0x3B, 0xBB, 0xAA, 0xB8, 0x9D}},
        {"Shift+GreyUp", {0x2A, 0xE0, 0x48, 0xE0, 0xC8, 0xAA}},
        {"Up", {0x48, 0xC8}},
        {"Ctrl+Break", {0x1D, 0x46, 0xC6, 0x9D}},
        {"Alt+155", {0x38, 0x4F, 0xCF, 0x4C, 0xCC, 0x4C, 0xCC, 0xB8}},
        {"Alt+0", {0x38, 0x52, 0xD2, 0xB8}},
        {"Alt+20", {0x38, 0x50, 0xD0, 0x52, 0xD2, 0xB8}},
    };
    for (const auto& c : cases) EXPECT_EQ(bytes(*key_named(c.key)), c.bytes) << c.key;
}

TEST(ScanSequence, RawWordTravelsWithOneByte) {
    const auto seq = scan_sequence(raw(0x4800));
    ASSERT_EQ(seq.size(), 1u);
    EXPECT_EQ(seq[0].byte, 0x48);
    EXPECT_EQ(seq[0].raw_word, 0x4800);
    // The byte sent is the high half of the word, so 0041h, which has no scan code, travels with
    // 00h.
    EXPECT_EQ(scan_sequence(raw(0x0041))[0].byte, 0x00);
}

}  // namespace
