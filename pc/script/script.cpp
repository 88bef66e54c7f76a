#include "script/script.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>

#include "bios/cp437.hpp"
#include "output/printable.hpp"

namespace pc::script {

// The message may quote the scenario's own bytes: they are shown escaped.
ScriptError::ScriptError(int line, const std::string& message)
    : std::runtime_error("line " + std::to_string(line) + ": " + printable(message)), line_(line) {}

namespace {

using bios::KeyStroke;

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr int kMouseLimit = 32767;  // the driver keeps coordinates in 16-bit registers
constexpr std::uint8_t kAllButtons = 0x07;

// ---------------------------------------------------------------- words and near misses

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool same_word(std::string_view a, std::string_view b) { return lowered(a) == lowered(b); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Edits between two words, a swap of neighbours counting as one (Ctlr -> Ctrl), ignoring case.
std::size_t edit_distance(std::string_view a_text, std::string_view b_text) {
    const std::string a = lowered(a_text);
    const std::string b = lowered(b_text);
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The one candidate a near miss most likely meant, if a single one is close enough.
std::optional<std::string> closest(std::string_view word, const std::vector<std::string_view>& candidates) {
    const std::size_t allowed = word.size() <= 4 ? 1 : 2;
    std::optional<std::string_view> best;
    std::size_t best_distance = allowed + 1;
    bool tied = false;
    for (const std::string_view c : candidates) {
        const std::size_t distance = edit_distance(word, c);
        if (distance < best_distance) {
            best = c;
            best_distance = distance;
            tied = false;
        } else if (distance == best_distance && best && !same_word(*best, c)) {
            tied = true;
        }
    }
    if (!best || tied || best_distance == 0) return std::nullopt;
    return std::string(*best);
}

std::string did_you_mean(const std::optional<std::string>& suggestion) {
    return suggestion ? " (did you mean " + *suggestion + "?)" : "";
}

std::string quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A key name with its near misses corrected part by part (Ctlr+C -> Ctrl+C, Entr -> Enter).
std::optional<std::string> suggest_key(std::string_view wrong) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < wrong.size(); ++i) {
        if (wrong[i] == '+' && i > start) {
            parts.push_back(wrong.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(wrong.substr(start));
    const std::vector<std::string_view> modifiers{"Ctrl", "Alt", "Shift"};
    const std::vector<std::string_view> words = bios::key_name_words();
    std::string fixed;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        const bool last = i + 1 == parts.size();
        const bool fine = last ? part.size() == 1 || bios::key_named(part) || is_digit(part.front())
                               : std::any_of(modifiers.begin(), modifiers.end(),
                                             [part](std::string_view m) { return same_word(m, part); });
        const auto replacement = fine ? std::optional<std::string>(part) : closest(part, last ? words : modifiers);
        if (!replacement) return std::nullopt;
        fixed += *replacement + (last ? "" : "+");
    }
    const auto key = bios::key_named(fixed);
    if (!key || fixed == wrong) return std::nullopt;
    return bios::key_name(*key);
}

// ---------------------------------------------------------------- numbers

enum class NumberError { None, Bad, TooBig };

// The digits of a hexadecimal number written with a 0x prefix or an h suffix, or nothing.
std::optional<std::string_view> hex_digits(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && lower(text[1]) == 'x') return text.substr(2);
    if (text.size() > 1 && lower(text.back()) == 'h') return text.substr(0, text.size() - 1);
    return std::nullopt;
}

std::pair<std::uint64_t, NumberError> digits_value(std::string_view text, int base) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || end != text.data() + text.size()) return {0, NumberError::Bad};
    if (ec == std::errc::result_out_of_range) return {0, NumberError::TooBig};
    if (ec != std::errc()) return {0, NumberError::Bad};
    return {value, NumberError::None};
}

// Decimal, or hexadecimal with a 0x prefix or an h suffix.
std::pair<std::uint64_t, NumberError> number_value(std::string_view text) {
    if (const auto hex = hex_digits(text)) return digits_value(*hex, 16);
    return digits_value(text, 10);
}

std::string hex_byte(std::uint8_t value) {
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, "%02X", value);
    return buffer;
}

