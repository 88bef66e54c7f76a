// Expressions over the machine, for the console's print and the conditions of its stop
// conditions: numbers (decimal, 0x1F, 1Fh, CDh where no register, flag or label has the name), registers (ax ... di, al ... bh, cs ... ds, ip,
// flags) and flags (cf pf af zf sf tf if df of, 0 or 1), the program's labels (a label is its
// offset), memory (byte [ADDR], word [ADDR] or [ADDR], a word; ADDR is SEG:OFF, a label with
// its own segment, or an offset in DS), and C's operators with C's precedence: unary - ~ !,
// * / %, + -, << >>, < <= > >=, == !=, &, ^, |, &&, ||, and parentheses. Values are 64-bit
// signed; a division by zero is an error when evaluated.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "machine/interface.hpp"

namespace pc::debug {

class ExpressionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Expression {
public:
    // Throws ExpressionError: the text, and where it goes wrong. Labels are looked up in
    // `machine`'s map now, so a condition names only labels that exist.
    static Expression parse(std::string_view text, const Machine& machine);

    // Throws ExpressionError (a division by zero).
    std::int64_t evaluate(const Machine& machine) const;
    const std::string& text() const { return text_; }

    struct Node;

private:
    std::shared_ptr<const Node> root_;
    std::string text_;
};

}  // namespace pc::debug
