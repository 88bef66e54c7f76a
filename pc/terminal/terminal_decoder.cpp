#include "terminal/terminal_decoder.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "mouse/mouse.hpp"

// curses last, for its key numbers only: its macros must not meet the project's headers.
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace pc::frontend {

namespace {

constexpr char kEsc = '\033';
constexpr std::size_t kMaxSequence = 32;  // longer than any key or report: garbage, dropped

TerminalKey character(int c, bool meta = false) { return {TerminalKey::Kind::Char, c, {}, meta}; }
TerminalKey code(int c) { return {TerminalKey::Kind::Code, c, {}, false}; }

// xterm's modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4, Meta 8). Meta counts as Alt.
struct Modifiers {
    int bits = 0;  // Shift 1, Alt 2, Ctrl 4
    static Modifiers from_parameter(int m) {
        if (m < 2) return {};
        const int b = m - 1;
        return {(b & 7) | ((b & 8) ? 2 : 0)};
    }
};

// A cursor-block key, plain or by its terminfo name with xterm's modifier digit (kUP5).
TerminalKey cursor_block(int plain_code, std::string_view terminfo, Modifiers m) {
    if (m.bits == 0) return code(plain_code);
    return {TerminalKey::Kind::Named, 0, std::string(terminfo) + static_cast<char>('1' + m.bits), false};
}

// F1-F12 with modifiers, numbered as xterm numbers them: F13-F24 are Shift, then Ctrl,
// Ctrl+Shift, Alt, Alt+Shift in blocks of twelve. Ctrl+Alt has no block: it is Ctrl with Alt.
TerminalKey function_key(int n, Modifiers m) {
    constexpr std::array<int, 8> kBlock{0, 1, 4, 5, 2, 3, 2, 3};  // by modifier bits
    const bool ctrl_alt = (m.bits & 6) == 6;
    TerminalKey key = code(KEY_F(n + 12 * kBlock[static_cast<std::size_t>(m.bits & 7)]));
    key.meta = ctrl_alt;
    return key;
}

struct CursorFinal {
    char final;
    int code;
    std::string_view terminfo;
};
constexpr std::array kCursorFinals{
    CursorFinal{'A', KEY_UP, "kUP"},    CursorFinal{'B', KEY_DOWN, "kDN"},  CursorFinal{'C', KEY_RIGHT, "kRIT"},
    CursorFinal{'D', KEY_LEFT, "kLFT"}, CursorFinal{'H', KEY_HOME, "kHOM"}, CursorFinal{'F', KEY_END, "kEND"},
};

// VT220 keys, ESC [ n ~.
std::optional<TerminalKey> tilde_key(int n, Modifiers m) {
    switch (n) {
        case 1:
        case 7: return cursor_block(KEY_HOME, "kHOM", m);
        case 2: return cursor_block(KEY_IC, "kIC", m);
        case 3: return cursor_block(KEY_DC, "kDC", m);
        case 4:
        case 8: return cursor_block(KEY_END, "kEND", m);
        case 5: return cursor_block(KEY_PPAGE, "kPRV", m);
        case 6: return cursor_block(KEY_NPAGE, "kNXT", m);
        default: break;
    }
    constexpr std::array<int, 12> kFunction{11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
    for (std::size_t i = 0; i < kFunction.size(); ++i)
        if (kFunction[i] == n) return function_key(static_cast<int>(i) + 1, m);
    return std::nullopt;
}

std::optional<TerminalKey> final_key(char final, Modifiers m) {
    for (const CursorFinal& k : kCursorFinals)
        if (k.final == final) return cursor_block(k.code, k.terminfo, m);
    switch (final) {
        case 'P': return function_key(1, m);
        case 'Q': return function_key(2, m);
        case 'R': return function_key(3, m);
        case 'S': return function_key(4, m);
        case 'E': return code(KEY_B2);  // the keypad's 5 with Num Lock off
        case 'Z': return code(KEY_BTAB);
        default: return std::nullopt;
    }
}

// The numbers of a parameter string "1;5" (empty ones are 0); nothing when it is not numbers.
std::optional<std::vector<int>> numbers(std::string_view p) {
    std::vector<int> out;
    if (p.empty()) return out;
    for (;;) {
        const auto semi = p.find(';');
        const std::string_view part = p.substr(0, semi);
        int value = 0;
        if (!part.empty()) {
            const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
            if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
        }
        out.push_back(value);
        if (semi == std::string_view::npos) return out;
        p.remove_prefix(semi + 1);
    }
}

// A mouse report from its button code (32 added in the X10 and urxvt forms, not in SGR), its
// 1-based cell and, for SGR, whether it is a release.
MouseReport mouse(int button_code, int x, int y, std::optional<bool> sgr_release) {
    MouseReport r{std::max(0, x - 1), std::max(0, y - 1), 0, 0};
    if (button_code & 64) return r;  // a wheel: the position only
    constexpr std::array<std::uint8_t, 4> kButtons{MouseDriver::kLeft, MouseDriver::kMiddle, MouseDriver::kRight, 0};
    const std::uint8_t button = kButtons[static_cast<std::size_t>(button_code & 3)];
    const bool motion = (button_code & 32) != 0;
    if (sgr_release) {
        if (*sgr_release)
            r.released = button;
        else if (!motion)
            r.pressed = button;
    } else if (!motion) {
        // X10 and urxvt say "released" without saying which button.
        if (button == 0)
            r.released = MouseDriver::kLeft | MouseDriver::kMiddle | MouseDriver::kRight;
        else
            r.pressed = button;
    }
    return r;
}

bool parameter_byte(char c) { return c >= 0x30 && c <= 0x3F; }
bool intermediate_byte(char c) { return c >= 0x20 && c <= 0x2F; }
bool final_byte(char c) { return c >= 0x40 && c <= 0x7E; }

}  // namespace

InputDecoder::InputDecoder(std::vector<Sequence> known) : known_(std::move(known)) {
    std::erase_if(known_, [](const Sequence& s) { return s.bytes.size() < 2 || s.bytes[0] != kEsc; });
    // The longest first, so that a sequence that begins another does not hide it.
    std::sort(known_.begin(), known_.end(),
              [](const Sequence& a, const Sequence& b) { return a.bytes.size() > b.bytes.size(); });
}

void InputDecoder::feed(std::string_view bytes) {
    buffer_.append(bytes);
    decode(false);
}

void InputDecoder::flush() { decode(true); }

std::optional<InputDecoder::Event> InputDecoder::next() {
    if (events_.empty()) return std::nullopt;
    Event e = std::move(events_.front());
    events_.pop_front();
    return e;
}

void InputDecoder::decode(bool flushing) {
    std::size_t at = 0;
    while (at < buffer_.size()) {
        const Item item = parse(std::string_view(buffer_).substr(at), flushing, 0);
        if (item.status == Item::Status::Incomplete) break;
        if (item.event) events_.push_back(*item.event);
        at += item.length;
    }
    buffer_.erase(0, at);
}

InputDecoder::Item InputDecoder::parse(std::string_view s, bool flushing, int depth) const {
    if (s[0] != kEsc) return parse_character(s, flushing);
    if (s.size() == 1) {
        if (!flushing) return {Item::Status::Incomplete, 0, std::nullopt};
        return {Item::Status::Complete, 1, character(0x1B)};
    }
    for (const Sequence& known : known_) {
        if (s.substr(0, known.bytes.size()) == known.bytes)
            return {Item::Status::Complete, known.bytes.size(), known.key};
        if (!flushing && known.bytes.size() > s.size() && known.bytes.compare(0, s.size(), s) == 0)
            return {Item::Status::Incomplete, 0, std::nullopt};
    }
    if (s[1] == '[') return parse_csi(s, flushing);
    if (s[1] == 'O') return parse_ss3(s, flushing);
    // ESC and a key: the key with Alt. ESC ESC with nothing after it is Alt+Esc.
    if (depth > 0) return {Item::Status::Complete, 1, character(0x1B)};
    Item inner = parse(s.substr(1), flushing, depth + 1);
    if (inner.status == Item::Status::Incomplete) return inner;
    inner.length += 1;
    if (inner.event)
        if (auto* key = std::get_if<TerminalKey>(&*inner.event)) key->meta = true;
    return inner;
}

InputDecoder::Item InputDecoder::parse_character(std::string_view s, bool flushing) const {
    const auto lead = static_cast<unsigned char>(s[0]);
    if (lead < 0x80) return {Item::Status::Complete, 1, character(lead)};
    std::size_t length = 0;
    char32_t value = 0;
    if ((lead & 0xE0) == 0xC0)
        length = 2, value = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, value = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, value = lead & 0x07;
    else
        return {Item::Status::Complete, 1, std::nullopt};  // not the start of a character
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= s.size()) {
            if (!flushing) return {Item::Status::Incomplete, 0, std::nullopt};
            return {Item::Status::Complete, i, std::nullopt};
        }
        const auto next = static_cast<unsigned char>(s[i]);
        if ((next & 0xC0) != 0x80) return {Item::Status::Complete, i, std::nullopt};
        value = (value << 6) | (next & 0x3F);
    }
    return {Item::Status::Complete, length, character(static_cast<int>(value))};
}