// ---------------------------------------------------------------- reading one line

// A cursor over one line of a scenario, reading the pieces the grammar is made of.
class LineReader {
public:
    LineReader(std::string_view text, int line) : text_(text), line_(line) {}

    int line() const { return line_; }

    [[noreturn]] void fail(const std::string& message) const { throw ScriptError(line_, message); }

    // True at the end of the line or where a comment begins.
    bool at_end() {
        skip_space();
        return pos_ >= text_.size() || text_[pos_] == '#';
    }

    char peek() {
        skip_space();
        return pos_ < text_.size() ? text_[pos_] : '\0';
    }

    bool take(char c) {
        if (at_end() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    // A run of characters up to a space, comma, colon, quote or comment; empty at one of those.
    std::string_view word() {
        skip_space();
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !ends_word(text_[pos_])) ++pos_;
        return text_.substr(start, pos_ - start);
    }

    std::string_view peek_word() {
        const std::size_t saved = pos_;
        const std::string_view w = word();
        pos_ = saved;
        return w;
    }

    // A key name: up to a space, comma or comment, except that the character after a '+' always
    // belongs to it, so Ctrl+, and Ctrl+# are names.
    std::string_view key_token() {
        skip_space();
        const std::size_t start = pos_;
        bool after_plus = true;  // the first character, too, is taken as it is
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (after_plus && !is_space(c)) {
                after_plus = false;
            } else if (is_space(c) || c == ',' || c == '#') {
                break;
            } else {
                after_plus = c == '+';
            }
            ++pos_;
        }
        return text_.substr(start, pos_ - start);
    }

    // A label name as the program's map has it, with an optional +N or -N after it.
    std::string_view label_name() {
        skip_space();
        const std::size_t start = pos_;
        while (pos_ < text_.size() && is_label_char(text_[pos_], pos_ == start)) ++pos_;
        return text_.substr(start, pos_ - start);
    }

    // Whether the next character continues the token just read, which then was malformed.
    bool glued() const { return pos_ < text_.size() && !is_space(text_[pos_]) && !ends_word(text_[pos_]); }

    // A double-quoted string as CP437, or nothing when no string starts here.
    std::optional<std::string> string() {
        if (peek() != '"') return std::nullopt;
        ++pos_;
        std::string out;
        std::string literal;  // UTF-8 awaiting conversion
        const auto flush = [&] {
            try {
                out += cp437::decode_utf8_to_cp437(literal);
            } catch (const std::invalid_argument& e) {
                fail(e.what());
            }
            literal.clear();
        };
        while (true) {
            if (pos_ >= text_.size()) fail("missing closing quote");
            const char c = text_[pos_++];
            if (c == '"') break;
            if (c != '\\') {
                literal += c;
                continue;
            }
            flush();
            out += escape();
        }
        flush();
        return out;
    }

    // What comes next, for messages.
    std::string describe_next() {
        if (at_end()) return "the end of the line";
        const char c = text_[pos_];
        if (c == '"') {  // the string as written
            const std::size_t close = text_.find('"', pos_ + 1);
            return std::string(close == std::string_view::npos ? text_.substr(pos_)
                                                               : text_.substr(pos_, close - pos_ + 1));
        }
        if (c == ',' || c == ':') return quote(std::string(1, c));
        return quote(peek_word());
    }

private:
    static bool ends_word(char c) { return is_space(c) || c == ',' || c == ':' || c == '#' || c == '"'; }

    static bool is_label_char(char c, bool first) {
        const bool letter = (lower(c) >= 'a' && lower(c) <= 'z') || c == '_' || c == '.' || c == '?';
        if (first) return letter;
        return letter || is_digit(c) || c == '$' || c == '@' || c == '~';
    }

    void skip_space() {
        while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    }

