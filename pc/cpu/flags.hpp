// The status flags (CF PF AF ZF SF OF) as the last flag-setting instruction left them, each
// worked out only when something reads it.
//
// Most flag-setting instructions are additions, subtractions and logic operations, and most of
// the flags they set are never read: the next one sets them again. Writing FLAGS eagerly would
// also chain every instruction to the one before it through that word. So the core keeps what
// the last such instruction was (its kind and operand size), its result and the operand the
// others follow from, and derives a flag when a conditional jump, PUSHF, LAHF, an interrupt or
// the host needs it. CF is kept as a bit of its own: it is cheap to produce, and INC and DEC must
// leave it as it is. Instructions that set flags in rarer ways compute the whole word and store
// it as it is.
//
// Operands and result are kept left-aligned in 32 bits (a byte shifted up by 24, a word by 16),
// so that bytes and words read alike where it matters most: the sign is bit 31, a zero result is
// 0, the overflow formulas hold unchanged, and the first operand of an addition or subtraction
// is exactly the result minus (or plus) the second, so it need not be kept: an ADD stores its
// kind, CF, its result and its second operand, an INC its kind and its result. Only AF and PF,
// seldom read, look at where the operand's bits start.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace pc::cpu {

class LazyFlags {
public:
    using u8 = std::uint8_t;
    using u16 = std::uint16_t;
    using u32 = std::uint32_t;

    static constexpr u16 kCF = 1u << 0, kPF = 1u << 2, kAF = 1u << 4, kZF = 1u << 6, kSF = 1u << 7, kOF = 1u << 11;
    static constexpr u16 kStatus = kCF | kPF | kAF | kZF | kSF | kOF;

    // What the last flag-setting instruction was; the lowest bit marks a byte operation. Word:
    // the status flags but CF are in word_. Adc and Sbb keep their first operand too (the carry
    // they took in stands between it and the result).
    enum class Kind : u8 {
        Word = 0,
        Logic = 2,
        Add = 4,
        Sub = 6,
        Adc = 8,
        Sbb = 10,
        Inc = 12,
        Dec = 14,
    };

    // --- Setting: each returns the result ---

    // ADD and SUB add and subtract the left-aligned operands: the carry out of bit 31 is CF, and
    // the result and second operand are stored as they come.
    template <class T>
    [[gnu::always_inline]] T add(T a, T b) {
        const u32 sum = aligned(a) + aligned(b);
        cf_ = sum < aligned(b);
        record_aligned<T>(Kind::Add, sum, aligned(b));
        return unaligned<T>(sum);
    }
    template <class T>
    [[gnu::always_inline]] T adc(T a, T b, bool carry_in) {
        const u32 sum = u32{a} + b + (carry_in ? 1u : 0u);
        cf_ = ((sum >> kBits<T>)&1) != 0;
        record<T>(Kind::Adc, static_cast<T>(sum), b);
        a_ = aligned(a);
        return static_cast<T>(sum);
    }
    // SUB, CMP, NEG (0 - b), CMPS, SCAS.
    template <class T>
    [[gnu::always_inline]] T sub(T a, T b) {
        const u32 difference = aligned(a) - aligned(b);
        cf_ = aligned(a) < aligned(b);
        record_aligned<T>(Kind::Sub, difference, aligned(b));
        return unaligned<T>(difference);
    }
    template <class T>
    [[gnu::always_inline]] T sbb(T a, T b, bool borrow_in) {
        const u32 difference = u32{a} - b - (borrow_in ? 1u : 0u);
        cf_ = ((difference >> kBits<T>)&1) != 0;
        record<T>(Kind::Sbb, static_cast<T>(difference), b);
        a_ = aligned(a);
        return static_cast<T>(difference);
    }
    // INC and DEC: CF as it was.
    template <class T>
    [[gnu::always_inline]] T inc(T a) {
        const auto r = static_cast<T>(a + 1);
        kind_ = sized<T>(Kind::Inc);
        result_ = aligned(r);
        return r;
    }
    template <class T>
    [[gnu::always_inline]] T dec(T a) {
        const auto r = static_cast<T>(a - 1);
        kind_ = sized<T>(Kind::Dec);
        result_ = aligned(r);
        return r;
    }
    // AND, OR, XOR, TEST: CF, OF and AF clear.
    template <class T>
    [[gnu::always_inline]] T logic(T r) {
        cf_ = false;
        kind_ = sized<T>(Kind::Logic);
        result_ = aligned(r);
        return r;
    }
    // The whole status word at once (POPF, SAHF, an instruction computed eagerly, the host).
    void set_word(u16 flags) {
        kind_ = Kind::Word;
        word_ = flags;
        cf_ = (flags & kCF) != 0;
    }
    void set_carry(bool on) { cf_ = on; }

    // --- Reading ---

