#include "terminal/terminal_input.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "bios/cp437.hpp"
#include "mouse/mouse.hpp"

// curses last: its macros (scroll, lines, columns...) must not meet the project's headers.
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace pc::frontend {

namespace {

using bios::KeyStroke;

constexpr int kEsc = 0x1B;
constexpr int kDelete = 0x7F;
constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kCellSize = 8;  // the mouse driver's virtual screen is 640x200 in text mode

KeyStroke named(std::string_view name) {
    const auto key = bios::key_named(name);
    if (!key) throw std::logic_error("the terminal key table names no PC key \"" + std::string(name) + "\"");
    return *key;
}

KeyStroke with(KeyStroke key, std::uint8_t modifiers) {
    key.modifiers = static_cast<std::uint8_t>(key.modifiers | modifiers);
    return key;
}

// Cursor-block keys by the word the PC's key names use. Unmodified they are the keypad keys with
// Num Lock off, which every BIOS reads; with a modifier they are the separate grey block, since
// Shift or Alt with a keypad key would type a digit instead.
KeyStroke cursor_key(std::string_view word, std::uint8_t modifiers) {
    if (modifiers == 0) return named(word);
    return with(named("Grey" + std::string(word)), modifiers);
}

// Control characters as the PC types them: Ctrl with the key whose word carries the code.
std::optional<KeyStroke> control_character(int c) {
    switch (c) {
        case 0x0D:
        case 0x0A: return named("Enter");
        case 0x09: return named("Tab");
        case 0x08:
        case kDelete: return named("Backspace");  // terminals send either for Backspace
        case kEsc: return named("Esc");
        case 0x00: return named("Ctrl+2");
        case 0x1C: return named("Ctrl+\\");
        case ChordReader::kPrefix: return std::nullopt;
        case 0x1E: return named("Ctrl+6");
        case 0x1F: return named("Ctrl+-");
        default: break;
    }
    if (c >= 0x01 && c <= 0x1A) return named("Ctrl+" + std::string(1, static_cast<char>('A' + c - 1)));
    return std::nullopt;
}

std::optional<KeyStroke> character_key(int c, bool meta) {
    std::optional<KeyStroke> key;
    if (c < 0x20 || c == kDelete)
        key = control_character(c);
    else if (c < 0x7F)
        key = bios::key_named(std::string(1, static_cast<char>(c)));
    else if (const auto code = cp437::from_unicode(static_cast<char32_t>(c)); code && !meta) {
        // A character the PC keyboard lacks is typed as a person would: Alt with its code.
        KeyStroke k;
        k.kind = KeyStroke::Kind::AltKeypad;
        k.code = *code;
        return k;
    }
    if (!key || !meta) return key;
    return with(*key, bios::kAlt);
}

// Function keys as xterm numbers them: F13-F24 are Shift+F1-F12, then Ctrl, Ctrl+Shift, Alt,
// Alt+Shift in blocks of twelve.
std::optional<KeyStroke> function_key(int n) {
    constexpr std::array<std::uint8_t, 6> kBlocks{
        0, bios::kShift, bios::kCtrl, bios::kCtrl | bios::kShift, bios::kAlt, bios::kAlt | bios::kShift};
    constexpr std::array<std::string_view, 12> kNames{"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                      "F7", "F8", "F9", "F10", "F11", "F12"};
    if (n < 1 || n > static_cast<int>(kNames.size() * kBlocks.size())) return std::nullopt;
    const auto index = static_cast<std::size_t>(n - 1);
    return with(named(kNames[index % kNames.size()]), kBlocks[index / kNames.size()]);
}

struct CodeKey {
    int code;
    std::string_view word;
    std::uint8_t modifiers;
    bool cursor_block;  // a key of the cursor block, whose modified form is a grey key
};

const std::array kCodeKeys{
    CodeKey{KEY_UP, "Up", 0, true},
    CodeKey{KEY_DOWN, "Down", 0, true},
    CodeKey{KEY_LEFT, "Left", 0, true},
    CodeKey{KEY_RIGHT, "Right", 0, true},
    CodeKey{KEY_HOME, "Home", 0, true},
    CodeKey{KEY_END, "End", 0, true},
    CodeKey{KEY_PPAGE, "PgUp", 0, true},
    CodeKey{KEY_NPAGE, "PgDn", 0, true},
    CodeKey{KEY_IC, "Ins", 0, true},
    CodeKey{KEY_DC, "Del", 0, true},
    CodeKey{KEY_SR, "Up", bios::kShift, true},
    CodeKey{KEY_SF, "Down", bios::kShift, true},
    CodeKey{KEY_SLEFT, "Left", bios::kShift, true},
    CodeKey{KEY_SRIGHT, "Right", bios::kShift, true},
    CodeKey{KEY_SHOME, "Home", bios::kShift, true},
    CodeKey{KEY_SEND, "End", bios::kShift, true},
    CodeKey{KEY_SPREVIOUS, "PgUp", bios::kShift, true},
    CodeKey{KEY_SNEXT, "PgDn", bios::kShift, true},
    CodeKey{KEY_SIC, "Ins", bios::kShift, true},
    CodeKey{KEY_SDC, "Del", bios::kShift, true},
    CodeKey{KEY_A1, "Pad7", 0, false},
    CodeKey{KEY_A3, "Pad9", 0, false},
    CodeKey{KEY_B2, "Pad5", 0, false},
    CodeKey{KEY_C1, "Pad1", 0, false},
    CodeKey{KEY_C3, "Pad3", 0, false},
    CodeKey{KEY_ENTER, "PadEnter", 0, false},
    CodeKey{KEY_BACKSPACE, "Backspace", 0, false},
    CodeKey{KEY_BTAB, "Tab", bios::kShift, false},
};

std::optional<KeyStroke> code_key(int code, bool meta) {
    const std::uint8_t alt = meta ? bios::kAlt : 0;
    if (code >= KEY_F(1) && code <= KEY_F(63)) {
        const auto key = function_key(code - KEY_F0);
        if (!key) return std::nullopt;
        return with(*key, alt);
    }
    for (const CodeKey& k : kCodeKeys) {
        if (k.code != code) continue;
        const auto modifiers = static_cast<std::uint8_t>(k.modifiers | alt);
        return k.cursor_block ? cursor_key(k.word, modifiers) : with(named(k.word), modifiers);
    }
    return std::nullopt;
}

// Modified cursor keys by their terminfo names: kUP5 is Ctrl+Up. The digit is xterm's
// modifier number, 1 + (Shift 1, Alt 2, Ctrl 4).
std::optional<KeyStroke> named_key(std::string_view name, bool meta) {
    struct Base {
        std::string_view terminfo;
        std::string_view word;
    };
    constexpr std::array kBases{Base{"kUP", "Up"},    Base{"kDN", "Down"}, Base{"kLFT", "Left"}, Base{"kRIT", "Right"},
                                Base{"kHOM", "Home"}, Base{"kEND", "End"}, Base{"kPRV", "PgUp"}, Base{"kNXT", "PgDn"},
                                Base{"kIC", "Ins"},   Base{"kDC", "Del"}};
    if (name.size() < 2) return std::nullopt;
    const char digit = name.back();
    if (digit < '2' || digit > '8') return std::nullopt;
    const std::string_view base = name.substr(0, name.size() - 1);
    const auto bits = digit - '1';
    const auto modifiers = static_cast<std::uint8_t>(((bits & 1) ? bios::kShift : 0) | ((bits & 2) ? bios::kAlt : 0) |
                                                     ((bits & 4) ? bios::kCtrl : 0) | (meta ? bios::kAlt : 0));
    for (const Base& b : kBases)
        if (b.terminfo == base) return cursor_key(b.word, modifiers);
    return std::nullopt;
}

bool is_enter(const TerminalKey& key) {
    return (key.kind == TerminalKey::Kind::Char && (key.code == 0x0D || key.code == 0x0A)) ||
           (key.kind == TerminalKey::Kind::Code && key.code == KEY_ENTER);
}

bool is_backspace(const TerminalKey& key) {
    return (key.kind == TerminalKey::Kind::Char && !key.meta && (key.code == kDelete || key.code == 0x08)) ||
           (key.kind == TerminalKey::Kind::Code && key.code == KEY_BACKSPACE);
}

bool is_char(const TerminalKey& key, int c) {
    return key.kind == TerminalKey::Kind::Char && !key.meta && key.code == c;
}

std::string describe(const TerminalKey& key) {
    if (key.kind == TerminalKey::Kind::Char && key.code > 0x20 && key.code < 0x7F)
        return std::string(1, static_cast<char>(key.code));
    if (const auto k = pc_key(key); k && k->kind == KeyStroke::Kind::Scan) return bios::key_name(*k);
    return "that key";
}

}  // namespace

std::optional<KeyStroke> pc_key(const TerminalKey& key) {
    switch (key.kind) {
        case TerminalKey::Kind::Char: return character_key(key.code, key.meta);
        case TerminalKey::Kind::Code: return code_key(key.code, key.meta);
        case TerminalKey::Kind::Named: return named_key(key.name, key.meta);
    }
    return std::nullopt;
}

std::optional<Command> ChordReader::feed(const TerminalKey& key) {
    notice_.clear();
    switch (state_) {
        case State::Keys:
            if (is_char(key, kPrefix)) {
                state_ = State::Prefix;
                return std::nullopt;
            }
            if (const auto k = pc_key(key)) return SendKey{*k};
            return std::nullopt;
        case State::Prefix: state_ = State::Keys; return after_prefix(key);
        case State::AltCode: return alt_code_digit(key);
    }
    return std::nullopt;
}

std::optional<Command> ChordReader::after_prefix(const TerminalKey& key) {
    if (key.kind == TerminalKey::Kind::Char && !key.meta) {
        switch (key.code) {
            case 'b':
            case 'B': return SendKey{named("Ctrl+Break")};
            case 'a':
            case 'A':
                state_ = State::AltCode;
                digits_.clear();
                return std::nullopt;
            case 'r':
            case 'R': return ChangePrinter{PrinterState::Ready};
            case 'o':
            case 'O': return ChangePrinter{PrinterState::Offline};
            case 'p':
            case 'P': return ChangePrinter{PrinterState::PaperOut};
            case 'q':
            case 'Q': return Leave{};
            case 'v':
            case 'V': return TogglePaper{};
            case 'd':
            case 'D': return ToggleDebugger{};
            case 'z':
            case 'Z':
            case 0x1A: return Suspend{};  // Ctrl-] Ctrl-Z as well
            case ']':
            case kPrefix: return SendKey{named("Ctrl+]")};
            case kEsc: return std::nullopt;
            default: break;
        }
    }
    notice_ = "Ctrl-] " + describe(key) + " is no chord (b a r o p v d z q ])";
    return std::nullopt;
}

std::optional<Command> ChordReader::alt_code_digit(const TerminalKey& key) {
    if (key.kind == TerminalKey::Kind::Char && !key.meta && key.code >= '0' && key.code <= '9') {
        if (digits_.size() < 3)
            digits_ += static_cast<char>(key.code);
        else
            notice_ = "an Alt code has up to three digits";
        return std::nullopt;
    }
    if (is_backspace(key)) {
        if (!digits_.empty()) digits_.pop_back();
        return std::nullopt;
    }
    state_ = State::Keys;
    if (is_char(key, kEsc)) return std::nullopt;
    if (!is_enter(key)) {
        notice_ = "Alt code given up: type its digits, then Enter";
        return std::nullopt;
    }
    if (digits_.empty()) return std::nullopt;
    const int value = std::stoi(digits_);
    if (value > 0xFF) {
        notice_ = "Alt+" + digits_ + ": the codes go from 0 to 255";
        return std::nullopt;
    }
    KeyStroke k;
    k.kind = KeyStroke::Kind::AltKeypad;
    k.code = static_cast<std::uint8_t>(value);
    return SendKey{k};
}

std::vector<StatusItem> ChordReader::choices() {
    return {{"Ctrl-] then:", 0},    {"b Ctrl-Break", 0},       {"a Alt+keypad code", 0},
            {"r printer ready", 0}, {"o printer off line", 0}, {"p printer out of paper", 0},
            {"v paper panel", 0},   {"d debugger", 0},         {"z suspend (Ctrl-Z is the PC's)", 0},
            {"q quit dosrun", 0},   {"] a real Ctrl-]", 0},    {"Esc nothing", 0}};
}

std::vector<StatusItem> ChordReader::summary() {
    return {{"Ctrl-] then", 1}, {"b Break", 2}, {"a Alt code", 4}, {"r o p printer", 3},
            {"v paper", 4},     {"d debug", 3}, {"z suspend", 2},  {"q quit", 1}};
}

std::string ChordReader::prompt() const {
    if (state_ == State::AltCode) return "Alt+" + digits_ + "_   digits, then Enter (Esc gives up)";
    return {};
}

std::vector<MouseInput> MouseTracker::update(const MouseReport& report) {
    std::vector<MouseInput> out;
    const MouseMoveTo at{std::clamp(report.column, 0, kColumns - 1) * kCellSize,
                         std::clamp(report.row, 0, kRows - 1) * kCellSize};
    if (at_ != at) {
        at_ = at;
        out.emplace_back(at);
    }
    constexpr std::uint8_t kAll = MouseDriver::kLeft | MouseDriver::kRight | MouseDriver::kMiddle;
    const auto pressed = static_cast<std::uint8_t>(report.pressed & kAll & ~held_);
    if (pressed) {
        held_ = static_cast<std::uint8_t>(held_ | pressed);
        out.emplace_back(MouseButtonChange{pressed, true});
    }
    const auto released = static_cast<std::uint8_t>(report.released & held_);
    if (released) {
        held_ = static_cast<std::uint8_t>(held_ & ~released);
        out.emplace_back(MouseButtonChange{released, false});
    }
    return out;
}

}  // namespace pc::frontend