    char escape() {
        if (pos_ >= text_.size()) fail("missing closing quote");
        const char e = text_[pos_++];
        switch (e) {
            case '"': return '"';
            case '\\': return '\\';
            case 'n': return '\n';
            case 'r': return '\r';
            case 't': return '\t';
            case 'x': {
                const std::string_view digits = text_.substr(pos_, 2);
                std::uint8_t value = 0;
                const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
                if (digits.size() != 2 || ec != std::errc() || end != digits.data() + 2)
                    fail("\\x needs two hex digits, as in \\x1B");
                pos_ += 2;
                return static_cast<char>(value);
            }
            default:
                fail("unknown escape \"\\" + std::string(1, e) + "\" in a string (known: \\\" \\\\ \\n \\r \\t \\xHH)");
        }
    }

    std::string_view text_;
    int line_;
    std::size_t pos_ = 0;
};

// ---------------------------------------------------------------- one step

struct Choice {
    std::string_view word;
    int value;
};

// Reads a keyword out of a list, or fails with what was expected and the likely intent.
int keyword(LineReader& r, std::initializer_list<Choice> choices, const std::string& context) {
    const std::string_view w = r.peek_word();
    for (const Choice& c : choices) {
        if (same_word(c.word, w)) {
            r.word();
            return c.value;
        }
    }
    std::vector<std::string_view> words;  // all spellings, for the suggestion
    std::vector<std::string_view> shown;  // one spelling of each meaning, for the message
    std::vector<int> values;
    for (const Choice& c : choices) {
        words.push_back(c.word);
        if (std::find(values.begin(), values.end(), c.value) != values.end()) continue;
        values.push_back(c.value);
        shown.push_back(c.word);
    }
    std::string expected;
    for (std::size_t i = 0; i < shown.size(); ++i)
        expected += (i == 0 ? "" : i + 1 == shown.size() ? " or " : ", ") + std::string(shown[i]);
    const std::string found = r.describe_next();
    r.fail("expected " + expected + " " + context + ", found " + found +
           did_you_mean(w.empty() ? std::nullopt : closest(w, words)));
}

PollKind default_poll(const Action& action) {
    struct Visitor {
        PollKind operator()(const Keys&) const { return PollKind::Keyboard; }
        PollKind operator()(const MouseMove&) const { return PollKind::Mouse; }
        PollKind operator()(const MouseButtons&) const { return PollKind::Mouse; }
        PollKind operator()(const SetPrinter&) const { return PollKind::Printer; }
        PollKind operator()(const Expect&) const { return PollKind::Any; }
        PollKind operator()(const Stop&) const { return PollKind::Any; }
    };
    return std::visit(Visitor{}, action);
}

std::string_view action_family(const Action& action) {
    constexpr std::array<std::string_view, 6> names{"key", "mouse", "mouse", "printer", "expect", "stop"};
    return names[action.index()];
}

std::string_view poll_words(PollKind kind) {
    switch (kind) {
        case PollKind::Keyboard: return "at poll";
        case PollKind::Mouse: return "at mouse poll";
        case PollKind::Printer: return "at printer call";
        case PollKind::Any: return "at any poll";
    }
    throw std::invalid_argument("unknown poll kind");
}

constexpr std::array<std::string_view, 10> kActionWords{"key", "type",  "ctrl-c",  "ctrl-break", "break",
                                                        "raw", "mouse", "printer", "expect",     "stop"};

Point poll_point(PollKind kind) {
    Point p;
    p.kind = Point::Kind::Poll;
    p.poll = kind;
    return p;
}

// Reads the parts of one line: its point, then its actions.
class StepParser {
public:
    explicit StepParser(LineReader& reader) : r_(reader) {}

    Step parse() {
        Step step;
        step.line = r_.line();
        const std::optional<Point> point = explicit_point();
        step.actions = actions();
        step.point = point ? *point : implied_point(step.actions);
        return step;
    }

private:
    std::optional<Point> explicit_point() {
        const std::string_view first = r_.peek_word();
        const std::string w = lowered(first);
        if (w != "at" && w != "after" && w != "when") {
            if (is_action_word(first) || !colon_ahead()) return std::nullopt;
            r_.fail("unknown point " + quote(first) + "; a point starts with at, after or when" +
                    did_you_mean(closest(first, {"at", "after", "when"})));
        }
        r_.word();
        Point p = w == "at" ? at_point() : w == "after" ? after_point() : when_point();
        if (!r_.take(':')) r_.fail("expected \":\" after the point, found " + r_.describe_next());
        return p;
    }