InputDecoder::Item InputDecoder::parse_csi(std::string_view s, bool flushing) const {
    auto cut_short = [&]() -> Item {
        if (!flushing) return {Item::Status::Incomplete, 0, std::nullopt};
        return {Item::Status::Complete, 2, character('[', true)};
    };
    // The Linux console's F1-F5: ESC [ [ A to E.
    if (s.size() >= 3 && s[2] == '[') {
        if (s.size() < 4) return cut_short();
        const char k = s[3];
        if (k >= 'A' && k <= 'E') return {Item::Status::Complete, 4, function_key(k - 'A' + 1, {})};
        return {Item::Status::Complete, 4, std::nullopt};
    }
    // X10 mouse: ESC [ M and three bytes.
    if (s.size() >= 3 && s[2] == 'M') {
        if (s.size() < 6) return cut_short();
        const auto byte = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(s[i])) - 32; };
        return {Item::Status::Complete, 6, mouse(byte(3), byte(4), byte(5), std::nullopt)};
    }
    std::size_t i = 2;
    while (i < s.size() && parameter_byte(s[i])) ++i;
    const std::size_t parameters_end = i;
    while (i < s.size() && intermediate_byte(s[i])) ++i;
    if (i >= s.size()) {
        if (s.size() > kMaxSequence) return {Item::Status::Complete, s.size(), std::nullopt};
        return cut_short();
    }
    if (!final_byte(s[i])) {
        // Not a sequence after all: ESC [ was Alt+[, and what follows is read on its own.
        return {Item::Status::Complete, 2, character('[', true)};
    }
    const std::size_t length = i + 1;
    const char final = s[i];
    std::string_view parameters = s.substr(2, parameters_end - 2);
    const bool intermediates = parameters_end != i;
    Item dropped{Item::Status::Complete, length, std::nullopt};
    if (intermediates) return dropped;

    if (!parameters.empty() && parameters[0] == '<') {
        const auto n = numbers(parameters.substr(1));
        if ((final != 'M' && final != 'm') || !n || n->size() != 3) return dropped;
        return {Item::Status::Complete, length, mouse((*n)[0], (*n)[1], (*n)[2], final == 'm')};
    }
    const auto n = numbers(parameters);
    if (!n) return dropped;
    if (final == 'M' && n->size() == 3)
        return {Item::Status::Complete, length, mouse((*n)[0] - 32, (*n)[1], (*n)[2], std::nullopt)};
    const Modifiers m = Modifiers::from_parameter(n->size() >= 2 ? (*n)[1] : 0);
    if (final == '~') {
        if (n->empty()) return dropped;
        return {Item::Status::Complete, length, tilde_key((*n)[0], m)};
    }
    if (n->size() > 2 || (!n->empty() && (*n)[0] > 1)) return dropped;
    if (const auto key = final_key(final, m)) return {Item::Status::Complete, length, *key};
    return dropped;  // focus reports, answers to queries and the like
}

