#include "debug/expression.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <charconv>
#include <vector>

#include "dos/dos.hpp"

namespace pc::debug {

namespace {

enum class Op : std::uint8_t {
    Number,
    Register,
    ByteRegister,
    Flag,
    Memory,
    Negate,
    Not,
    Complement,
    Multiply,
    Divide,
    Modulo,
    Add,
    Subtract,
    Left,
    Right,
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
    Equal,
    NotEqual,
    BitAnd,
    BitXor,
    BitOr,
    And,
    Or,
};

}  // namespace

struct Expression::Node {
    Op op = Op::Number;
    std::int64_t value = 0;  // a number; a register's index; a flag's bit; a memory access's size
    std::shared_ptr<const Node> a, b;  // operands; for memory: the segment (null: DS) and the offset
};

namespace {

using NodePtr = std::shared_ptr<const Expression::Node>;

NodePtr node(Op op, std::int64_t value = 0, NodePtr a = nullptr, NodePtr b = nullptr) {
    auto n = std::make_shared<Expression::Node>();
    n->op = op;
    n->value = value;
    n->a = std::move(a);
    n->b = std::move(b);
    return n;
}

constexpr std::array<const char*, 8> kWords = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
constexpr std::array<const char*, 8> kBytes = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
constexpr std::array<const char*, 4> kSegments = {"es", "cs", "ss", "ds"};
struct FlagName {
    const char* name;
    std::uint16_t bit;
};
constexpr FlagName kFlags[] = {{"cf", cpu::CF}, {"pf", cpu::PF}, {"af", cpu::AF}, {"zf", cpu::ZF}, {"sf", cpu::SF},
                               {"tf", cpu::TF}, {"if", cpu::IF}, {"df", cpu::DF}, {"of", cpu::OF}};

// Register indexes as Node values: 0-7 the word registers, 8-11 the segments, 12 IP, 13 FLAGS.
constexpr std::int64_t kIp = 12, kFlagsRegister = 13;

class Parser {
public:
    Parser(std::string_view text, const Machine& machine) : text_(text), machine_(machine) {}

    NodePtr whole() {
        NodePtr n = binary(0);
        skip();
        if (at_ < text_.size()) fail("unexpected");
        return n;
    }

private:
    [[noreturn]] void fail(const char* what) const {
        throw ExpressionError(at_ < text_.size()
                                  ? fmt::format("{} \"{}\" in \"{}\"", what, text_.substr(at_, 12), text_)
                                  : fmt::format("\"{}\" ends too soon", text_));
    }
    void skip() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    bool take(std::string_view s) {
        skip();
        if (text_.substr(at_, s.size()) != s) return false;
        at_ += s.size();
        return true;
    }

    // Binary operators by precedence level, lowest first.
    struct Binary {
        const char* text;
        Op op;
        int level;
    };
    static constexpr Binary kBinary[] = {
        {"||", Op::Or, 0},           {"&&", Op::And, 1},   {"|", Op::BitOr, 2},     {"^", Op::BitXor, 3},
        {"&", Op::BitAnd, 4},        {"==", Op::Equal, 5}, {"!=", Op::NotEqual, 5}, {"<=", Op::LessEqual, 6},
        {">=", Op::GreaterEqual, 6}, {"<<", Op::Left, 7},  {">>", Op::Right, 7},    {"<", Op::Less, 6},
        {">", Op::Greater, 6},       {"+", Op::Add, 8},    {"-", Op::Subtract, 8},  {"*", Op::Multiply, 9},
        {"/", Op::Divide, 9},        {"%", Op::Modulo, 9},
    };
    static constexpr int kLevels = 10;

    const Binary* binary_here(int level) {
        skip();
        for (const auto& b : kBinary) {
            if (b.level != level) continue;
            const std::string_view t = b.text;
            if (text_.substr(at_, t.size()) != t) continue;
            // "|" is not the start of "||", nor "&" of "&&", nor "<" of "<<".
            const std::string_view rest = text_.substr(at_ + t.size());
            if (t.size() == 1 && !rest.empty() && (rest[0] == t[0] || (rest[0] == '=' && (t == "<" || t == ">"))))
                continue;
            return &b;
        }
        return nullptr;
    }

