#include "debug/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>

#include "bios/cp437.hpp"
#include "debug/edit_log.hpp"
#include "debug/expression.hpp"
#include "debug/views.hpp"
#include "dos/dos.hpp"

namespace pc::debug {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is required: std::tolower is undefined for negative values, which
    // bytes from 80h up would be where char is signed.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct Known {
    const char* name;
    const char* alias;
    unsigned min_args;
    unsigned max_args;
    bool moves;
};
constexpr Known kCommands[] = {
    {"step", "s", 0, 1, true},           {"next", "n", 0, 1, true},          {"out", "finish", 0, 0, true},
    {"continue", "c", 0, 0, true},       {"until", nullptr, 1, 99, true},    {"back", "b", 0, 1, true},
    {"reverse", "rc", 0, 0, true},       {"goto", nullptr, 1, 1, true},      {"break", nullptr, 1, 99, false},
    {"delete", nullptr, 1, 1, false},    {"breaks", nullptr, 0, 0, false},   {"where", nullptr, 0, 0, false},
    {"regs", "r", 0, 0, false},          {"dis", nullptr, 0, 2, false},      {"stack", nullptr, 0, 1, false},
    {"vectors", nullptr, 0, 256, false}, {"mem", nullptr, 1, 2, false},      {"calls", nullptr, 0, 1, false},
    {"screen", nullptr, 0, 0, false},    {"echo", nullptr, 0, 99, false},    {"help", nullptr, 0, 0, false},
    {"gdb", nullptr, 1, 1, false},       {"quit", "q", 0, 0, false},         {"print", "p", 1, 99, false},
    {"set", nullptr, 1, 99, false},      {"write", nullptr, 2, 4096, false}, {"search", nullptr, 3, 4096, false},
    {"list", "l", 0, 2, false},
};

// Finds a command by full name or alias, ignoring case; nullptr means there is none. The result
// points into the static table, so it stays valid. Rows without an alias hold nullptr, which must
// be tested before the comparison because a std::string cannot be compared with a null pointer.
const Known* known(std::string_view word) {
    const std::string w = lower(word);
    for (const auto& k : kCommands)
        if (w == k.name || (k.alias && w == k.alias)) return &k;
    return nullptr;
}

// Words and "strings" (kept with their quotes, escapes as the scenario language has them).
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size()) break;
        const std::size_t start = i;
        // Only a quote at the start of a word opens a string. A backslash skips the character
        // after it, so \" does not end the string; a backslash as the last character runs past the
        // end and is reported as an unclosed string.
        if (line[i] == '"') {
            ++i;
            while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
            if (i >= line.size()) throw CommandError("a string is not closed with \"");
            ++i;
        } else {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        }
        out.emplace_back(line.substr(start, i - start));
    }
    return out;
}

// Parses a whole word as an unsigned number, or gives nullopt. A 0x prefix or an h suffix forces
// base 16; otherwise hex_default decides, so "10" is 10 or 16, while "10h" is 16 either way.
std::optional<std::uint64_t> number(std::string_view s, bool hex_default = false) {
    std::string t = lower(s);
    int base = hex_default ? 16 : 10;
    if (t.starts_with("0x")) {
        t = t.substr(2);
        base = 16;
    } else if (t.size() > 1 && t.back() == 'h') {
        t.pop_back();
        base = 16;
    }
    // A bare "0x" ends up empty here.
    if (t.empty()) return std::nullopt;
    std::uint64_t v = 0;
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
    // Both tests are needed: the first refuses values above 64 bits and words with no leading
    // digit, the second refuses trailing characters, as in "12z".
    if (ec != std::errc{} || p != t.data() + t.size()) return std::nullopt;
    return v;
}

// Reads an optional count, decimal unless marked as hexadecimal. The fallback serves only a
// missing argument; one that is present but malformed throws.
std::uint64_t count_arg(const std::vector<std::string>& args, std::size_t i, std::uint64_t fallback) {
    if (i >= args.size()) return fallback;
    const auto n = number(args[i]);
    if (!n) throw CommandError(fmt::format("\"{}\" is not a number", args[i]));
    return *n;
}

std::uint8_t byte_arg(std::string_view s, const char* what) {
    const auto n = number(s, true);
    if (!n || *n > 0xFF)
        throw CommandError(fmt::format("{} must be a byte in hexadecimal (00h-FFh), not \"{}\"", what, s));
    return static_cast<std::uint8_t>(*n);
}


