// The status flags (CF PF AF ZF SF OF) as the last flag-setting instruction left them, each
// worked out only when something reads it.
//
// Most flag-setting instructions are additions, subtractions and logic operations, and most of
// the flags they set are never read: the next one sets them again. Writing FLAGS eagerly would
// also chain every instruction to the one before it through that word. So the core keeps the
// operands and the result of the last such instruction and derives a flag when a conditional
// jump, PUSHF, LAHF, an interrupt or the host needs it. CF is kept as a bit of its own: it is
// cheap to produce, and INC and DEC must leave it as it is. Instructions that set flags in rarer
// ways compute the whole word and store it as it is.
//
// Operands and result are kept sign-extended to 32 bits, so that bytes and words read alike: the
// sign is bit 31, a zero result is 0, and the carry and overflow formulas hold unchanged.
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

    // How AF and OF follow from the operands and the result; Word: all but CF are in word_.
    enum class Kind : u8 { Word, Add, Sub, Logic };

    // --- Setting: each returns the result ---

    // a + b + carry_in (ADD, ADC, INC with keep_carry).
    template <class T>
    [[gnu::always_inline]] T add(T a, T b, unsigned carry_in = 0, bool keep_carry = false) {
        const u32 sum = u32{a} + b + carry_in;
        const T r = static_cast<T>(sum);
        if (!keep_carry) cf_ = ((sum >> (sizeof(T) * 8)) & 1) != 0;
        record(Kind::Add, a, b, r);
        return r;
    }
    // a - b - borrow_in (SUB, SBB, CMP, NEG, DEC with keep_carry).
    template <class T>
    [[gnu::always_inline]] T sub(T a, T b, unsigned borrow_in = 0, bool keep_carry = false) {
        const u32 difference = u32{a} - b - borrow_in;
        const T r = static_cast<T>(difference);
        if (!keep_carry) cf_ = ((difference >> (sizeof(T) * 8)) & 1) != 0;
        record(Kind::Sub, a, b, r);
        return r;
    }
    // AND, OR, XOR, TEST: CF, OF and AF clear.
    template <class T>
    [[gnu::always_inline]] T logic(T r) {
        cf_ = false;
        kind_ = Kind::Logic;
        result_ = extend(r);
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
    [[gnu::always_inline]] bool pf() const { return kind_ == Kind::Word ? (word_ & kPF) != 0 : even_parity(result_); }
    [[gnu::always_inline]] bool af() const {
        switch (kind_) {
            case Kind::Word: return (word_ & kAF) != 0;
            case Kind::Add:
            case Kind::Sub: return ((a_ ^ b_ ^ result_) & 0x10) != 0;
            case Kind::Logic: break;
        }
        return false;
    }
    [[gnu::always_inline]] bool of() const {
        switch (kind_) {
            case Kind::Word: return (word_ & kOF) != 0;
            case Kind::Add: return (((a_ ^ result_) & (b_ ^ result_)) >> 31) != 0;
            case Kind::Sub: return (((a_ ^ b_) & (a_ ^ result_)) >> 31) != 0;
            case Kind::Logic: break;
        }
        return false;
    }

    // The six status bits as FLAGS holds them.
    [[gnu::always_inline]] u16 status() const {
        if (kind_ == Kind::Word) return static_cast<u16>((word_ & kStatus & ~kCF) | (cf_ ? kCF : 0));
        return static_cast<u16>((cf_ ? kCF : 0) | (even_parity(result_) ? kPF : 0) | (af() ? kAF : 0) |
                                (result_ == 0 ? kZF : 0) | ((result_ >> 24) & kSF) | (of() ? kOF : 0));
    }
    // `flags` with its status bits replaced by the current ones.
    [[gnu::always_inline]] u16 merged_into(u16 flags) const { return static_cast<u16>((flags & ~kStatus) | status()); }

    Kind kind() const { return kind_; }
    bool operator==(const LazyFlags&) const = default;

private:
    template <class T>
    static u32 extend(T value) {
        if constexpr (sizeof(T) == 1)
            return static_cast<u32>(static_cast<std::int32_t>(static_cast<std::int8_t>(value)));
        else
            return static_cast<u32>(static_cast<std::int32_t>(static_cast<std::int16_t>(value)));
    }
    static constexpr std::array<bool, 256> kEvenParity = [] {
        std::array<bool, 256> table{};
        for (unsigned i = 0; i < 256; ++i) table[i] = std::popcount(i) % 2 == 0;
        return table;
    }();
    static bool even_parity(u32 value) { return kEvenParity[value & 0xFFu]; }
    template <class T>
    void record(Kind kind, T a, T b, T r) {
        kind_ = kind;
        a_ = extend(a);
        b_ = extend(b);
        result_ = extend(r);
    }

    u32 result_ = 0;
    u32 a_ = 0;
    u32 b_ = 0;
    u16 word_ = 0;
    bool cf_ = false;  // not a u8: a store of a character type would make the compiler assume any memory changed
    Kind kind_ = Kind::Word;
};

}  // namespace pc::cpu