    NodePtr binary(int level) {
        if (level == kLevels) return unary();
        NodePtr left = binary(level + 1);
        while (const Binary* b = binary_here(level)) {
            at_ += std::string_view(b->text).size();
            left = node(b->op, 0, left, binary(level + 1));
        }
        return left;
    }

    NodePtr unary() {
        if (take("-")) return node(Op::Negate, 0, unary());
        if (take("~")) return node(Op::Complement, 0, unary());
        if (take("!")) return node(Op::Not, 0, unary());
        return primary();
    }

    std::string word() {
        skip();
        const std::size_t start = at_;
        while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_' ||
                                      text_[at_] == '.' || text_[at_] == '@' || text_[at_] == '?' || text_[at_] == '$'))
            ++at_;
        return std::string(text_.substr(start, at_ - start));
    }

    // [SEG:OFF], [label], [offset]
    NodePtr memory(std::int64_t size) {
        if (!take("[")) fail("expected [ after byte or word at");
        NodePtr first = binary(0);
        NodePtr segment, offset = first;
        if (take(":")) {
            segment = first;
            offset = binary(0);
        } else if (label_segment_) {
            segment = node(Op::Number, *label_segment_);
        }
        label_segment_.reset();
        if (!take("]")) fail("expected ] at");
        return node(Op::Memory, size, segment, offset);
    }

    NodePtr primary() {
        skip();
        if (at_ >= text_.size()) fail("");
        if (take("(")) {
            NodePtr n = binary(0);
            if (!take(")")) fail("expected ) at");
            return n;
        }
        if (text_[at_] == '[') return memory(2);
        const std::size_t start = at_;
        const std::string w = word();
        if (w.empty()) fail("unexpected");
        std::string l = w;
        for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (std::isdigit(static_cast<unsigned char>(w[0]))) {
            std::string digits = l;
            int base = 10;
            if (digits.starts_with("0x")) {
                digits = digits.substr(2);
                base = 16;
            } else if (digits.size() > 1 && digits.back() == 'h') {
                digits.pop_back();
                base = 16;
            }
            std::uint64_t v = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
            if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
                at_ = start;
                fail("not a number:");
            }
            return node(Op::Number, static_cast<std::int64_t>(v));
        }
        if (l == "byte" || l == "word") {
            skip();
            if (at_ < text_.size() && text_[at_] == '[') return memory(l == "byte" ? 1 : 2);
        }
        for (std::size_t i = 0; i < kWords.size(); ++i)
            if (l == kWords[i]) return node(Op::Register, static_cast<std::int64_t>(i));
        for (std::size_t i = 0; i < kBytes.size(); ++i)
            if (l == kBytes[i]) return node(Op::ByteRegister, static_cast<std::int64_t>(i));
        for (std::size_t i = 0; i < kSegments.size(); ++i)
            if (l == kSegments[i]) return node(Op::Register, static_cast<std::int64_t>(8 + i));
        if (l == "ip") return node(Op::Register, kIp);
        if (l == "flags") return node(Op::Register, kFlagsRegister);
        for (const auto& f : kFlags)
            if (l == f.name) return node(Op::Flag, f.bit);
        // A label of the program's map: its offset, with its segment for a memory access.
        if (machine_.symbols()) {
            if (const auto a = machine_.symbols()->find(w)) {
                label_segment_ = static_cast<std::uint16_t>(machine_.dos().program_load_segment() + a->paragraph);
                return node(Op::Number, a->offset);
            }
        }
        // Hexadecimal with its h, without the 0 NASM wants before a letter (CDh): what is no
        // register (ah, bh, ch, dh are), flag or label.
        if (l.size() > 1 && l.back() == 'h' && l.find_first_not_of("0123456789abcdef", 0) == l.size() - 1) {
            std::uint64_t v = 0;
            const auto [end, ec] = std::from_chars(l.data(), l.data() + l.size() - 1, v, 16);
            if (ec == std::errc{} && end == l.data() + l.size() - 1)
                return node(Op::Number, static_cast<std::int64_t>(v));
        }
        at_ = start;
        fail(machine_.symbols() ? "no register, flag or label of the program's map is named"
                                : "no register or flag (and the program has no map for labels) is named");
    }

    std::string_view text_;
    const Machine& machine_;
    std::size_t at_ = 0;
    std::optional<std::uint16_t> label_segment_;  // of the last label read, for [label]
};

