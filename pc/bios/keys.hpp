// Key strokes as scripts and front ends produce them, their names, and the bytes a 101-key
// keyboard sends for them (scan code set 1).
//
// Key names (case does not matter for words and modifiers):
//   a single printable character: "a", "A" (Shift+a), "1", "!" (Shift+1), "/", "["
//   Space, Esc/Escape, Enter/Return, Tab, Backspace/BS, F1-F12,
//   Up Down Left Right Home End PgUp/PageUp PgDn/PageDown Ins/Insert Del/Delete: the keypad keys
//     with Num Lock off (plain scan codes, which every BIOS understands),
//   Pad0-Pad9 Pad. Pad* Pad- Pad+ (the same keypad keys by their digits), Pad/ PadEnter,
//   GreyHome GreyUp GreyPgUp GreyLeft GreyRight GreyEnd GreyDown GreyPgDn GreyIns GreyDel
//     (the separate cursor block, sent after E0h), PrtSc/PrintScreen,
//   CapsLock NumLock ScrollLock, Break (Ctrl held with Scroll Lock),
//   Digit0-Digit9 (the number row; needed only for Alt with a digit key, see below),
//   any of these after modifier prefixes Ctrl+, Alt+, Shift+ in any combination:
//     Ctrl+C, Alt+X, Shift+Tab, Ctrl+Alt+Del, Ctrl+Break. With Ctrl or Alt a letter means the
//     letter key whatever its case (Ctrl+C is not Ctrl+Shift+C); a shifted symbol implies Shift.
//   Alt+N with N a decimal number 0-255: the code typed on the keypad while Alt is held.
//     So Alt+1 types code 1; Alt with the number row's 1 key is Alt+Digit1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc::bios {

enum Modifier : std::uint8_t { kShift = 1, kCtrl = 2, kAlt = 4 };

struct KeyStroke {
    enum class Kind : std::uint8_t { Scan, AltKeypad, Raw };
    Kind kind = Kind::Scan;
    std::uint8_t scan = 0;  // make code of the key (Kind::Scan)
    bool extended = false;  // E0-prefixed grey key
    std::uint8_t modifiers = 0;  // held around the key
    std::uint8_t code = 0;  // Kind::AltKeypad: the number typed on the keypad with Alt held, 0-255
    std::uint16_t word = 0;  // Kind::Raw: a BIOS key word (scan<<8 | char) to store as it is
    bool operator==(const KeyStroke&) const = default;
};

// The key a name stands for, or nothing when the name is not a key.
std::optional<KeyStroke> key_named(std::string_view name);

// The canonical name, which key_named reads back to the same stroke. Throws std::invalid_argument
// for a raw word (it has no name; scripts write it as "raw SS CC") and for a scan code no key has.
std::string key_name(const KeyStroke& key);

// The words that make up key names (modifiers and named keys, with their aliases), for suggestions.
std::vector<std::string_view> key_name_words();

// The keys a person presses to type CP437 text: letters and symbols with Shift as needed, CR and LF
// as Enter, TAB, BS, ESC, control codes as Ctrl with a key (01h-1Ah Ctrl+letter, 00h Ctrl+2,
// 1Ch Ctrl+\, 1Dh Ctrl+], 1Eh Ctrl+6, 1Fh Ctrl+-, 7Fh Ctrl+Backspace), and every other code
// (80h-FFh) as Alt with the code on the keypad.
std::vector<KeyStroke> keys_for_text(std::string_view cp437_text);

// One byte as the keyboard sends it. A raw word travels with a byte of its own and is stored in
// the buffer as it is instead of being translated.
struct ScanByte {
    std::uint8_t byte = 0;
    std::optional<std::uint16_t> raw_word;
    bool ends_key = false;  // the last byte a key stroke sends

    template <class A>
    void fields(A& a) {
        a(byte)(raw_word)(ends_key);
    }
};

// What the keyboard sends for a stroke: modifier makes (Ctrl 1Dh, Alt 38h, left Shift 2Ah), the
// key's make and break (each after E0h for a grey key), then the modifier breaks in reverse order.
// Alt+keypad: Alt's make, each decimal digit's keypad make and break, Alt's break.
std::vector<ScanByte> scan_sequence(const KeyStroke& key);

}  // namespace pc::bios