// What a long view is written in: a piece at a time, so that none is held whole.
constexpr std::uint32_t kPiece = 4096;

// Rebuilds text from the words starting at index `from`, with one space between them. Spacing
// inside a quoted string survives because words() keeps the string as a single word.
std::string joined(const std::vector<std::string>& args, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < args.size(); ++i) out += (i > from ? " " : "") + args[i];
    return out;
}

// Tells a scenario point from an address in add_break(). A label spelt like one of these words is
// therefore read as the start of a point.
bool is_point_word(const std::string& w) {
    const std::string l = lower(w);
    return l == "at" || l == "after" || l == "when";
}

const char* const kHelp =
    "moving:  step [N] (s), next [N] (n), out, continue (c), until POINT,\n"
    "         back [N] (b), reverse (rc), goto N\n"
    "stops:   break ADDRESS | int N [ah=X] [al=X] | vector N | write ADDRESS |\n"
    "         read|access|write ADDRESS [LENGTH] | scenario | POINT\n"
    "         [if EXPR] [do CMD; CMD]; delete N|all, breaks\n"
    "looking: where, regs (r), dis [ADDRESS] [N], list [ADDRESS] [N] (l: the source),\n"
    "         stack [N], vectors [N...|all], mem ADDRESS [LENGTH], calls [N], screen,\n"
    "         echo TEXT, print EXPR (p), search ADDRESS LENGTH VALUE...\n"
    "editing: set REG VALUE (set ax 1234h, set zf 1),\n"
    "         write [byte|word] ADDRESS VALUE... (numbers, \"text\")\n"
    "gdb:     gdb [HOST:]PORT (gdb attaches; back here when it detaches)\n"
    "leaving: quit\n"
    "ADDRESS: a label (crit_trap, main.poll+3), SEG:OFF (1234:0010, ds:dx), an\n"
    "         offset, or a linear address past FFFFh (1004F0h)\n";

}  // namespace

script::Point parse_point(const std::string& text) {
    try {
        // The scenario parser wants whole steps, so a dummy action completes the point: "at poll"
        // is parsed as "at poll: stop". Requiring exactly one step rejects text that expands into
        // several or none.
        const script::Script s = script::parse(text + ": stop");
        if (s.steps.size() != 1) throw CommandError("expected one scenario point");
        return s.steps.front().point;
    } catch (const script::ScriptError& e) {
        std::string message = e.what();
        // Cuts the message up to its first ": "; one without that separator is passed on whole.
        if (const auto colon = message.find(": "); colon != std::string::npos) message = message.substr(colon + 2);
        throw CommandError(message);
    }
}

// Looks the name up again on each call; a command with no name does not move.
bool Command::moves() const {
    const Known* k = known(name);
    return k && k->moves;
}

Command parse_command(std::string_view line) {
    Command c;
    c.text = std::string(line);
    while (!c.text.empty() && std::isspace(static_cast<unsigned char>(c.text.back()))) c.text.pop_back();
    while (!c.text.empty() && std::isspace(static_cast<unsigned char>(c.text.front()))) c.text.erase(0, 1);
    std::string_view rest = line;
    // A "do" list belongs to a break: everything after the word "do", split at ';'.
    std::vector<std::string> w = words(line);
    if (w.empty() || w.front().starts_with("#")) return c;
    const Known* k = known(w.front());
    if (!k) throw CommandError(fmt::format("unknown command \"{}\" (help lists them)", w.front()));
    c.name = k->name;
    if (c.name == "break") {
        const auto at = std::find_if(w.begin(), w.end(), [](const std::string& x) { return lower(x) == "do"; });
        if (at != w.end()) {
            const std::size_t pos = [&] {
                // Where the word "do" starts in the line (outside any string, since words() kept strings whole).
                std::size_t i = 0;
                for (auto it = w.begin(); it != at; ++it) i = line.find(*it, i) + it->size();
                return line.find("do", i) + 2;
            }();
            std::string_view list = rest.substr(pos);
            std::size_t start = 0;
            while (start <= list.size()) {
                std::size_t end = list.find(';', start);
                if (end == std::string_view::npos) end = list.size();
                Command sub = parse_command(list.substr(start, end - start));
                if (!sub.name.empty()) {
                    if (sub.name == "break") throw CommandError("a \"do\" list cannot set breakpoints");
                    c.then.push_back(std::move(sub));
                }
                start = end + 1;
            }
            w.erase(at, w.end());
        }
        // "if EXPR": the rest (before any "do").
        const auto cond = std::find_if(w.begin() + 1, w.end(), [](const std::string& x) { return lower(x) == "if"; });
        if (cond != w.end()) {
            c.condition = joined(std::vector<std::string>(cond + 1, w.end()), 0);
            if (c.condition.empty()) throw CommandError("\"if\" needs an expression: break check_key if al == 1bh");
            w.erase(cond, w.end());
        }
    }
    c.args.assign(w.begin() + 1, w.end());
    if (c.args.size() < k->min_args || c.args.size() > k->max_args)
        throw CommandError(k->min_args == k->max_args
                               ? fmt::format("{} takes {} argument{}", c.name, k->min_args, k->min_args == 1 ? "" : "s")
                               : fmt::format("{} takes {} to {} arguments", c.name, k->min_args, k->max_args));
    return c;
}