std::int64_t eval(const Expression::Node& n, const Machine& m) {
    const auto& r = m.cpu().regs();
    const auto a = [&] { return eval(*n.a, m); };
    const auto b = [&] { return eval(*n.b, m); };
    switch (n.op) {
        case Op::Number: return n.value;
        case Op::Register: {
            const auto i = static_cast<std::size_t>(n.value);
            if (i < 8) return r.gpr[i];
            if (i < 12) return r.sreg[i - 8];
            return i == kIp ? r.ip : r.flags;
        }
        case Op::ByteRegister: {
            const auto i = static_cast<std::size_t>(n.value);
            return i < 4 ? r.gpr[i] & 0xFF : r.gpr[i - 4] >> 8;
        }
        case Op::Flag: return (r.flags & n.value) != 0 ? 1 : 0;
        case Op::Memory: {
            const auto segment = static_cast<std::uint16_t>(n.a ? a() : r.ds());
            const auto offset = static_cast<std::uint16_t>(b());
            return n.value == 1 ? m.memory().read8(segment, offset) : m.memory().read16(segment, offset);
        }
        case Op::Negate: return -a();
        case Op::Not: return a() == 0 ? 1 : 0;
        case Op::Complement: return ~a();
        case Op::Multiply:
            return static_cast<std::int64_t>(static_cast<std::uint64_t>(a()) * static_cast<std::uint64_t>(b()));
        case Op::Divide:
        case Op::Modulo: {
            const std::int64_t x = a(), y = b();
            if (y == 0) throw ExpressionError("division by zero");
            if (y == -1) return n.op == Op::Divide ? static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(x)) : 0;
            return n.op == Op::Divide ? x / y : x % y;
        }
        case Op::Add:
            return static_cast<std::int64_t>(static_cast<std::uint64_t>(a()) + static_cast<std::uint64_t>(b()));
        case Op::Subtract:
            return static_cast<std::int64_t>(static_cast<std::uint64_t>(a()) - static_cast<std::uint64_t>(b()));
        case Op::Left: {
            const std::int64_t s = b();
            return s < 0 || s > 63 ? 0 : static_cast<std::int64_t>(static_cast<std::uint64_t>(a()) << s);
        }
        case Op::Right: {
            const std::int64_t s = b();
            return s < 0 || s > 63 ? 0 : a() >> s;
        }
        case Op::Less: return a() < b();
        case Op::LessEqual: return a() <= b();
        case Op::Greater: return a() > b();
        case Op::GreaterEqual: return a() >= b();
        case Op::Equal: return a() == b();
        case Op::NotEqual: return a() != b();
        case Op::BitAnd: return a() & b();
        case Op::BitXor: return a() ^ b();
        case Op::BitOr: return a() | b();
        case Op::And: return a() != 0 && b() != 0;
        case Op::Or: return a() != 0 || b() != 0;
    }
    return 0;
}

}  // namespace

Expression Expression::parse(std::string_view text, const Machine& machine) {
    // Bounded: a condition is a line, and the parser recurses once a level.
    if (text.size() > 1000) throw ExpressionError("an expression is at most 1000 characters");
    Expression e;
    e.text_ = std::string(text);
    Parser p(e.text_, machine);
    e.root_ = p.whole();
    return e;
}

std::int64_t Expression::evaluate(const Machine& machine) const { return eval(*root_, machine); }

}  // namespace pc::debug