    bool colon_ahead() {
        LineReader copy = r_;
        while (!copy.at_end()) {
            if (copy.take(':')) return true;
            if (copy.peek() == '"') {
                copy.string();
            } else if (copy.word().empty()) {
                copy.take(copy.peek());
            }
        }
        return false;
    }

    static bool is_action_word(std::string_view w) {
        return std::any_of(kActionWords.begin(), kActionWords.end(),
                           [w](std::string_view a) { return same_word(a, w); });
    }

    Point at_point() {
        enum { kPoll, kKeyboard, kMouse, kPrinter, kAny, kInstruction, kTick, kLabel };
        const int what = keyword(r_,
                                 {{"poll", kPoll},
                                  {"keyboard", kKeyboard},
                                  {"mouse", kMouse},
                                  {"printer", kPrinter},
                                  {"any", kAny},
                                  {"instruction", kInstruction},
                                  {"instructions", kInstruction},
                                  {"tick", kTick},
                                  {"ticks", kTick},
                                  {"label", kLabel}},
                                 "after \"at\"");
        switch (what) {
            case kPoll: return poll_point(PollKind::Keyboard);
            case kKeyboard: return poll_after_word("keyboard", PollKind::Keyboard, "poll");
            case kMouse: return poll_after_word("mouse", PollKind::Mouse, "poll");
            case kPrinter: return poll_after_word("printer", PollKind::Printer, "call");
            case kAny: return poll_after_word("any", PollKind::Any, "poll");
            case kInstruction: return counted(Point::Kind::AtInstruction, count("at instruction"));
            case kTick: return counted(Point::Kind::AtTick, count("at tick"));
            default: return label_point();
        }
    }

    Point poll_after_word(std::string_view first, PollKind kind, std::string_view second) {
        keyword(r_, {{second, 0}}, "after \"at " + std::string(first) + "\"");
        return poll_point(kind);
    }

    Point after_point() {
        const std::uint64_t n = count("after");
        enum { kInstructions, kTicks, kPrinted };
        const int unit = keyword(r_,
                                 {{"instructions", kInstructions},
                                  {"instruction", kInstructions},
                                  {"ticks", kTicks},
                                  {"tick", kTicks},
                                  {"printed", kPrinted}},
                                 "after \"after " + std::to_string(n) + "\"");
        constexpr std::array kinds{Point::Kind::AfterInstructions, Point::Kind::AfterTicks, Point::Kind::AfterPrinted};
        return counted(kinds[static_cast<std::size_t>(unit)], n);
    }

    Point when_point() {
        keyword(r_, {{"screen", 0}}, "after \"when\"");
        keyword(r_, {{"shows", 0}}, "after \"when screen\"");
        Point p;
        p.kind = Point::Kind::ScreenShows;
        p.text = text("when screen shows");
        return p;
    }

    Point label_point() {
        Point p;
        p.kind = Point::Kind::AtLabel;
        const std::string_view name = r_.label_name();
        const bool offset_follows = r_.peek() == '+' || r_.peek() == '-';
        if (name.empty() || (r_.glued() && !offset_follows))
            r_.fail("at label needs a label name such as main or main+10, found " +
                    (name.empty() ? r_.describe_next() : quote(std::string(name) + std::string(r_.peek_word()))));
        p.label = std::string(name);
        if (offset_follows) {
            const bool negative = r_.peek() == '-';
            r_.take(r_.peek());
            const std::uint64_t offset = count("the label offset");
            if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                r_.fail("label offset " + std::to_string(offset) + " is too big");
            p.label_offset = negative ? -static_cast<std::int64_t>(offset) : static_cast<std::int64_t>(offset);
        }
        return p;
    }

