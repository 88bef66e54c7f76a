#include "bios/keys.hpp"

#include <array>
#include <cstdio>
#include <stdexcept>

namespace pc::bios {

namespace {

constexpr std::uint8_t kCtrlMake = 0x1D;
constexpr std::uint8_t kAltMake = 0x38;
constexpr std::uint8_t kShiftMake = 0x2A;  // left Shift
constexpr std::uint8_t kBreakBit = 0x80;
constexpr std::uint8_t kGreyPrefix = 0xE0;
constexpr std::uint8_t kAllModifiers = kShift | kCtrl | kAlt;

constexpr std::uint8_t kEnterScan = 0x1C;
constexpr std::uint8_t kTabScan = 0x0F;
constexpr std::uint8_t kBackspaceScan = 0x0E;
constexpr std::uint8_t kEscScan = 0x01;
constexpr std::uint8_t kSpaceScan = 0x39;
constexpr std::uint8_t kScrollLockScan = 0x46;

// A key that types a character on the US layout, unshifted and with Shift.
struct CharKey {
    std::uint8_t scan;
    char plain;
    char shifted;
};

// clang-format off
constexpr std::array kCharKeys{
    CharKey{0x02, '1', '!'},  CharKey{0x03, '2', '@'},  CharKey{0x04, '3', '#'},  CharKey{0x05, '4', '$'},
    CharKey{0x06, '5', '%'},  CharKey{0x07, '6', '^'},  CharKey{0x08, '7', '&'},  CharKey{0x09, '8', '*'},
    CharKey{0x0A, '9', '('},  CharKey{0x0B, '0', ')'},  CharKey{0x0C, '-', '_'},  CharKey{0x0D, '=', '+'},
    CharKey{0x10, 'q', 'Q'},  CharKey{0x11, 'w', 'W'},  CharKey{0x12, 'e', 'E'},  CharKey{0x13, 'r', 'R'},
    CharKey{0x14, 't', 'T'},  CharKey{0x15, 'y', 'Y'},  CharKey{0x16, 'u', 'U'},  CharKey{0x17, 'i', 'I'},
    CharKey{0x18, 'o', 'O'},  CharKey{0x19, 'p', 'P'},  CharKey{0x1A, '[', '{'},  CharKey{0x1B, ']', '}'},
    CharKey{0x1E, 'a', 'A'},  CharKey{0x1F, 's', 'S'},  CharKey{0x20, 'd', 'D'},  CharKey{0x21, 'f', 'F'},
    CharKey{0x22, 'g', 'G'},  CharKey{0x23, 'h', 'H'},  CharKey{0x24, 'j', 'J'},  CharKey{0x25, 'k', 'K'},
    CharKey{0x26, 'l', 'L'},  CharKey{0x27, ';', ':'},  CharKey{0x28, '\'', '"'}, CharKey{0x29, '`', '~'},
    CharKey{0x2B, '\\', '|'}, CharKey{0x2C, 'z', 'Z'},  CharKey{0x2D, 'x', 'X'},  CharKey{0x2E, 'c', 'C'},
    CharKey{0x2F, 'v', 'V'},  CharKey{0x30, 'b', 'B'},  CharKey{0x31, 'n', 'N'},  CharKey{0x32, 'm', 'M'},
    CharKey{0x33, ',', '<'},  CharKey{0x34, '.', '>'},  CharKey{0x35, '/', '?'},
};
// clang-format on

// A key known by a word. The first name listed for a key is its canonical one.
struct NamedKey {
    std::string_view name;
    std::uint8_t scan;
    bool grey = false;
    std::uint8_t implied = 0;  // modifiers the name includes
};

// clang-format off
constexpr std::array kNamedKeys{
    NamedKey{"Esc", 0x01},         NamedKey{"Escape", 0x01},        NamedKey{"Backspace", 0x0E},
    NamedKey{"BS", 0x0E},          NamedKey{"Tab", 0x0F},           NamedKey{"Enter", 0x1C},
    NamedKey{"Return", 0x1C},      NamedKey{"Space", 0x39},         NamedKey{"CapsLock", 0x3A},
    NamedKey{"NumLock", 0x45},     NamedKey{"ScrollLock", 0x46},    NamedKey{"F1", 0x3B},
    NamedKey{"F2", 0x3C},          NamedKey{"F3", 0x3D},            NamedKey{"F4", 0x3E},
    NamedKey{"F5", 0x3F},          NamedKey{"F6", 0x40},            NamedKey{"F7", 0x41},
    NamedKey{"F8", 0x42},          NamedKey{"F9", 0x43},            NamedKey{"F10", 0x44},
    NamedKey{"F11", 0x57},         NamedKey{"F12", 0x58},           NamedKey{"Home", 0x47},
    NamedKey{"Up", 0x48},          NamedKey{"PgUp", 0x49},          NamedKey{"PageUp", 0x49},
    NamedKey{"Left", 0x4B},        NamedKey{"Pad5", 0x4C},          NamedKey{"Right", 0x4D},
    NamedKey{"End", 0x4F},         NamedKey{"Down", 0x50},          NamedKey{"PgDn", 0x51},
    NamedKey{"PageDown", 0x51},    NamedKey{"Ins", 0x52},           NamedKey{"Insert", 0x52},
    NamedKey{"Del", 0x53},         NamedKey{"Delete", 0x53},        NamedKey{"Pad7", 0x47},
    NamedKey{"Pad8", 0x48},        NamedKey{"Pad9", 0x49},          NamedKey{"Pad4", 0x4B},
    NamedKey{"Pad6", 0x4D},        NamedKey{"Pad1", 0x4F},          NamedKey{"Pad2", 0x50},
    NamedKey{"Pad3", 0x51},        NamedKey{"Pad0", 0x52},          NamedKey{"Pad.", 0x53},
    NamedKey{"Pad*", 0x37},        NamedKey{"Pad-", 0x4A},          NamedKey{"Pad+", 0x4E},
    NamedKey{"Pad/", 0x35, true},  NamedKey{"PadEnter", 0x1C, true}, NamedKey{"PrtSc", 0x37, true},
    NamedKey{"PrintScreen", 0x37, true}, NamedKey{"GreyHome", 0x47, true}, NamedKey{"GreyUp", 0x48, true},
    NamedKey{"GreyPgUp", 0x49, true}, NamedKey{"GreyLeft", 0x4B, true}, NamedKey{"GreyRight", 0x4D, true},
    NamedKey{"GreyEnd", 0x4F, true}, NamedKey{"GreyDown", 0x50, true}, NamedKey{"GreyPgDn", 0x51, true},
    NamedKey{"GreyIns", 0x52, true}, NamedKey{"GreyDel", 0x53, true}, NamedKey{"Break", 0x46, false, kCtrl},
    NamedKey{"Digit1", 0x02},      NamedKey{"Digit2", 0x03},        NamedKey{"Digit3", 0x04},
    NamedKey{"Digit4", 0x05},      NamedKey{"Digit5", 0x06},        NamedKey{"Digit6", 0x07},
    NamedKey{"Digit7", 0x08},      NamedKey{"Digit8", 0x09},        NamedKey{"Digit9", 0x0A},
    NamedKey{"Digit0", 0x0B},
};
// clang-format on

struct ModifierName {
    std::string_view name;
    Modifier bit;
};

// In the order canonical names write them.
constexpr std::array kModifierNames{
    ModifierName{"Ctrl", kCtrl},
    ModifierName{"Alt", kAlt},
    ModifierName{"Shift", kShift},
};

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr bool is_letter(char c) { return lower(c) >= 'a' && lower(c) <= 'z'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

KeyStroke scan_key(std::uint8_t scan, std::uint8_t modifiers, bool grey = false) {
    KeyStroke k;
    k.scan = scan;
    k.extended = grey;
    k.modifiers = modifiers;
    return k;
}

KeyStroke alt_keypad(std::uint8_t code) {
    KeyStroke k;
    k.kind = KeyStroke::Kind::AltKeypad;
    k.code = code;
    return k;
}

const CharKey* char_key_typing(char c) {
    for (const CharKey& k : kCharKeys)
        if (k.plain == c || k.shifted == c) return &k;
    return nullptr;
}

const CharKey* char_key_at(std::uint8_t scan) {
    for (const CharKey& k : kCharKeys)
        if (k.scan == scan) return &k;
    return nullptr;
}

const NamedKey* named_key(std::string_view name) {
    for (const NamedKey& k : kNamedKeys)
        if (same_word(k.name, name)) return &k;
    return nullptr;
}

// The canonical word for a key, leaving out the number row (written as characters) and Break.
const NamedKey* named_key_at(std::uint8_t scan, bool grey) {
    for (const NamedKey& k : kNamedKeys)
        if (k.scan == scan && k.grey == grey && k.implied == 0 && (grey || !char_key_at(scan))) return &k;
    return nullptr;
}

// The modifier prefix a name starts with ("Ctrl+" in "Ctrl+C"), if anything follows it.
const ModifierName* leading_modifier(std::string_view name) {
    for (const ModifierName& m : kModifierNames) {
        const std::size_t length = m.name.size();
        if (name.size() > length + 1 && name[length] == '+' && same_word(name.substr(0, length), m.name)) return &m;
    }
    return nullptr;
}

// Strips "Ctrl+", "Alt+" and "Shift+" from the front. Nothing when one is given twice.
std::optional<std::uint8_t> take_modifiers(std::string_view& name) {
    std::uint8_t modifiers = 0;
    while (const ModifierName* m = leading_modifier(name)) {
        if (modifiers & m->bit) return std::nullopt;
        modifiers = static_cast<std::uint8_t>(modifiers | m->bit);
        name.remove_prefix(m->name.size() + 1);
    }
    return modifiers;
}

std::optional<KeyStroke> alt_keypad_named(std::string_view digits) {
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    int value = 0;
    for (const char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 0xFF) return std::nullopt;
    return alt_keypad(static_cast<std::uint8_t>(value));
}

std::optional<KeyStroke> character_named(char c, std::uint8_t modifiers) {
    if (c == ' ') return scan_key(kSpaceScan, modifiers);
    const CharKey* key = char_key_typing(c);
    if (!key) return std::nullopt;
    // With Ctrl or Alt a letter names the key, not the case: Ctrl+C is Ctrl with the C key.
    const bool letter_with_command = is_letter(c) && (modifiers & (kCtrl | kAlt));
    const bool shifted = key->shifted == c && key->plain != c && !letter_with_command;
    return scan_key(key->scan, static_cast<std::uint8_t>(modifiers | (shifted ? kShift : 0)));
}

std::string modifier_prefix(std::uint8_t modifiers) {
    std::string out;
    for (const ModifierName& m : kModifierNames)
        if (modifiers & m.bit) out += std::string(m.name) + "+";
    return out;
}

std::string hex_byte(std::uint8_t value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02Xh", value);
    return buffer;
}

std::string character_key_name(const CharKey& key, std::uint8_t modifiers) {
    if (modifiers == 0) return std::string(1, key.plain);
    if (modifiers == kShift) return std::string(1, key.shifted);
    // With Ctrl or Alt, Shift is written out and the key goes by its unshifted face.
    std::string face(1, upper(key.plain));
    if (is_digit(key.plain) && (modifiers & kAlt)) face = "Digit" + face;  // Alt+1 is a keypad code
    return modifier_prefix(modifiers) + face;
}

std::string scan_key_name(const KeyStroke& key) {
    if (key.modifiers & ~kAllModifiers)
        throw std::invalid_argument("key modifiers " + hex_byte(key.modifiers) +
                                    " hold bits that are not Shift, Ctrl or Alt");
    if (!key.extended && key.scan == kScrollLockScan && (key.modifiers & kCtrl))
        return modifier_prefix(key.modifiers) + "Break";
    if (const NamedKey* named = named_key_at(key.scan, key.extended))
        return modifier_prefix(key.modifiers) + std::string(named->name);
    if (const CharKey* ch = char_key_at(key.scan); ch && !key.extended) return character_key_name(*ch, key.modifiers);
    throw std::invalid_argument("no key has scan code " + std::string(key.extended ? "E0h " : "") + hex_byte(key.scan));
}

// The key a person uses for a control code: Ctrl with the key whose BIOS word carries that code.
std::optional<KeyStroke> control_key(std::uint8_t code) {
    switch (code) {
        case 0x0D:
        case 0x0A: return scan_key(kEnterScan, 0);
        case 0x09: return scan_key(kTabScan, 0);
        case 0x08: return scan_key(kBackspaceScan, 0);
        case 0x1B: return scan_key(kEscScan, 0);
        case 0x00: return scan_key(0x03, kCtrl);  // Ctrl+2
        case 0x1C: return scan_key(0x2B, kCtrl);  // Ctrl+backslash
        case 0x1D: return scan_key(0x1B, kCtrl);  // Ctrl+]
        case 0x1E: return scan_key(0x07, kCtrl);  // Ctrl+6
        case 0x1F: return scan_key(0x0C, kCtrl);  // Ctrl+-
        case 0x7F: return scan_key(kBackspaceScan, kCtrl);
        default: break;
    }
    if (code >= 0x01 && code <= 0x1A) return character_named(static_cast<char>('a' + code - 1), kCtrl);
    return std::nullopt;
}

// The keypad key for each decimal digit 0-9.
constexpr std::array<std::uint8_t, 10> kKeypadDigitScans{0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};

void press_and_release(std::vector<ScanByte>& out, std::uint8_t scan, bool grey) {
    for (const bool release : {false, true}) {
        if (grey) out.push_back({kGreyPrefix, std::nullopt});
        out.push_back({static_cast<std::uint8_t>(release ? scan | kBreakBit : scan), std::nullopt});
    }
}

std::vector<ScanByte> alt_keypad_sequence(std::uint8_t code) {
    std::vector<ScanByte> out{{kAltMake, std::nullopt}};
    for (const char digit : std::to_string(code)) press_and_release(out, kKeypadDigitScans[digit - '0'], false);
    out.push_back({static_cast<std::uint8_t>(kAltMake | kBreakBit), std::nullopt});
    return out;
}

std::vector<ScanByte> scan_key_sequence(const KeyStroke& key) {
    struct Held {
        Modifier bit;
        std::uint8_t make;
    };
    constexpr std::array<Held, 3> order{Held{kCtrl, kCtrlMake}, Held{kAlt, kAltMake}, Held{kShift, kShiftMake}};
    std::vector<ScanByte> out;
    for (const Held& h : order)
        if (key.modifiers & h.bit) out.push_back({h.make, std::nullopt});
    press_and_release(out, key.scan, key.extended);
    // Released in the opposite order (std::views::reverse is beyond clang-tidy 14 with this library).
    // NOLINTNEXTLINE(modernize-loop-convert)
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (key.modifiers & it->bit) out.push_back({static_cast<std::uint8_t>(it->make | kBreakBit), std::nullopt});
    return out;
}

}  // namespace

std::optional<KeyStroke> key_named(std::string_view name) {
    std::string_view rest = name;
    const auto modifiers = take_modifiers(rest);
    if (!modifiers || rest.empty()) return std::nullopt;
    if (*modifiers == kAlt && is_digit(rest.front())) return alt_keypad_named(rest);
    if (rest.size() == 1) return character_named(rest.front(), *modifiers);
    const NamedKey* named = named_key(rest);
    if (!named) return std::nullopt;
    return scan_key(named->scan, static_cast<std::uint8_t>(*modifiers | named->implied), named->grey);
}

std::string key_name(const KeyStroke& key) {
    switch (key.kind) {
        case KeyStroke::Kind::Scan: return scan_key_name(key);
        case KeyStroke::Kind::AltKeypad: return "Alt+" + std::to_string(key.code);
        case KeyStroke::Kind::Raw:
            throw std::invalid_argument("a raw key word has no name; a script writes it as raw SS CC");
    }
    throw std::invalid_argument("unknown key stroke kind");
}

std::vector<std::string_view> key_name_words() {
    std::vector<std::string_view> words;
    for (const ModifierName& m : kModifierNames) words.push_back(m.name);
    for (const NamedKey& k : kNamedKeys) words.push_back(k.name);
    return words;
}

std::vector<KeyStroke> keys_for_text(std::string_view cp437_text) {
    std::vector<KeyStroke> keys;
    for (const char c : cp437_text) {
        const auto code = static_cast<std::uint8_t>(c);
        if (auto k = control_key(code)) {
            keys.push_back(*k);
        } else if (auto typed = code < 0x80 ? character_named(c, 0) : std::nullopt) {
            keys.push_back(*typed);
        } else {
            keys.push_back(alt_keypad(code));
        }
    }
    return keys;
}

namespace {
std::vector<ScanByte> key_sequence(const KeyStroke& key) {
    switch (key.kind) {
        case KeyStroke::Kind::Scan: return scan_key_sequence(key);
        case KeyStroke::Kind::AltKeypad: return alt_keypad_sequence(key.code);
        case KeyStroke::Kind::Raw: return {{static_cast<std::uint8_t>(key.word >> 8), key.word}};
    }
    throw std::invalid_argument("unknown key stroke kind");
}
}  // namespace

std::vector<ScanByte> scan_sequence(const KeyStroke& key) {
    std::vector<ScanByte> bytes = key_sequence(key);
    if (!bytes.empty()) bytes.back().ends_key = true;
    return bytes;
}

}  // namespace pc::bios