void Console::fail(const std::string& reason) {
    last_error_ = reason;
    write(fmt::format("error: {}\n", reason));
}

Console::Console(Debugger& debugger, std::function<void(std::string_view)> write)
    : debugger_(debugger), write_(std::move(write)) {}

void Console::execute(const Command& command) {
    last_error_.clear();
    if (command.name.empty()) return;
    if (echo_) write("> " + command.text + "\n");
    try {
        if (!command.moves()) {
            run(command);
            return;
        }
        follow(move(command));
    } catch (const CommandError& e) {
        fail(e.what());
    } catch (const std::invalid_argument& e) {
        fail(e.what());
    }
}

void Console::stopped(Stop s) {
    try {
        follow(std::move(s));
    } catch (const CommandError& e) {
        fail(e.what());
    } catch (const std::invalid_argument& e) {
        fail(e.what());
    }
}

// Takes the stop by value because a moving command in a list replaces it. The loop ends when a
// stop's lists contain no further move, or on quit.
void Console::follow(Stop s) {
    report(s);
    // Breakpoints with "do" lists: run them; a command there that moves leaves the rest of its
    // list and its own stop is handled the same way.
    for (bool moved = true; moved && !quit_;) {
        moved = false;
        for (const int id : s.breakpoints) {
            // Looked up afresh by id, since a list that ran earlier may have deleted this
            // breakpoint.
            const Breakpoint* b = debugger_.find(id);
            if (!b || b->commands.empty()) continue;
            // A copy, because a command in the list, such as "delete all", can remove the
            // breakpoint that owns the original.
            const std::vector<std::string> list = b->commands;
            for (const auto& text : list) {
                const Command sub = parse_command(text);
                write("> " + sub.text + "\n");
                if (sub.moves()) {
                    // This overwrites the s.breakpoints being iterated, so both loops must be left
                    // before the iteration advances. The outer loop then starts over with the new
                    // stop's breakpoints; the remaining commands and breakpoints of the old stop
                    // are abandoned.
                    s = move(sub);
                    report(s);
                    moved = true;
                    break;
                }
                run(sub);
                if (quit_) break;
            }
            if (moved || quit_) break;
        }
    }
}

void Console::report(const Stop& s) {
    const Machine& m = debugger_.machine();
    write(fmt::format("-- {}\n", s.reason));
    if (!s.ended) write(where_view(m, dis_, report_source_));
}

Stop Console::move(const Command& c) {
    Debugger& d = debugger_;
    if (c.name == "step") return d.step(count_arg(c.args, 0, 1));
    if (c.name == "next") return d.next(count_arg(c.args, 0, 1));
    if (c.name == "out") return d.finish();
    if (c.name == "continue") return d.run();
    if (c.name == "back") return d.back(count_arg(c.args, 0, 1));
    if (c.name == "reverse") return d.reverse();
    if (c.name == "goto") return d.go_to(count_arg(c.args, 0, 0));
    // Everything not matched above is "until", whose words are joined back into a scenario point.
    return d.until(parse_point(joined(c.args, 0)));
}