InputDecoder::Item InputDecoder::parse_ss3(std::string_view s, bool flushing) const {
    std::size_t i = 2;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;  // some terminals put a modifier here
    if (i >= s.size()) {
        if (!flushing) return {Item::Status::Incomplete, 0, std::nullopt};
        return {Item::Status::Complete, 2, character('O', true)};
    }
    const std::size_t length = i + 1;
    const char final = s[i];
    int modifier = 0;
    std::from_chars(s.data() + 2, s.data() + i, modifier);
    const Modifiers m = Modifiers::from_parameter(modifier);
    if (final == 'M') return {Item::Status::Complete, length, code(KEY_ENTER)};
    if (const auto key = final_key(final, m)) return {Item::Status::Complete, length, *key};
    // The keypad in its application mode sends its characters as SS3 and a letter.
    constexpr std::string_view kKeypadFinals = "jklmnopqrstuvwxyX";
    constexpr std::string_view kKeypadChars = "*+,-./0123456789=";
    if (const auto at = kKeypadFinals.find(final); at != std::string_view::npos)
        return {Item::Status::Complete, length, character(kKeypadChars[at])};
    if (!final_byte(final)) return {Item::Status::Complete, 2, character('O', true)};
    return {Item::Status::Complete, length, std::nullopt};
}

}  // namespace pc::frontend