    static Point counted(Point::Kind kind, std::uint64_t n) {
        Point p;
        p.kind = kind;
        p.count = n;
        return p;
    }

    // ------------------------------------------------------------ numbers and strings in context

    std::uint64_t count(const std::string& context) {
        const std::string_view w = r_.word();
        if (w.empty()) r_.fail(context + " needs a number, found " + r_.describe_next());
        const auto [value, error] = number_value(w);
        if (error == NumberError::TooBig) r_.fail("number " + quote(w) + " is too big");
        if (error != NumberError::None) r_.fail("bad number " + quote(w) + " for " + context);
        return value;
    }

    // A whole number, perhaps negative, within low..high (low <= 0 <= high).
    int bounded(const std::string& context, int low, int high, const std::string& range) {
        const std::string written(r_.peek_word());
        const bool negative = !written.empty() && written.front() == '-';
        if (negative) r_.take('-');
        const std::uint64_t magnitude = count(context);
        const auto limit = static_cast<std::uint64_t>(negative ? -static_cast<std::int64_t>(low) : high);
        if (magnitude > limit) r_.fail(context + " " + written + " is out of range (" + range + ")");
        return negative ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
    }

    std::string text(const std::string& context, bool may_be_empty = false) {
        const std::optional<std::string> s = r_.string();
        if (!s) r_.fail(context + " needs text in double quotes, found " + r_.describe_next());
        if (s->empty() && !may_be_empty) r_.fail(context + " needs some text between the quotes");
        return *s;
    }

    // ------------------------------------------------------------ actions

    std::vector<Action> actions() {
        std::vector<Action> list;
        do {
            if (!list.empty() && std::holds_alternative<Stop>(list.back()))
                r_.fail("nothing can follow stop: it ends the run");
            const std::string written = lowered(r_.peek_word());
            add(list, action());
            if (!r_.at_end() && r_.peek() != ',')
                r_.fail("unexpected " + r_.describe_next() + " after the " + written +
                        " action; separate actions with \",\"");
        } while (r_.take(','));
        return list;
    }

    // Keys actions next to each other are one stream of keys.
    static void add(std::vector<Action>& list, Action a) {
        if (!list.empty() && std::holds_alternative<Keys>(list.back()) && std::holds_alternative<Keys>(a)) {
            auto& keys = std::get<Keys>(list.back()).keys;
            const auto& more = std::get<Keys>(a).keys;
            keys.insert(keys.end(), more.begin(), more.end());
            return;
        }
        list.push_back(std::move(a));
    }

    Action action() {
        const std::string_view w = r_.word();
        const std::string name = lowered(w);
        if (name == "key") return key_list();
        if (name == "type") return Keys{bios::keys_for_text(text("type"))};
        if (name == "ctrl-c") return Keys{{*bios::key_named("Ctrl+C")}};
        if (name == "ctrl-break" || name == "break") return Keys{{*bios::key_named("Ctrl+Break")}};
        if (name == "raw") return raw();
        if (name == "mouse") return mouse();
        if (name == "printer") return printer();
        if (name == "expect") return expectation();
        if (name == "stop") return Stop{};
        unknown_action(w);
    }

    [[noreturn]] void unknown_action(std::string_view w) {
        if (w.empty()) r_.fail("expected an action, found " + r_.describe_next());
        if (bios::key_named(w))
            r_.fail("unknown action " + quote(w) + "; to press that key, write key " + std::string(w));
        r_.fail("unknown action " + quote(w) +
                did_you_mean(closest(w, std::vector<std::string_view>(kActionWords.begin(), kActionWords.end()))));
    }

    Keys key_list() {
        Keys keys;
        while (!r_.at_end() && r_.peek() != ',') keys.keys.push_back(key(r_.key_token()));
        if (keys.keys.empty()) r_.fail("key needs at least one key name, as in key Enter");
        return keys;
    }