std::pair<std::uint16_t, std::uint16_t> Console::far_address(std::string_view text, bool code) const {
    const Machine& m = debugger_.machine();
    const auto& r = m.cpu().regs();
    auto part = [&](std::string_view p, bool segment) -> std::uint16_t {
        const std::string l = lower(p);
        static constexpr std::pair<const char*, int> kRegs[] = {{"ax", 0}, {"cx", 1}, {"dx", 2}, {"bx", 3},
                                                                {"sp", 4}, {"bp", 5}, {"si", 6}, {"di", 7}};
        static constexpr std::pair<const char*, int> kSegs[] = {{"es", 0}, {"cs", 1}, {"ss", 2}, {"ds", 3}};
        for (const auto& [name, i] : kSegs)
            if (l == name) return r.sreg[static_cast<std::size_t>(i)];
        if (!segment) {
            for (const auto& [name, i] : kRegs)
                if (l == name) return r.gpr[static_cast<std::size_t>(i)];
            if (l == "ip") return r.ip;
        }
        const auto n = number(p, true);
        if (!n || *n > 0xFFFF)
            throw CommandError(fmt::format("\"{}\" is not an address part (hexadecimal, or a register)", p));
        return static_cast<std::uint16_t>(*n);
    };
    // OFFSET+N, OFFSET-N
    auto with_displacement = [&](std::string_view p, bool segment) -> std::uint16_t {
        const std::size_t sign = p.find_first_of("+-", 1);
        if (sign == std::string_view::npos) return part(p, segment);
        const auto d = number(p.substr(sign + 1));
        if (!d) throw CommandError(fmt::format("\"{}\" is not a displacement", p.substr(sign + 1)));
        const std::uint16_t base = part(p.substr(0, sign), segment);
        return static_cast<std::uint16_t>(p[sign] == '+' ? base + *d : base - *d);
    };
    if (const auto colon = text.find(':'); colon != std::string_view::npos)
        return {part(text.substr(0, colon), true), with_displacement(text.substr(colon + 1), false)};
    if (const auto a = linear_address(text)) {
        const std::uint32_t segment = *a < kAddressSpace ? *a >> 4 : 0xFFFF;
        return {static_cast<std::uint16_t>(segment), static_cast<std::uint16_t>(*a - segment * 16)};
    }
    // A label of the program's map, with an optional displacement.
    std::string_view name = text;
    std::int64_t displacement = 0;
    if (const auto sign = text.find_first_of("+-", 1); sign != std::string_view::npos) {
        const auto d = number(text.substr(sign + 1));
        if (d) {
            name = text.substr(0, sign);
            displacement = text[sign] == '+' ? static_cast<std::int64_t>(*d) : -static_cast<std::int64_t>(*d);
        }
    }
    if (m.symbols()) {
        if (const auto a = m.symbols()->find(name)) {
            const auto segment = static_cast<std::uint16_t>(m.dos().program_load_segment() + a->paragraph);
            return {segment, static_cast<std::uint16_t>(a->offset + displacement)};
        }
    }
    const bool looks_numeric = number(name, true).has_value() || name.find_first_of("+-") != std::string_view::npos;
    if (!looks_numeric && !known(name) && std::isalpha(static_cast<unsigned char>(name.front())) &&
        lower(name).size() > 2)
        throw CommandError(m.symbols() ? fmt::format("the program's map has no label \"{}\"", name)
                                       : fmt::format("no label \"{}\": the program's map was not found", name));
    return {code ? r.cs() : r.ds(), with_displacement(text, false)};
}

// A number past FFFFh alone is a linear address; anything else is segment:offset, at the linear
// address the CPU reaches it at now (through the gate of address line 20 on the 80286).
std::optional<std::uint32_t> Console::linear_address(std::string_view text) const {
    const auto n = number(text, true);
    if (!n || *n <= 0xFFFF || text.find_first_of(":+-") != std::string_view::npos) return std::nullopt;
    const std::uint32_t space = debugger_.machine().address_space();
    if (*n >= space)
        throw CommandError(fmt::format("{:X}h is past the end of the address space ({:X}h)", *n, space - 1));
    return static_cast<std::uint32_t>(*n);
}

std::uint32_t Console::address(std::string_view text, bool code) const {
    if (const auto a = linear_address(text)) return *a;
    const auto [seg, off] = far_address(text, code);
    return debugger_.machine().memory().at(seg, off);
}

std::string Console::describe_given(const std::string& given, std::uint16_t segment, std::uint16_t offset) const {
    const Machine& m = debugger_.machine();
    std::string name = given;
    if (const auto sign = name.find_first_of("+-", 1); sign != std::string::npos) name = name.substr(0, sign);
    if (m.symbols() && m.symbols()->find(name) && given.find(':') == std::string::npos)
        return fmt::format("{:04X}:{:04X} ({})", segment, offset, given);
    return describe_address(m, segment, offset);
}