    [[gnu::always_inline]] bool cf() const { return cf_; }
    [[gnu::always_inline]] bool zf() const { return kind_ == Kind::Word ? (word_ & kZF) != 0 : result_ == 0; }
    [[gnu::always_inline]] bool sf() const { return kind_ == Kind::Word ? (word_ & kSF) != 0 : (result_ >> 31) != 0; }
    [[gnu::always_inline]] bool pf() const {
        return kind_ == Kind::Word ? (word_ & kPF) != 0 : kEvenParity[(result_ >> shift()) & 0xFFu];
    }
    [[gnu::always_inline]] bool af() const {
        const u32 low_bit = 1u << shift();  // the operand's bit 0
        switch (base()) {
            case Kind::Word: return (word_ & kAF) != 0;
            case Kind::Logic: return false;
            case Kind::Add: return ((first_of_add() ^ b_ ^ result_) & (low_bit << 4)) != 0;
            case Kind::Sub: return ((first_of_sub() ^ b_ ^ result_) & (low_bit << 4)) != 0;
            case Kind::Adc:
            case Kind::Sbb: return ((a_ ^ b_ ^ result_) & (low_bit << 4)) != 0;
            case Kind::Inc: return (result_ & (low_bit * 0xF)) == 0;  // the low nibble carried out
            case Kind::Dec: return (result_ & (low_bit * 0xF)) == (low_bit * 0xF);  // it borrowed
        }
        return false;
    }
    [[gnu::always_inline]] bool of() const {
        switch (base()) {
            case Kind::Word: return (word_ & kOF) != 0;
            case Kind::Logic: return false;
            case Kind::Add: return add_overflow(first_of_add());
            case Kind::Adc: return add_overflow(a_);
            case Kind::Sub: return sub_overflow(first_of_sub());
            case Kind::Sbb: return sub_overflow(a_);
            case Kind::Inc: return result_ == 0x80000000u;  // from the largest positive value
            case Kind::Dec: return result_ + (1u << shift()) == 0x80000000u;  // from the smallest
        }
        return false;
    }

    // The six status bits as FLAGS holds them (what an interrupt pushes: worked out in one go).
    [[gnu::always_inline]] u16 status() const {
        if (kind_ == Kind::Word) return static_cast<u16>((word_ & kStatus & ~kCF) | (cf_ ? kCF : 0));
        const unsigned k = shift();
        const u32 r = result_;
        const auto common = static_cast<u16>((cf_ ? kCF : 0) | (kEvenParity[(r >> k) & 0xFFu] ? kPF : 0) |
                                             (r == 0 ? kZF : 0) | ((r >> 24) & kSF));
        // AF from the operands' bit 4, OF from their sign bits.
        const auto arithmetic = [&](u32 a, u32 b, u32 overflow) {
            return static_cast<u16>(common | (((a ^ b ^ r) >> k) & kAF) | ((overflow >> 31) != 0 ? kOF : 0));
        };
        switch (base()) {
            case Kind::Word:
            case Kind::Logic: break;
            case Kind::Add: {
                const u32 a = r - b_;
                return arithmetic(a, b_, (a ^ r) & (b_ ^ r));
            }
            case Kind::Adc: return arithmetic(a_, b_, (a_ ^ r) & (b_ ^ r));
            case Kind::Sub: {
                const u32 a = r + b_;
                return arithmetic(a, b_, (a ^ b_) & (a ^ r));
            }
            case Kind::Sbb: return arithmetic(a_, b_, (a_ ^ b_) & (a_ ^ r));
            case Kind::Inc: return static_cast<u16>(common | (af() ? kAF : 0) | (r == 0x80000000u ? kOF : 0));
            case Kind::Dec:
                return static_cast<u16>(common | (af() ? kAF : 0) | (r + (1u << k) == 0x80000000u ? kOF : 0));
        }
        return common;
    }
    // `flags` with its status bits replaced by the current ones.
    [[gnu::always_inline]] u16 merged_into(u16 flags) const { return static_cast<u16>((flags & ~kStatus) | status()); }

    Kind kind() const { return kind_; }
    bool operator==(const LazyFlags&) const = default;

private:
    template <class T>
    static constexpr unsigned kBits = sizeof(T) * 8;
    template <class T>
    [[gnu::always_inline]] static u32 aligned(T value) {
        return u32{value} << (32 - kBits<T>);
    }
    template <class T>
    [[gnu::always_inline]] static Kind sized(Kind kind) {
        return sizeof(T) == 1 ? static_cast<Kind>(static_cast<u8>(kind) | 1u) : kind;
    }
    Kind base() const { return static_cast<Kind>(static_cast<u8>(kind_) & ~1u); }
    // Where the operand's bits start: 24 for a byte, 16 for a word.
    unsigned shift() const { return 16u + ((static_cast<u8>(kind_) & 1u) << 3); }
    template <class T>
    [[gnu::always_inline]] static T unaligned(u32 value) {
        return static_cast<T>(value >> (32 - kBits<T>));
    }
    template <class T>
    [[gnu::always_inline]] void record_aligned(Kind kind, u32 r, u32 b) {
        kind_ = sized<T>(kind);
        result_ = r;
        b_ = b;
    }
    template <class T>
    [[gnu::always_inline]] void record(Kind kind, T r, T b) {
        kind_ = sized<T>(kind);
        result_ = aligned(r);
        b_ = aligned(b);
    }
    u32 first_of_add() const { return result_ - b_; }
    u32 first_of_sub() const { return result_ + b_; }
    bool add_overflow(u32 a) const { return (((a ^ result_) & (b_ ^ result_)) >> 31) != 0; }
    bool sub_overflow(u32 a) const { return (((a ^ b_) & (a ^ result_)) >> 31) != 0; }
    static constexpr std::array<bool, 256> kEvenParity = [] {
        std::array<bool, 256> table{};
        for (unsigned i = 0; i < 256; ++i) table[i] = std::popcount(i) % 2 == 0;
        return table;
    }();

    // (result_ and b_ apart: stored side by side, the compiler would pack them through a vector
    // register, which costs more than two stores.)
    u32 result_ = 0;
    u32 a_ = 0;  // Adc's and Sbb's first operand
    u32 b_ = 0;
    u16 word_ = 0;
    bool cf_ = false;  // not a u8: a store of a character type would make the compiler assume any memory changed
    Kind kind_ = Kind::Word;
};

}  // namespace pc::cpu