    KeyStroke key(std::string_view token) {
        if (const auto k = bios::key_named(token)) return *k;
        if (same_word(token, "raw")) r_.fail("\"raw\" is not a key; raw SS CC is an action of its own");
        if (token.front() == '"') r_.fail("unknown key " + quote(token) + "; to type text, write type \"...\"");
        const std::string_view digits = token.substr(std::min<std::size_t>(4, token.size()));
        if (same_word(token.substr(0, 4), "alt+") && !digits.empty() &&
            std::all_of(digits.begin(), digits.end(), is_digit))
            r_.fail(quote(token) + " is out of range: the code typed with Alt on the keypad is 0-255");
        r_.fail("unknown key " + quote(token) + did_you_mean(suggest_key(token)));
    }

    Keys raw() {
        const std::uint8_t scan = raw_byte();
        const std::uint8_t character = raw_byte();
        KeyStroke k;
        k.kind = KeyStroke::Kind::Raw;
        k.word = static_cast<std::uint16_t>(scan << 8 | character);
        return Keys{{k}};
    }

    // Always hexadecimal; the 0x prefix or h suffix may be written or not.
    std::uint8_t raw_byte() {
        const std::string_view w = r_.word();
        const auto [value, error] = digits_value(hex_digits(w).value_or(w), 16);
        if (w.empty() || error != NumberError::None || value > 0xFF)
            r_.fail("raw needs two hex bytes, the scan code then the character (raw 48 00), found " +
                    (w.empty() ? r_.describe_next() : quote(w)));
        return static_cast<std::uint8_t>(value);
    }

    Action mouse() {
        enum { kMove, kPress, kRelease };
        const int what = keyword(r_, {{"move", kMove}, {"press", kPress}, {"release", kRelease}}, "after \"mouse\"");
        if (what == kMove) {
            const std::string range = "-" + std::to_string(kMouseLimit) + " to " + std::to_string(kMouseLimit);
            const int x = bounded("mouse X", -kMouseLimit, kMouseLimit, range);
            const int y = bounded("mouse Y", -kMouseLimit, kMouseLimit, range);
            return MouseMove{x, y};
        }
        return buttons(what == kPress);
    }

    MouseButtons buttons(bool down) {
        const std::string context = down ? "after \"mouse press\"" : "after \"mouse release\"";
        MouseButtons b{0, down};
        bool all = false;
        while (!r_.at_end() && r_.peek() != ',') {
            const int bit =
                down ? keyword(r_, {{"left", 1}, {"right", 2}, {"middle", 4}}, context)
                     : keyword(r_, {{"left", 1}, {"right", 2}, {"middle", 4}, {"all", kAllButtons}}, context);
            if (all || (bit == kAllButtons && b.buttons != 0)) r_.fail("\"all\" stands alone: name no other button");
            if (b.buttons & bit) r_.fail("a button is named twice in one mouse action");
            all = bit == kAllButtons;
            b.buttons = static_cast<std::uint8_t>(b.buttons | bit);
        }
        if (b.buttons == 0)
            r_.fail(std::string(down ? "mouse press" : "mouse release") + " needs buttons: left, right or middle");
        return b;
    }

    SetPrinter printer() {
        const std::string_view w = r_.word();
        if (const auto state = printer_state_named(lowered(w))) return SetPrinter{*state};
        if (w.empty()) r_.fail("printer needs a state: ready, offline, paper-out, unattached or no-port");
        r_.fail("unknown printer state " + quote(w) +
                "; the states are ready, offline, paper-out, unattached and no-port" +
                did_you_mean(closest(w, {"ready", "offline", "paper-out", "unattached", "no-port"})));
    }