std::vector<std::uint8_t> Console::values(const std::vector<std::string>& args, std::size_t from, bool words) const {
    const Machine& m = debugger_.machine();
    std::vector<std::uint8_t> out;
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.starts_with('"')) {
            // The scenario language's escapes: \" \\ \n \r \t \xHH.
            for (std::size_t k = 1; k + 1 < a.size(); ++k) {
                char ch = a[k];
                if (ch == '\\' && k + 2 < a.size()) {
                    const char e = a[++k];
                    if (e == 'n')
                        ch = '\n';
                    else if (e == 'r')
                        ch = '\r';
                    else if (e == 't')
                        ch = '\t';
                    else if (e == 'x' && k + 2 < a.size()) {
                        const auto v = number(a.substr(k + 1, 2), true);
                        if (!v) throw CommandError(fmt::format("\\x needs two hexadecimal digits in {}", a));
                        ch = static_cast<char>(*v);
                        k += 2;
                    } else {
                        ch = e;
                    }
                }
                out.push_back(static_cast<std::uint8_t>(ch));
                if (words) out.push_back(0);
            }
            continue;
        }
        std::int64_t v = 0;
        try {
            v = Expression::parse(a, m).evaluate(m);
        } catch (const ExpressionError& e) {
            throw CommandError(e.what());
        }
        const std::int64_t low = words ? -32768 : -128, high = words ? 0xFFFF : 0xFF;
        if (v < low || v > high)
            throw CommandError(
                fmt::format("{} is {}: not a {}", a, v, words ? "word (-32768 to 65535)" : "byte (-128 to 255)"));
        out.push_back(static_cast<std::uint8_t>(v));
        if (words) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> 8));
    }
    if (out.size() > 0x10000) throw CommandError("at most 65536 bytes at a time");
    return out;
}

