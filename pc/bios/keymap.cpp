#include "bios/keymap.hpp"

#include <array>

namespace pc::bios {

namespace {

// 0040:0017
constexpr std::uint8_t kRightShift = 0x01;
constexpr std::uint8_t kLeftShift = 0x02;
constexpr std::uint8_t kCtrlDown = 0x04;
constexpr std::uint8_t kAltDown = 0x08;
constexpr std::uint8_t kScrollOn = 0x10;
constexpr std::uint8_t kNumOn = 0x20;
constexpr std::uint8_t kCapsOn = 0x40;
constexpr std::uint8_t kInsertOn = 0x80;
// 0040:0018
constexpr std::uint8_t kLeftCtrlHeld = 0x01;
constexpr std::uint8_t kLeftAltHeld = 0x02;
constexpr std::uint8_t kSysReqHeld = 0x04;
constexpr std::uint8_t kPaused = 0x08;
constexpr std::uint8_t kScrollHeld = 0x10;
constexpr std::uint8_t kNumHeld = 0x20;
constexpr std::uint8_t kCapsHeld = 0x40;
constexpr std::uint8_t kInsHeld = 0x80;
// 0040:0096
constexpr std::uint8_t kLastE1 = 0x01;
constexpr std::uint8_t kLastE0 = 0x02;
constexpr std::uint8_t kRightCtrlHeld = 0x04;
constexpr std::uint8_t kRightAltHeld = 0x08;

// Make codes the translation treats by name.
constexpr std::uint8_t kCtrlKey = 0x1D;
constexpr std::uint8_t kLeftShiftKey = 0x2A;
constexpr std::uint8_t kRightShiftKey = 0x36;
constexpr std::uint8_t kStarKey = 0x37;  // keypad *, or PrtSc after E0h
constexpr std::uint8_t kAltKey = 0x38;
constexpr std::uint8_t kCapsKey = 0x3A;
constexpr std::uint8_t kNumKey = 0x45;
constexpr std::uint8_t kScrollKey = 0x46;  // Scroll Lock, or Break after E0h
constexpr std::uint8_t kInsKey = 0x52;
constexpr std::uint8_t kDelKey = 0x53;
constexpr std::uint8_t kSysReqKey = 0x54;  // what the keyboard sends for Alt+PrtSc
constexpr std::uint8_t kLastMakeCode = 0x58;

constexpr std::uint8_t kPrefixE0 = 0xE0;
constexpr std::uint8_t kPrefixE1 = 0xE1;
constexpr std::uint8_t kBreakBit = 0x80;

constexpr std::uint16_t kNone = 0;  // this combination gives no word

// How the lock keys act on a key: Caps Lock on letters, Num Lock on the keypad.
enum class Kind : std::uint8_t { Absent, Plain, Letter, Keypad };

struct Entry {
    Kind kind = Kind::Absent;
    std::uint16_t normal = kNone;
    std::uint16_t shift = kNone;  // for Keypad: the digit, which Num Lock also selects
    std::uint16_t ctrl = kNone;
    std::uint16_t alt = kNone;  // for Keypad without E0h, Alt builds a number instead
};

struct Row {
    std::uint8_t scan;
    Entry entry;
};

constexpr Entry plain(std::uint16_t normal, std::uint16_t shift, std::uint16_t ctrl, std::uint16_t alt) {
    return {Kind::Plain, normal, shift, ctrl, alt};
}

constexpr Entry keypad(std::uint16_t cursor, std::uint16_t digit, std::uint16_t ctrl) {
    return {Kind::Keypad, cursor, digit, ctrl, kNone};
}

// A letter key: the lower-case letter, the capital, the control code 01h-1Ah, and Alt's scan-only word.
constexpr Entry letter(std::uint8_t scan, char lower) {
    const auto word = [scan](int ascii) { return static_cast<std::uint16_t>(scan << 8 | ascii); };
    return {Kind::Letter, word(lower), word(lower - 0x20), word(lower - 0x60), word(0)};
}

// F1-F10: the shifted, Ctrl and Alt forms are three further runs of ten scan codes.
constexpr Entry function_key(std::uint8_t scan) {
    const auto word = [scan](int offset) { return static_cast<std::uint16_t>((scan + offset) << 8); };
    return plain(word(0), word(0x19), word(0x23), word(0x2D));
}

constexpr std::array kMainRows{
    Row{0x01, plain(0x011B, 0x011B, 0x011B, 0x0100)},  // Esc
    Row{0x02, plain(0x0231, 0x0221, kNone, 0x7800)},  // 1 !
    Row{0x03, plain(0x0332, 0x0340, 0x0300, 0x7900)},  // 2 @   Ctrl gives NUL
    Row{0x04, plain(0x0433, 0x0423, kNone, 0x7A00)},  // 3 #
    Row{0x05, plain(0x0534, 0x0524, kNone, 0x7B00)},  // 4 $
    Row{0x06, plain(0x0635, 0x0625, kNone, 0x7C00)},  // 5 %
    Row{0x07, plain(0x0736, 0x075E, 0x071E, 0x7D00)},  // 6 ^   Ctrl gives RS
    Row{0x08, plain(0x0837, 0x0826, kNone, 0x7E00)},  // 7 &
    Row{0x09, plain(0x0938, 0x092A, kNone, 0x7F00)},  // 8 *
    Row{0x0A, plain(0x0A39, 0x0A28, kNone, 0x8000)},  // 9 (
    Row{0x0B, plain(0x0B30, 0x0B29, kNone, 0x8100)},  // 0 )
    Row{0x0C, plain(0x0C2D, 0x0C5F, 0x0C1F, 0x8200)},  // - _   Ctrl gives US
    Row{0x0D, plain(0x0D3D, 0x0D2B, kNone, 0x8300)},  // = +
    Row{0x0E, plain(0x0E08, 0x0E08, 0x0E7F, 0x0E00)},  // Backspace; Ctrl gives DEL
    Row{0x0F, plain(0x0F09, 0x0F00, 0x9400, 0xA500)},  // Tab; Shift gives back-tab
    Row{0x10, letter(0x10, 'q')},
    Row{0x11, letter(0x11, 'w')},
    Row{0x12, letter(0x12, 'e')},
    Row{0x13, letter(0x13, 'r')},
    Row{0x14, letter(0x14, 't')},
    Row{0x15, letter(0x15, 'y')},
    Row{0x16, letter(0x16, 'u')},
    Row{0x17, letter(0x17, 'i')},
    Row{0x18, letter(0x18, 'o')},
    Row{0x19, letter(0x19, 'p')},
    Row{0x1A, plain(0x1A5B, 0x1A7B, 0x1A1B, 0x1A00)},  // [ {   Ctrl gives ESC
    Row{0x1B, plain(0x1B5D, 0x1B7D, 0x1B1D, 0x1B00)},  // ] }   Ctrl gives GS
    Row{0x1C, plain(0x1C0D, 0x1C0D, 0x1C0A, 0x1C00)},  // Enter; Ctrl gives LF
    Row{0x1E, letter(0x1E, 'a')},
    Row{0x1F, letter(0x1F, 's')},
    Row{0x20, letter(0x20, 'd')},
    Row{0x21, letter(0x21, 'f')},
    Row{0x22, letter(0x22, 'g')},
    Row{0x23, letter(0x23, 'h')},
    Row{0x24, letter(0x24, 'j')},
    Row{0x25, letter(0x25, 'k')},
    Row{0x26, letter(0x26, 'l')},
    Row{0x27, plain(0x273B, 0x273A, kNone, 0x2700)},  // ; :
    Row{0x28, plain(0x2827, 0x2822, kNone, 0x2800)},  // ' "
    Row{0x29, plain(0x2960, 0x297E, kNone, 0x2900)},  // ` ~
    Row{0x2B, plain(0x2B5C, 0x2B7C, 0x2B1C, 0x2B00)},  // \ |   Ctrl gives FS
    Row{0x2C, letter(0x2C, 'z')},
    Row{0x2D, letter(0x2D, 'x')},
    Row{0x2E, letter(0x2E, 'c')},
    Row{0x2F, letter(0x2F, 'v')},
    Row{0x30, letter(0x30, 'b')},
    Row{0x31, letter(0x31, 'n')},
    Row{0x32, letter(0x32, 'm')},
    Row{0x33, plain(0x332C, 0x333C, kNone, 0x3300)},  // , <
    Row{0x34, plain(0x342E, 0x343E, kNone, 0x3400)},  // . >
    Row{0x35, plain(0x352F, 0x353F, kNone, 0x3500)},  // / ?
    Row{0x37, plain(0x372A, 0x372A, 0x9600, 0x3700)},  // keypad *; with Shift it prints the screen
    Row{0x39, plain(0x3920, 0x3920, 0x3920, 0x3920)},  // Space
    Row{0x3B, function_key(0x3B)},
    Row{0x3C, function_key(0x3C)},
    Row{0x3D, function_key(0x3D)},
    Row{0x3E, function_key(0x3E)},
    Row{0x3F, function_key(0x3F)},
    Row{0x40, function_key(0x40)},
    Row{0x41, function_key(0x41)},
    Row{0x42, function_key(0x42)},
    Row{0x43, function_key(0x43)},
    Row{0x44, function_key(0x44)},
    Row{0x47, keypad(0x4700, 0x4737, 0x7700)},  // 7 Home
    Row{0x48, keypad(0x4800, 0x4838, 0x8D00)},  // 8 Up
    Row{0x49, keypad(0x4900, 0x4939, 0x8400)},  // 9 PgUp
    Row{0x4A, plain(0x4A2D, 0x4A2D, 0x8E00, 0x4A00)},  // keypad -
    Row{0x4B, keypad(0x4B00, 0x4B34, 0x7300)},  // 4 Left
    Row{0x4C, keypad(0x4C00, 0x4C35, 0x8F00)},  // 5
    Row{0x4D, keypad(0x4D00, 0x4D36, 0x7400)},  // 6 Right
    Row{0x4E, plain(0x4E2B, 0x4E2B, 0x9000, 0x4E00)},  // keypad +
    Row{0x4F, keypad(0x4F00, 0x4F31, 0x7500)},  // 1 End
    Row{0x50, keypad(0x5000, 0x5032, 0x9100)},  // 2 Down
    Row{0x51, keypad(0x5100, 0x5133, 0x7600)},  // 3 PgDn
    Row{0x52, keypad(0x5200, 0x5230, 0x9200)},  // 0 Ins
    Row{0x53, keypad(0x5300, 0x532E, 0x9300)},  // . Del
    Row{0x57, plain(0x8500, 0x8700, 0x8900, 0x8B00)},  // F11
    Row{0x58, plain(0x8600, 0x8800, 0x8A00, 0x8C00)},  // F12
};

// The grey keys, sent after E0h. Num Lock does not touch them.
constexpr std::array kGreyRows{
    Row{0x1C, plain(0xE00D, 0xE00D, 0xE00A, 0xA600)},  // keypad Enter
    Row{0x35, plain(0xE02F, 0xE02F, 0x9500, 0xA400)},  // keypad /
    Row{0x47, plain(0x47E0, 0x47E0, 0x77E0, 0x9700)},  // Home
    Row{0x48, plain(0x48E0, 0x48E0, 0x8DE0, 0x9800)},  // Up
    Row{0x49, plain(0x49E0, 0x49E0, 0x84E0, 0x9900)},  // PgUp
    Row{0x4B, plain(0x4BE0, 0x4BE0, 0x73E0, 0x9B00)},  // Left
    Row{0x4D, plain(0x4DE0, 0x4DE0, 0x74E0, 0x9D00)},  // Right
    Row{0x4F, plain(0x4FE0, 0x4FE0, 0x75E0, 0x9F00)},  // End
    Row{0x50, plain(0x50E0, 0x50E0, 0x91E0, 0xA000)},  // Down
    Row{0x51, plain(0x51E0, 0x51E0, 0x76E0, 0xA100)},  // PgDn
    Row{0x52, plain(0x52E0, 0x52E0, 0x92E0, 0xA200)},  // Ins
    Row{0x53, plain(0x53E0, 0x53E0, 0x93E0, 0xA300)},  // Del
};

template <std::size_t N>
constexpr std::array<Entry, kLastMakeCode + 1> index_by_scan(const std::array<Row, N>& rows) {
    std::array<Entry, kLastMakeCode + 1> table{};
    for (const Row& row : rows) table[row.scan] = row.entry;
    return table;
}

constexpr auto kMain = index_by_scan(kMainRows);
constexpr auto kGrey = index_by_scan(kGreyRows);

// The digit each keypad key stands for when Alt is held, or -1.
constexpr int keypad_digit(std::uint8_t scan) {
    constexpr std::array<int, 12> digits{7, 8, 9, -1, 4, 5, 6, -1, 1, 2, 3, 0};  // 47h..52h
    if (scan < 0x47 || scan > kInsKey) return -1;
    return digits[scan - 0x47];
}

// One byte from the keyboard, with its prefix resolved.
struct Stroke {
    std::uint8_t code;  // make code, without the break bit
    bool make;
    bool grey;  // came after E0h
};

void set_bit(std::uint8_t& byte, std::uint8_t bit, bool on) {
    byte = static_cast<std::uint8_t>(on ? byte | bit : byte & ~bit);
}

bool shift_held(const KeyboardState& state) { return (state.shift_flags & (kLeftShift | kRightShift)) != 0; }

const Entry& entry_for(const Stroke& k) {
    static constexpr Entry absent{};
    if (k.code > kLastMakeCode) return absent;
    return k.grey ? kGrey[k.code] : kMain[k.code];
}

// Keys the translation knows although they give no word by themselves.
bool is_state_key(const Stroke& k) {
    switch (k.code) {
        case kCtrlKey:
        case kAltKey:
        case kLeftShiftKey:
        case kRightShiftKey:
        case kScrollKey:
        case kStarKey: return true;
        case kCapsKey:
        case kNumKey:
        case kSysReqKey: return !k.grey;
        default: return false;
    }
}

bool is_known(const Stroke& k) { return is_state_key(k) || entry_for(k).kind != Kind::Absent; }

// Releasing the last Alt ends an Alt+keypad number: a non-zero one becomes the character code.
void finish_alt_number(KeyboardState& state, ScanOutcome& out) {
    if (state.alt_number != 0) out.key = state.alt_number;
    state.alt_number = 0;
}

// Shift, Ctrl and Alt, left and right. Returns false for any other key.
bool track_modifier(const Stroke& k, KeyboardState& state, ScanOutcome& out) {
    switch (k.code) {
        case kLeftShiftKey:
        case kRightShiftKey:
            // After E0h these are the shifts the keyboard fakes around grey keys; they change nothing.
            if (!k.grey) set_bit(state.shift_flags, k.code == kLeftShiftKey ? kLeftShift : kRightShift, k.make);
            return true;
        case kCtrlKey:
            if (k.grey)
                set_bit(state.status_0496, kRightCtrlHeld, k.make);
            else
                set_bit(state.shift_flags2, kLeftCtrlHeld, k.make);
            set_bit(state.shift_flags, kCtrlDown,
                    (state.shift_flags2 & kLeftCtrlHeld) || (state.status_0496 & kRightCtrlHeld));
            return true;
        case kAltKey: {
            const bool was_down = state.shift_flags & kAltDown;
            if (k.grey)
                set_bit(state.status_0496, kRightAltHeld, k.make);
            else
                set_bit(state.shift_flags2, kLeftAltHeld, k.make);
            const bool down = (state.shift_flags2 & kLeftAltHeld) || (state.status_0496 & kRightAltHeld);
            set_bit(state.shift_flags, kAltDown, down);
            if (was_down && !down) finish_alt_number(state, out);
            return true;
        }
        default: return false;
    }
}

// A lock key's make toggles its state once, however long the key is held.
void toggle(KeyboardState& state, std::uint8_t on_bit, std::uint8_t held_bit) {
    if (state.shift_flags2 & held_bit) return;
    state.shift_flags2 |= held_bit;
    state.shift_flags ^= on_bit;
}

void release(const Stroke& k, KeyboardState& state) {
    switch (k.code) {
        case kCapsKey: state.shift_flags2 &= static_cast<std::uint8_t>(~kCapsHeld); break;
        case kNumKey: state.shift_flags2 &= static_cast<std::uint8_t>(~kNumHeld); break;
        case kScrollKey: state.shift_flags2 &= static_cast<std::uint8_t>(~kScrollHeld); break;
        case kInsKey: state.shift_flags2 &= static_cast<std::uint8_t>(~kInsHeld); break;
        case kSysReqKey: state.shift_flags2 &= static_cast<std::uint8_t>(~kSysReqHeld); break;
        default: break;
    }
}

void start_pause(KeyboardState& state, ScanOutcome& out) {
    state.shift_flags2 |= kPaused;
    out.pause = true;
}

// Keys that act on the machine or the lock state rather than giving a word.
// Returns true when the make is fully handled.
bool press_special(const Stroke& k, KeyboardState& state, ScanOutcome& out) {
    const bool ctrl = state.shift_flags & kCtrlDown;
    const bool alt = state.shift_flags & kAltDown;
    switch (k.code) {
        case kScrollKey:
            if (k.grey || ctrl)
                out.ctrl_break = true;
            else
                toggle(state, kScrollOn, kScrollHeld);
            return true;
        case kNumKey:
            if (ctrl)
                start_pause(state, out);
            else
                toggle(state, kNumOn, kNumHeld);
            return true;
        case kCapsKey: toggle(state, kCapsOn, kCapsHeld); return true;
        case kSysReqKey: state.shift_flags2 |= kSysReqHeld; return true;
        case kDelKey:
            if (!(ctrl && alt)) return false;
            out.ctrl_alt_del = true;
            return true;
        case kStarKey:
            if (k.grey) {  // PrtSc: Ctrl makes it the printer-echo key instead
                if (ctrl)
                    out.key = 0x7200;
                else if (!alt)
                    out.print_screen = true;
                return true;
            }
            if (!shift_held(state) || ctrl || alt) return false;
            out.print_screen = true;
            return true;
        case kInsKey: return (state.shift_flags2 & kInsHeld) != 0;  // typematic repeat of Insert: ignored
        default: return false;
    }
}

std::uint16_t unmodified_word(const Entry& e, const KeyboardState& state) {
    const bool shifted = shift_held(state);
    switch (e.kind) {
        case Kind::Letter: return (shifted != ((state.shift_flags & kCapsOn) != 0)) ? e.shift : e.normal;
        case Kind::Keypad: return (shifted != ((state.shift_flags & kNumOn) != 0)) ? e.shift : e.normal;
        case Kind::Plain: return shifted ? e.shift : e.normal;
        case Kind::Absent: return kNone;
    }
    return kNone;
}

void press(const Stroke& k, KeyboardState& state, ScanOutcome& out) {
    if (press_special(k, state, out)) return;
    const Entry& e = entry_for(k);
    std::uint16_t word = kNone;
    if (state.shift_flags & kAltDown) {
        if (const int digit = keypad_digit(k.code); digit >= 0 && !k.grey) {
            state.alt_number = static_cast<std::uint8_t>(state.alt_number * 10 + digit);
            return;
        }
        state.alt_number = 0;  // any other key abandons the number
        word = e.alt;
    } else if (state.shift_flags & kCtrlDown) {
        word = e.ctrl;
    } else {
        word = unmodified_word(e, state);
        const bool is_insert = k.code == kInsKey && (word & 0xFF) != '0';
        if (is_insert) toggle(state, kInsertOn, kInsHeld);
    }
    if (word != kNone) out.key = word;
}

// The Pause key sends E1 1D 45, then E1 9D C5 on release; only the 45 make matters.
void continue_pause_sequence(const Stroke& k, KeyboardState& state, ScanOutcome& out) {
    if (k.code == kCtrlKey) return;  // E1h stays pending for the byte after it
    state.status_0496 &= static_cast<std::uint8_t>(~kLastE1);
    if (k.code == kNumKey && k.make) start_pause(state, out);
}

}  // namespace

ScanOutcome process_scan(std::uint8_t scan, KeyboardState& state) {
    ScanOutcome out;
    if (scan == kPrefixE0 || scan == kPrefixE1) {
        set_bit(state.status_0496, kLastE0, scan == kPrefixE0);
        set_bit(state.status_0496, kLastE1, scan == kPrefixE1);
        return out;
    }
    const Stroke k{static_cast<std::uint8_t>(scan & ~kBreakBit), (scan & kBreakBit) == 0,
                   (state.status_0496 & kLastE0) != 0};
    state.status_0496 &= static_cast<std::uint8_t>(~kLastE0);
    if (state.status_0496 & kLastE1) {
        continue_pause_sequence(k, state, out);
        return out;
    }
    if (!is_known(k)) return out;  // controller replies, overruns, keys this keyboard lacks
    if (track_modifier(k, state, out)) return out;
    if (!k.make) {
        release(k, state);
        return out;
    }
    if (state.shift_flags2 & kPaused) {
        state.shift_flags2 &= static_cast<std::uint8_t>(~kPaused);
        return out;
    }
    press(k, state, out);
    return out;
}

}  // namespace pc::bios