    Expect expectation() {
        enum { kScreen, kRow, kCursor, kOutput };
        const int what = keyword(r_, {{"screen", kScreen}, {"row", kRow}, {"cursor", kCursor}, {"output", kOutput}},
                                 "after \"expect\"");
        const std::string row_range = "0-" + std::to_string(kRows - 1);
        Expect e{Expect::Kind::ScreenContains, 0, 0, {}};
        switch (what) {
            case kScreen:
                keyword(r_, {{"contains", 0}}, "after \"expect screen\"");
                e.text = text("expect screen contains");
                return e;
            case kOutput:
                keyword(r_, {{"contains", 0}}, "after \"expect output\"");
                e.kind = Expect::Kind::OutputContains;
                e.text = text("expect output contains");
                return e;
            case kCursor:
                e.kind = Expect::Kind::Cursor;
                e.row = bounded("cursor row", 0, kRows - 1, "rows are " + row_range);
                e.column = bounded("cursor column", 0, kColumns - 1, "columns are 0-" + std::to_string(kColumns - 1));
                return e;
            default: break;
        }
        e.row = bounded("row", 0, kRows - 1, "rows are " + row_range);
        enum { kIs, kContains };
        const int how =
            keyword(r_, {{"is", kIs}, {"contains", kContains}}, "after \"expect row " + std::to_string(e.row) + "\"");
        if (how == kIs) {
            e.kind = Expect::Kind::RowIs;
            e.text = text("expect row " + std::to_string(e.row) + " is", true);
            e.text.erase(e.text.find_last_not_of(' ') + 1);
        } else {
            e.kind = Expect::Kind::RowContains;
            e.text = text("expect row " + std::to_string(e.row) + " contains");
        }
        return e;
    }

    // The point a step without one waits for: its actions' common default.
    Point implied_point(const std::vector<Action>& list) const {
        const PollKind first = default_poll(list.front());
        for (const Action& a : list) {
            if (default_poll(a) != first)
                r_.fail("the " + std::string(action_family(list.front())) + " and " + std::string(action_family(a)) +
                        " actions of this step wait for different things (" + std::string(poll_words(first)) + ", " +
                        std::string(poll_words(default_poll(a))) +
                        "); give the step a point, such as \"at any poll:\"");
        }
        return poll_point(first);
    }

    LineReader& r_;
};

// ---------------------------------------------------------------- writing steps back

// A CP437 string in double quotes, readable: escapes for quotes, backslashes, line controls and
// the codes that would not show (00h, FFh), the screen's own characters for the rest.
std::string format_text(std::string_view cp437_text) {
    std::string out = "\"";
    for (const char c : cp437_text) {
        const auto code = static_cast<std::uint8_t>(c);
        switch (code) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0x00:
            case 0xFF: out += "\\x" + hex_byte(code); break;
            default: out += cp437::to_utf8(code);
        }
    }
    return out + "\"";
}

}  // namespace

std::string format_point(const Point& p) {
    switch (p.kind) {
        case Point::Kind::Poll: return std::string(poll_words(p.poll));
        case Point::Kind::AfterInstructions: return "after " + std::to_string(p.count) + " instructions";
        case Point::Kind::AtInstruction: return "at instruction " + std::to_string(p.count);
        case Point::Kind::AfterTicks: return "after " + std::to_string(p.count) + " ticks";
        case Point::Kind::AtTick: return "at tick " + std::to_string(p.count);
        case Point::Kind::AfterPrinted: return "after " + std::to_string(p.count) + " printed";
        case Point::Kind::ScreenShows: return "when screen shows " + format_text(p.text);
        case Point::Kind::AtLabel: {
            std::string out = "at label " + p.label;
            if (p.label_offset > 0) out += "+" + std::to_string(p.label_offset);
            if (p.label_offset < 0) out += std::to_string(p.label_offset);
            return out;
        }
    }
    throw std::invalid_argument("unknown point kind");
}