void Console::set_register(const Command& c) {
    Machine& m = debugger_.machine();
    // set REG VALUE, set REG=VALUE, set REG = VALUE
    std::string line = joined(c.args, 0);
    std::string name, value;
    if (const auto eq = line.find('='); eq != std::string::npos && line.find("==") != eq) {
        name = line.substr(0, eq);
        value = line.substr(eq + 1);
    } else {
        const auto space = line.find(' ');
        if (space == std::string::npos) throw CommandError("set needs a register and a value: set ax 1234h");
        name = line.substr(0, space);
        value = line.substr(space + 1);
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    name = lower(name);
    std::int64_t v = 0;
    try {
        v = Expression::parse(value, m).evaluate(m);
    } catch (const ExpressionError& e) {
        throw CommandError(e.what());
    }
    const auto& r = m.cpu().regs();
    static constexpr std::pair<const char*, std::uint16_t> kFlagBits[] = {
        {"cf", cpu::CF}, {"pf", cpu::PF}, {"af", cpu::AF}, {"zf", cpu::ZF}, {"sf", cpu::SF},
        {"tf", cpu::TF}, {"if", cpu::IF}, {"df", cpu::DF}, {"of", cpu::OF}};
    for (const auto& [flag, bit] : kFlagBits) {
        if (name != flag) continue;
        if (v != 0 && v != 1) throw CommandError(fmt::format("a flag is 0 or 1, not {}", v));
        debugger_.set_register(Register::Flags, static_cast<std::uint16_t>(v ? r.flags | bit : r.flags & ~bit));
        write(registers_view(m.cpu().regs(), debugger_.previous_registers()));
        return;
    }
    static constexpr const char* kHalves[] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
    for (std::size_t i = 0; i < 8; ++i) {
        if (name != kHalves[i]) continue;
        if (v < -128 || v > 0xFF) throw CommandError(fmt::format("{} is a byte: {} does not fit", name, v));
        const auto whole = static_cast<Register>(i % 4);
        const std::uint16_t old = register_value(r, whole);
        const auto b = static_cast<std::uint16_t>(static_cast<std::uint8_t>(v));
        debugger_.set_register(whole, i < 4 ? static_cast<std::uint16_t>((old & 0xFF00) | b)
                                            : static_cast<std::uint16_t>((old & 0x00FF) | b << 8));
        write(registers_view(m.cpu().regs(), debugger_.previous_registers()));
        return;
    }
    const auto reg = register_named(name);
    if (!reg)
        throw CommandError(
            fmt::format("\"{}\" is no register or flag (ax ... di, al ... bh, cs, ip, flags, zf ...)", name));
    if (v < -32768 || v > 0xFFFF) throw CommandError(fmt::format("{} is a word: {} does not fit", name, v));
    debugger_.set_register(*reg, static_cast<std::uint16_t>(v));
    write(registers_view(m.cpu().regs(), debugger_.previous_registers()));
}

void Console::write_memory(const Command& c) {
    std::size_t first = 0;
    bool words = false;
    if (lower(c.args[0]) == "byte" || lower(c.args[0]) == "word") {
        words = lower(c.args[0]) == "word";
        first = 1;
    }
    if (c.args.size() < first + 2) throw CommandError("write needs an address and a value: write break_seen 1 0");
    const std::uint32_t at = address(c.args[first], false);
    const std::vector<std::uint8_t> bytes = values(c.args, first + 1, words);
    debugger_.write_memory(at, bytes);
    write(memory_view(debugger_.machine(), at, static_cast<std::uint32_t>(bytes.size())));
}

void Console::search(const Command& c) {
    const Machine& m = debugger_.machine();
    const auto [seg, off] = far_address(c.args[0], false);
    const std::uint32_t from = address(c.args[0], false);
    const std::uint32_t space = m.address_space();
    const std::uint64_t length = count_arg(c.args, 1, 0);
    if (length == 0 || length > space) throw CommandError(fmt::format("a length is 1 to {} bytes", space));
    const std::vector<std::uint8_t> pattern = values(c.args, 2, false);
    if (pattern.empty()) throw CommandError("search needs bytes to look for");
    constexpr std::size_t kShown = 256;
    std::size_t found = 0;
    std::string out;
    for (std::uint64_t i = 0; i + pattern.size() <= length; ++i) {
        bool match = true;
        for (std::size_t k = 0; k < pattern.size() && match; ++k)
            match = m.memory().read8(static_cast<std::uint32_t>((from + i + k) % space)) == pattern[k];
        if (!match) continue;
        if (++found > kShown) continue;
        // In the segment searched while the offset fits; as a linear address past it.
        const std::uint64_t o = off + i;
        out += o <= 0xFFFF ? describe_address(m, seg, static_cast<std::uint16_t>(o)) + "\n"
                           : fmt::format("{:05X}h (linear)\n", (from + i) % space);
    }
    if (found > kShown) out += fmt::format("... and {} more\n", found - kShown);
    out += fmt::format("{} found\n", found);
    write(out);
}

void Console::add_break(const Command& c) {
    Breakpoint b;
    const std::string first = lower(c.args[0]);
    b.text = joined(c.args, 0);
    if (first == "int" || first == "interrupt") {
        if (c.args.size() < 2) throw CommandError("break int needs an interrupt number: break int 21h");
        b.kind = Breakpoint::Kind::Interrupt;
        b.vector = byte_arg(c.args[1], "an interrupt number");
        for (std::size_t i = 2; i < c.args.size(); ++i) {
            const std::string a = lower(c.args[i]);
            if (a.starts_with("ah="))
                b.ah = byte_arg(a.substr(3), "AH");
            else if (a.starts_with("al="))
                b.al = byte_arg(a.substr(3), "AL");
            else if (a.starts_with("ax=")) {
                const auto v = number(a.substr(3), true);
                if (!v || *v > 0xFFFF) throw CommandError("AX must be a word in hexadecimal");
                b.ah = static_cast<std::uint8_t>(*v >> 8);
                b.al = static_cast<std::uint8_t>(*v);
            } else {
                throw CommandError(fmt::format("\"{}\": a condition on an interrupt is ah=X, al=X or ax=X", c.args[i]));
            }
        }
    } else if (first == "vector") {
        if (c.args.size() != 2) throw CommandError("break vector needs one vector number: break vector 23h");
        b.kind = Breakpoint::Kind::Vector;
        b.vector = byte_arg(c.args[1], "a vector number");
    } else if (first == "write" && c.args.size() == 2) {
        b.kind = Breakpoint::Kind::Word;
        b.linear = address(c.args[1], false);
    } else if (first == "write" || first == "read" || first == "access") {
        if (c.args.size() < 2 || c.args.size() > 3)
            throw CommandError(
                fmt::format("break {} needs an address and a length: break {} break_seen 2", first, first));
        b.kind = Breakpoint::Kind::Watch;
        b.access = first == "write"  ? Breakpoint::Access::Write
                   : first == "read" ? Breakpoint::Access::Read
                                     : Breakpoint::Access::Either;
        b.linear = address(c.args[1], false);
        const std::uint64_t length = count_arg(c.args, 2, 2);
        const std::uint32_t space = debugger_.machine().address_space();
        if (length == 0 || length > space) throw CommandError(fmt::format("a length is 1 to {} bytes", space));
        b.size = static_cast<std::uint32_t>(length);
    } else if (first == "scenario") {
        b.kind = Breakpoint::Kind::Scenario;
    } else if (is_point_word(c.args[0])) {
        b.kind = Breakpoint::Kind::Point;
        b.point = parse_point(joined(c.args, 0));
    } else {
        if (c.args.size() != 1) throw CommandError(fmt::format("unexpected \"{}\" after the address", c.args[1]));
        b.kind = Breakpoint::Kind::Code;
        b.linear = address(c.args[0], true);
    }
    for (const auto& sub : c.then) b.commands.push_back(sub.text);
    if (!c.condition.empty()) {
        try {
            b.condition = Expression::parse(c.condition, debugger_.machine());
        } catch (const ExpressionError& e) {
            throw CommandError(e.what());
        }
        b.text += " if " + c.condition;
    }
    const int id = debugger_.add(std::move(b));
    const Breakpoint* added = debugger_.find(id);
    std::string where;
    if (added->kind == Breakpoint::Kind::Code || added->kind == Breakpoint::Kind::Word ||
        added->kind == Breakpoint::Kind::Watch) {
        const bool code = added->kind == Breakpoint::Kind::Code;
        const std::string& given = c.args[code ? 0 : 1];
        const auto [seg, off] = far_address(given, code);
        where = " at " + describe_given(given, seg, off);
    }
    write(fmt::format("breakpoint {}: {}{}\n", id, added->text, where));
}

std::unique_ptr<Lines> Console::long_view(const Command& c) const {
    const Machine& m = debugger_.machine();
    if (c.name == "mem") {
        // Any length, up to the whole address space, 16 bytes a line.
        const std::uint64_t length = std::min<std::uint64_t>(count_arg(c.args, 1, 64), m.address_space());
        const std::uint32_t from = address(c.args[0], false);
        return std::make_unique<Lines>(
            [&m, from, length, done = std::uint64_t{0}]() mutable -> std::optional<std::string> {
                if (done >= length) return std::nullopt;
                const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(16, length - done));
                std::string line = memory_view(m, static_cast<std::uint32_t>((from + done) % m.address_space()), n);
                done += n;
                return line;
            });
    }
    if (c.name == "calls") {
        // As many as are kept: the last 4096 calls (the text of so many is held, a few hundred KB).
        const std::uint64_t n = count_arg(c.args, 0, 10);
        std::string text = calls_view(m, static_cast<std::size_t>(std::min<std::uint64_t>(n, Debugger::kCallsKept)));
        if (n > Debugger::kCallsKept) text += fmt::format("(the last {} are kept)\n", Debugger::kCallsKept);
        return std::make_unique<Lines>(
            [text = std::move(text), at = std::size_t{0}]() mutable -> std::optional<std::string> {
                if (at >= text.size()) return std::nullopt;
                const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
                std::string line = text.substr(at, end - at);
                at = end;
                return line;
            });
    }
    return nullptr;
}