namespace {

// Keys as key, raw and type actions. "," and "#" cannot stand alone in a key list.
std::vector<std::string> format_keys(const Keys& keys) {
    if (keys.keys.empty()) throw std::invalid_argument("a key action needs at least one key");
    std::vector<std::string> out;
    bool in_key_list = false;
    for (const KeyStroke& k : keys.keys) {
        if (k.kind == KeyStroke::Kind::Raw) {
            out.push_back("raw " + hex_byte(static_cast<std::uint8_t>(k.word >> 8)) + " " +
                          hex_byte(static_cast<std::uint8_t>(k.word)));
            in_key_list = false;
            continue;
        }
        const std::string name = bios::key_name(k);
        if (name == "," || name == "#") {
            out.push_back("type " + format_text(name));
            in_key_list = false;
            continue;
        }
        if (in_key_list)
            out.back() += " " + name;
        else
            out.push_back("key " + name);
        in_key_list = true;
    }
    return out;
}

std::string format_buttons(const MouseButtons& b) {
    if (b.buttons == 0 || (b.buttons & ~kAllButtons))
        throw std::invalid_argument("a mouse button action needs buttons among left, right and middle");
    if (!b.down && b.buttons == kAllButtons) return "mouse release all";
    std::string out = b.down ? "mouse press" : "mouse release";
    constexpr std::array<std::string_view, 3> names{"left", "right", "middle"};
    for (std::size_t i = 0; i < names.size(); ++i)
        if (b.buttons & (1u << i)) out += " " + std::string(names[i]);
    return out;
}

std::string format_expect(const Expect& e) {
    switch (e.kind) {
        case Expect::Kind::ScreenContains: return "expect screen contains " + format_text(e.text);
        case Expect::Kind::RowIs: return "expect row " + std::to_string(e.row) + " is " + format_text(e.text);
        case Expect::Kind::RowContains:
            return "expect row " + std::to_string(e.row) + " contains " + format_text(e.text);
        case Expect::Kind::Cursor: return "expect cursor " + std::to_string(e.row) + " " + std::to_string(e.column);
        case Expect::Kind::OutputContains: return "expect output contains " + format_text(e.text);
    }
    throw std::invalid_argument("unknown expectation kind");
}

std::vector<std::string> format_action(const Action& action) {
    struct Visitor {
        std::vector<std::string> operator()(const Keys& k) const { return format_keys(k); }
        std::vector<std::string> operator()(const MouseMove& m) const {
            return {"mouse move " + std::to_string(m.x) + " " + std::to_string(m.y)};
        }
        std::vector<std::string> operator()(const MouseButtons& b) const { return {format_buttons(b)}; }
        std::vector<std::string> operator()(const SetPrinter& p) const {
            return {"printer " + std::string(name(p.state))};
        }
        std::vector<std::string> operator()(const Expect& e) const { return {format_expect(e)}; }
        std::vector<std::string> operator()(const Stop&) const { return {"stop"}; }
    };
    return std::visit(Visitor{}, action);
}

// Whether a step may leave its point out: it is the default all its actions share.
bool point_is_implied(const Step& step) {
    const PollKind first = default_poll(step.actions.front());
    for (const Action& a : step.actions)
        if (default_poll(a) != first) return false;
    return step.point == poll_point(first);
}

// The lines of a scenario text, without line ends.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

Script parse(std::string_view text) {
    Script script;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // UTF-8's byte-order mark, as some editors write it
    int stop_line = 0;
    const std::vector<std::string_view> lines = split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        LineReader reader(lines[i], static_cast<int>(i + 1));
        if (reader.at_end()) continue;
        if (stop_line != 0)
            reader.fail("this step would never run: the run stops at line " + std::to_string(stop_line));
        Step step = StepParser(reader).parse();
        if (std::holds_alternative<Stop>(step.actions.back())) stop_line = step.line;
        script.steps.push_back(std::move(step));
    }
    return script;
}

Step step_at(std::uint64_t instruction, Action action) {
    Step step;
    step.point.kind = Point::Kind::AtInstruction;
    step.point.count = instruction;
    step.actions.push_back(std::move(action));
    return step;
}

std::string format_step(const Step& step) {
    if (step.actions.empty()) throw std::invalid_argument("a step needs at least one action");
    std::string out = point_is_implied(step) ? "" : format_point(step.point) + ": ";
    bool first = true;
    for (const Action& a : step.actions) {
        for (const std::string& part : format_action(a)) {
            out += (first ? "" : ", ") + part;
            first = false;
        }
    }
    return out;
}

}  // namespace pc::script