Console::CodeView Console::code_view(const Command& c, std::uint64_t default_count) const {
    const auto& r = debugger_.machine().cpu().regs();
    const bool count_only = c.args.size() == 1 && std::all_of(c.args[0].begin(), c.args[0].end(), [](char ch) {
                                return std::isdigit(static_cast<unsigned char>(ch));
                            });
    if (c.args.empty() || count_only) return {r.cs(), r.ip, count_arg(c.args, 0, default_count)};
    const auto [segment, offset] = far_address(c.args[0], true);
    return {segment, offset, count_arg(c.args, 1, default_count)};
}

void Console::run(const Command& c) {
    Debugger& d = debugger_;
    Machine& m = d.machine();
    const auto& r = m.cpu().regs();
    if (c.name == "break") {
        add_break(c);
    } else if (c.name == "delete") {
        if (lower(c.args[0]) == "all") {
            d.remove_all();
            write("every breakpoint deleted\n");
        } else if (!d.remove(static_cast<int>(count_arg(c.args, 0, 0)))) {
            throw CommandError(fmt::format("there is no breakpoint {}", c.args[0]));
        }
    } else if (c.name == "breaks") {
        if (d.breakpoints().empty()) write("no breakpoints\n");
        for (const auto& b : d.breakpoints()) {
            std::string line = fmt::format("{:>3}  {:<28} hits {}", b.id, b.text, b.hits);
            if (!b.commands.empty()) {
                line += "  do";
                for (std::size_t i = 0; i < b.commands.size(); ++i) line += (i ? "; " : " ") + b.commands[i];
            }
            write(line + "\n");
        }
    } else if (c.name == "where") {
        write(where_view(m, dis_));
    } else if (c.name == "regs") {
        write(registers_view(r, d.previous_registers()));
        if (m.cpu().model() == cpu::Model::I80286)  // the chip, and the register of its own real mode shows
            write(fmt::format("80286 MSW={:04X}\n", m.cpu().save().msw));
    } else if (c.name == "dis") {
        const auto [cs, ip, count] = code_view(c, 8);
        const int n = static_cast<int>(std::min<std::uint64_t>(count, 200));
        write(disassembly_view(m, dis_, cs, ip, n, linear(r.cs(), r.ip)));
    } else if (c.name == "list") {
        const auto [cs, ip, n] = code_view(c, 10);
        if (n == 0) throw CommandError("list shows 1 line or more");
        write(listing_view(m, cs, ip, static_cast<std::size_t>(std::min<std::uint64_t>(n, 1000))));
    } else if (c.name == "stack") {
        write(stack_view(m, static_cast<int>(std::min<std::uint64_t>(count_arg(c.args, 0, 16), 256))));
    } else if (c.name == "vectors") {
        std::vector<std::uint8_t> which;
        if (c.args.size() == 1 && lower(c.args[0]) == "all") {
            for (int v = 0; v < 256; ++v) which.push_back(static_cast<std::uint8_t>(v));
        } else if (c.args.empty()) {
            which = {0x00, 0x08, 0x09, 0x10, 0x16, 0x17, 0x1B, 0x1C, 0x20,
                     0x21, 0x22, 0x23, 0x24, 0x28, 0x29, 0x2F, 0x33};
        } else {
            for (const auto& a : c.args) which.push_back(byte_arg(a, "a vector number"));
        }
        write(vectors_view(m, which));
    } else if (c.name == "mem" || c.name == "calls") {
        // Any length, written a piece at a time.
        const std::unique_ptr<Lines> lines = long_view(c);
        std::string piece;
        while (const auto line = lines->next()) {
            piece += *line;
            if (piece.size() >= kPiece * 4) write(std::exchange(piece, {}));
        }
        if (!piece.empty()) write(piece);
    } else if (c.name == "print") {
        try {
            const std::int64_t v = Expression::parse(joined(c.args, 0), m).evaluate(m);
            write(v < 0 ? fmt::format("= {} (-{:X}h)\n", v, static_cast<std::uint64_t>(-(v + 1)) + 1)
                        : fmt::format("= {} ({:X}h)\n", v, v));
        } catch (const ExpressionError& e) {
            throw CommandError(e.what());
        }
    } else if (c.name == "set") {
        set_register(c);
    } else if (c.name == "write") {
        write_memory(c);
    } else if (c.name == "search") {
        search(c);
    } else if (c.name == "screen") {
        const TextScreen s = m.screen();
        for (int row = 0; row < TextScreen::kRows; ++row) {
            std::string line;
            for (int col = 0; col < TextScreen::kColumns; ++col) line += static_cast<char>(s.char_at(row, col));
            while (!line.empty() && (line.back() == ' ' || line.back() == '\0')) line.pop_back();
            write(cp437::encode_cp437_to_utf8(line) + "\n");
        }
    } else if (c.name == "echo") {
        write(joined(c.args, 0) + "\n");
    } else if (c.name == "help") {
        write(kHelp);
    } else if (c.name == "gdb") {
        if (!gdb_) throw CommandError("gdb cannot attach to this run from here");
        gdb_(c.args[0]);
    } else if (c.name == "quit") {
        quit_ = true;
    }
}

}  // namespace pc::debug
