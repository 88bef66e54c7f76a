// The arithmetic and logic unit of the 8086, and of the 80286 where it differs: every operation
// that produces flags lives here.
//
// Each operation takes its operands and the current FLAGS and returns the result, updating
// FLAGS exactly as the chip leaves them, including the bits Intel documents as undefined where
// the chip's behaviour is known. Operations are pure and constexpr, so they can be tested alone.
#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <optional>

#include "cpu/cpu.hpp"

namespace pc::cpu::alu {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;

// Operands are bytes or words.
template <class T>
concept Operand = std::same_as<T, u8> || std::same_as<T, u16>;

template <Operand T>
inline constexpr unsigned kBits = sizeof(T) * 8;
template <Operand T>
inline constexpr u32 kSign = 1u << (kBits<T> - 1);

inline constexpr u16 kStatusFlags = CF | PF | AF | ZF | SF | OF;

// FLAGS as the 8086 stores it: bits 12-15 and 1 read as one, bits 3 and 5 as zero.
constexpr u16 normalized(u16 flags) { return static_cast<u16>((flags | 0xF002) & ~0x0028); }

// PF reflects the low byte of a result only: set when it has an even number of one bits.
inline constexpr std::array<u8, 256> kParity = [] {
    std::array<u8, 256> table{};
    for (unsigned i = 0; i < 256; ++i) table[i] = std::popcount(i) % 2 == 0 ? PF : 0;
    return table;
}();

template <Operand T>
constexpr bool msb(u32 value) {
    return (value & kSign<T>) != 0;
}

// SF, ZF and PF for a byte result, by table.
inline constexpr std::array<u8, 256> kSignZeroParity8 = [] {
    std::array<u8, 256> table{};
    for (unsigned i = 0; i < 256; ++i) table[i] = static_cast<u8>(kParity[i] | (i == 0 ? ZF : 0) | (i & 0x80 ? SF : 0));
    return table;
}();

template <Operand T>
constexpr u16 sign_zero_parity(T result) {
    if constexpr (sizeof(T) == 1)
        return kSignZeroParity8[result];
    else
        return static_cast<u16>(kParity[result & 0xFF] | (result == 0 ? ZF : 0) | ((result >> 8) & SF));
}

// Moves the sign bit of `sign_bits` (bit 7 or 15) to OF's place, bit 11.
template <Operand T>
constexpr u16 overflow_flag(u32 sign_bits) {
    if constexpr (sizeof(T) == 1)
        return static_cast<u16>((sign_bits << 4) & OF);
    else
        return static_cast<u16>((sign_bits >> 4) & OF);
}

// CF, AF and OF of a sum or difference, from the operands and the unmasked result `wide`. CF is
// the bit above the operand (a borrow sets it too, as the u32 difference wraps), AF the carry
// out of bit 3, OF the sign bit of `sign_change`: a sign flip the operands' signs do not explain.
// Computed with bit moves rather than branches, as this runs for most instructions.
template <Operand T>
constexpr u16 carry_flags(u32 a, u32 b, u32 wide, u32 sign_change) {
    return static_cast<u16>(((wide >> kBits<T>)&CF) | ((a ^ b ^ wide) & AF) | overflow_flag<T>(sign_change));
}

// Replaces the flags in `mask` by `values`.
constexpr void assign(u16& flags, u16 mask, u32 values) { flags = static_cast<u16>((flags & ~mask) | (values & mask)); }

constexpr u16 when(bool condition, Flag flag) { return condition ? flag : 0; }

// --- Addition and subtraction ---------------------------------------------------------------

template <Operand T>
constexpr T add(T a, T b, u16& flags, unsigned carry_in = 0) {
    const u32 wide = u32{a} + b + carry_in;
    const T r = static_cast<T>(wide);
    assign(flags, kStatusFlags, sign_zero_parity(r) | carry_flags<T>(a, b, wide, (a ^ wide) & (b ^ wide)));
    return r;
}

template <Operand T>
constexpr T sub(T a, T b, u16& flags, unsigned borrow_in = 0) {
    const u32 wide = u32{a} - b - borrow_in;
    const T r = static_cast<T>(wide);
    assign(flags, kStatusFlags, sign_zero_parity(r) | carry_flags<T>(a, b, wide, (a ^ b) & (a ^ wide)));
    return r;
}

// INC and DEC leave CF alone.
template <Operand T>
constexpr T inc(T a, u16& flags) {
    const u32 wide = u32{a} + 1;
    const T r = static_cast<T>(wide);
    assign(flags, kStatusFlags & ~CF, sign_zero_parity(r) | carry_flags<T>(a, 1, wide, (a ^ wide) & (1 ^ wide)));
    return r;
}

template <Operand T>
constexpr T dec(T a, u16& flags) {
    const u32 wide = u32{a} - 1;
    const T r = static_cast<T>(wide);
    assign(flags, kStatusFlags & ~CF, sign_zero_parity(r) | carry_flags<T>(a, 1, wide, (a ^ 1) & (a ^ wide)));
    return r;
}

template <Operand T>
constexpr T neg(T a, u16& flags) {
    return sub<T>(0, a, flags);
}

// AND, OR, XOR, TEST: CF and OF clear; the 8086 clears AF as well.
template <Operand T>
constexpr T logic(T r, u16& flags) {
    assign(flags, kStatusFlags, sign_zero_parity(r));
    return r;
}

// The eight operations of the 00h-3Fh block and of group 1 (80h-83h), in encoding order.
enum class AluOp : u8 { Add, Or, Adc, Sbb, And, Sub, Xor, Cmp };

template <Operand T>
[[gnu::always_inline]] constexpr T alu(AluOp op, T a, T b, u16& flags) {
    const unsigned carry = flags & CF;
    switch (op) {
        case AluOp::Add: return add<T>(a, b, flags);
        case AluOp::Or: return logic<T>(static_cast<T>(a | b), flags);
        case AluOp::Adc: return add<T>(a, b, flags, carry);
        case AluOp::Sbb: return sub<T>(a, b, flags, carry);
        case AluOp::And: return logic<T>(static_cast<T>(a & b), flags);
        case AluOp::Sub: return sub<T>(a, b, flags);
        case AluOp::Xor: return logic<T>(static_cast<T>(a ^ b), flags);
        case AluOp::Cmp: sub<T>(a, b, flags); return a;
    }
    return a;
}

// --- Shifts and rotates ---------------------------------------------------------------------

// Group 2 (D0h-D3h) in encoding order. /6 is undocumented: the chip sets the operand to all
// ones ("SETMO"), as if shifting ones in.
enum class ShiftOp : u8 { Rol, Ror, Rcl, Rcr, Shl, Shr, Setmo, Sar };

// The 8086 does not mask the count: it shifts `count` times, so a count of 0 changes nothing
// (not even flags) and large counts run the operand out completely. The flags are those of the
// last single-bit step, which is what the closed forms below reproduce:
// OF is MSB(result) xor CF for left moves, and the XOR of the top two result bits for right
// moves. Rotates touch only CF and OF. The shifts set SF, ZF and PF from the result; AF comes
// out as bit 4 of the result for SHL (the chip shifts left by adding the operand to itself) and
// clear for SHR and SAR. SETMO sets the status flags as OR with all ones would.
template <Operand T>
constexpr T shift(ShiftOp op, T value, unsigned count, u16& flags) {
    if (count == 0) return value;
    constexpr unsigned bits = kBits<T>;
    const u32 v = value;
    const bool carry_in = (flags & CF) != 0;
    u32 r = 0;
    bool carry = false;
    switch (op) {
        case ShiftOp::Rol: {
            const unsigned n = count % bits;
            r = ((v << n) | (v >> (bits - n))) & ((1u << bits) - 1);
            carry = (r & 1) != 0;
            break;
        }
        case ShiftOp::Ror: {
            const unsigned n = count % bits;
            r = ((v >> n) | (v << (bits - n))) & ((1u << bits) - 1);
            carry = msb<T>(r);
            break;
        }
        case ShiftOp::Rcl:
        case ShiftOp::Rcr: {
            // Rotate through carry: a rotation of the (bits + 1)-bit value CF:operand.
            const unsigned width = bits + 1;
            const u32 mask = (1u << width) - 1;
            const u32 x = (u32{carry_in} << bits) | v;
            unsigned n = count % width;
            if (op == ShiftOp::Rcr) n = (width - n) % width;
            const u32 rotated = ((x << n) | (x >> (width - n))) & mask;
            r = rotated & ((1u << bits) - 1);
            carry = (rotated >> bits) != 0;
            break;
        }
        case ShiftOp::Shl:
            r = count > bits ? 0 : (v << count) & ((1u << bits) - 1);
            carry = count <= bits && ((v >> (bits - count)) & 1) != 0;
            break;
        case ShiftOp::Shr:
            r = count >= bits ? 0 : v >> count;
            carry = count <= bits && ((v >> (count - 1)) & 1) != 0;
            break;
        case ShiftOp::Sar: {
            const u32 fill = msb<T>(v) ? ~0u : 0u;
            const unsigned n = count >= bits ? bits - 1 : count;
            r = ((v >> n) | (fill << (bits - n))) & ((1u << bits) - 1);
            carry = count >= bits ? msb<T>(v) : ((v >> (count - 1)) & 1) != 0;
            break;
        }
        case ShiftOp::Setmo: r = (1u << bits) - 1; break;
    }
    const T result = static_cast<T>(r);
    const bool left = op == ShiftOp::Rol || op == ShiftOp::Rcl || op == ShiftOp::Shl;
    const bool overflow = left ? msb<T>(r) != carry : msb<T>(r ^ (r << 1));
    if (op == ShiftOp::Setmo) {
        assign(flags, kStatusFlags, sign_zero_parity(result));
    } else if (op <= ShiftOp::Rcr) {
        assign(flags, CF | OF, when(carry, CF) | when(overflow, OF));
    } else {
        const bool half = op == ShiftOp::Shl && (r & 0x10) != 0;
        assign(flags, kStatusFlags, sign_zero_parity(result) | when(carry, CF) | when(overflow, OF) | when(half, AF));
    }
    return result;
}

// --- Multiplication and division ------------------------------------------------------------

template <Operand T>
struct Wide {  // a double-width result: DX:AX, or AH:AL for bytes
    T high;
    T low;
};

// MUL: CF and OF tell whether the high half is used. Of the flags documented as undefined, the
// 8086 sets SF, ZF and PF from the high half and clears AF.
template <Operand T>
constexpr Wide<T> mul(T a, T b, u16& flags) {
    const u32 product = u32{a} * b;
    const T high = static_cast<T>(product >> kBits<T>);
    const T low = static_cast<T>(product);
    assign(flags, kStatusFlags, sign_zero_parity(high) | when(high != 0, CF) | when(high != 0, OF));
    return {high, low};
}

template <Operand T>
constexpr std::int32_t to_signed(u32 value) {
    return msb<T>(value) ? static_cast<std::int32_t>(value) - static_cast<std::int32_t>(1u << kBits<T>)
                         : static_cast<std::int32_t>(value);
}

// IMUL: the 8086 multiplies magnitudes and fixes up the sign afterwards. A REP prefix makes it
// negate the product (the prefix flips its internal sign latch). It then checks whether the high
// half is the sign extension of the low half by adding the low half's sign bit to the high half,
// which gives zero exactly when it is: SF, ZF, PF and AF (documented as undefined) are those of
// that addition, and CF and OF are set when it is not zero.
template <Operand T>
constexpr Wide<T> imul(T a, T b, bool negate, u16& flags) {
    std::int32_t product = to_signed<T>(a) * to_signed<T>(b);
    if (negate) product = -product;
    const u32 bits = static_cast<u32>(product);
    const T low = static_cast<T>(bits);
    const T high = static_cast<T>(bits >> kBits<T>);
    const T check = add<T>(high, msb<T>(low) ? 1 : 0, flags);
    assign(flags, CF | OF, check != 0 ? CF | OF : 0);
    return {high, low};
}

// The 80286's MUL and IMUL (the forms with an immediate among them): CF and OF as documented; of
// the flags documented as undefined, SF, ZF and PF follow the high half and AF is set.
template <Operand T>
constexpr Wide<T> mul286(T a, T b, bool is_signed, u16& flags) {
    const u32 product = is_signed ? static_cast<u32>(to_signed<T>(a) * to_signed<T>(b)) : u32{a} * b;
    const T low = static_cast<T>(product);
    const T high = static_cast<T>(product >> kBits<T>);
    const bool wide = is_signed ? static_cast<u32>(to_signed<T>(low)) != product : high != 0;
    assign(flags, kStatusFlags, sign_zero_parity(high) | AF | when(wide, CF) | when(wide, OF));
    return {high, low};
}

// DIV and IDIV: the quotient and remainder, or nothing when the chip raises the divide error.
template <Operand T>
struct Quotient {
    T quotient;
    T remainder;
};

// The 8086's division microcode, which also decides the flags Intel documents as undefined. It
// first compares the high half with the divisor: a quotient that would not fit is the divide
// error, with the flags of that subtraction. Then, once per quotient bit, the remainder and the
// low half shift left together and the divisor is subtracted wherever it fits. Each step compares
// by a subtraction that sets the flags, except a step whose shift carries out of the remainder:
// the divisor fits for sure there and the compare is skipped, so the flags stay those of the last
// compare made. At the end CF is the complement of the quotient's top bit.
template <Operand T>
constexpr std::optional<Quotient<T>> divide_magnitudes(T high, T low, T divisor, u16& flags) {
    sub<T>(high, divisor, flags);
    if (high >= divisor) return std::nullopt;
    constexpr u32 mask = (1u << kBits<T>)-1;
    u32 remainder = high;
    u32 quotient = low;
    for (unsigned step = 0; step < kBits<T>; ++step) {
        const bool carry = msb<T>(remainder);
        remainder = ((remainder << 1) | (msb<T>(quotient) ? 1u : 0u)) & mask;
        quotient = (quotient << 1) & mask;
        if (!carry) sub<T>(static_cast<T>(remainder), divisor, flags);
        if (carry || remainder >= divisor) {
            remainder = (remainder - divisor) & mask;
            quotient |= 1;
        }
    }
    assign(flags, CF, when(!msb<T>(quotient), CF));
    return Quotient<T>{static_cast<T>(quotient), static_cast<T>(remainder)};
}

template <Operand T>
constexpr std::optional<Quotient<T>> div(Wide<T> dividend, T divisor, u16& flags) {
    return divide_magnitudes<T>(dividend.high, dividend.low, divisor, flags);
}

// IDIV divides the magnitudes as DIV does and then applies the signs; a quotient magnitude above
// 7Fh (7FFFh) is a divide error, so -80h (-8000h) cannot be produced, unlike on later CPUs. The
// remainder takes the dividend's sign. A REP prefix negates the quotient, as with IMUL. The flags
// are those of the division, except that a quotient that fits leaves CF and OF clear.
template <Operand T>
constexpr std::optional<Quotient<T>> idiv(Wide<T> dividend, T divisor, bool negate, u16& flags) {
    constexpr u32 mask = (1u << kBits<T>)-1;
    const u32 raw = (u32{dividend.high} << kBits<T>) | dividend.low;
    const bool dividend_negative = (raw >> (2 * kBits<T> - 1)) != 0;
    const bool divisor_negative = msb<T>(divisor);
    const u32 magnitude = dividend_negative ? 0u - raw : raw;  // wraps within 32 bits, as wanted
    const T d = static_cast<T>(divisor_negative ? (0u - divisor) & mask : divisor);
    const auto result =
        divide_magnitudes<T>(static_cast<T>((magnitude >> kBits<T>)&mask), static_cast<T>(magnitude & mask), d, flags);
    if (!result || result->quotient > kSign<T> - 1) return std::nullopt;
    assign(flags, CF | OF, 0);
    const bool negative_quotient = (dividend_negative != divisor_negative) != negate;
    return Quotient<T>{static_cast<T>(negative_quotient ? 0u - result->quotient : result->quotient),
                       static_cast<T>(dividend_negative ? 0u - result->remainder : result->remainder)};
}

// The 80286's division microcode (derived from its hardware captures) sets the flags Intel
// documents as undefined its own way. Its loop shifts the remainder and the dividend's low half
// left together once per quotient bit and compares the remainder with the divisor each time; DIV
// counts the bit the shift carries out of the remainder as a fit, IDIV (on magnitudes) does not.
// When the division is done the chip sets SF, ZF and PF from the remainder and AF, and CF and OF
// together from the borrow of a final compare.

// DIV on the 80286. A quotient that fits: SF, ZF and PF from the remainder, AF set, CF and OF the
// borrow of the last step's compare of the shifted remainder with the divisor (set unless the
// last quotient bit came from a compare without a carry out). One that does not (the high half
// not below the divisor, a divisor of 0 among them) raises the divide error with every status
// flag that of the compare made one step before the last, the loop having run on regardless.
template <Operand T>
constexpr std::optional<Quotient<T>> div286(Wide<T> dividend, T divisor, u16& flags) {
    constexpr u32 mask = (1u << kBits<T>)-1;
    if (dividend.high >= divisor) {
        u32 remainder = (u32{dividend.high} - divisor) & mask;  // the first compare fits
        u32 low = dividend.low;
        for (unsigned step = 1;; ++step) {
            const bool carry = msb<T>(remainder);
            remainder = ((remainder << 1) | (msb<T>(low) ? 1u : 0u)) & mask;
            low = (low << 1) & mask;
            if (step == kBits<T> - 1) break;
            if (carry || remainder >= divisor) remainder = (remainder - divisor) & mask;
        }
        sub<T>(static_cast<T>(remainder), divisor, flags);
        return std::nullopt;
    }
    const u32 whole = (u32{dividend.high} << kBits<T>) | dividend.low;
    const u32 quotient = whole / divisor;
    const u32 remainder = whole % divisor;
    const bool last_borrow = ((remainder + ((quotient & 1) != 0 ? divisor : 0u)) & mask) < divisor;
    assign(flags, kStatusFlags,
           sign_zero_parity(static_cast<T>(remainder)) | AF | when(last_borrow, CF) | when(last_borrow, OF));
    return Quotient<T>{static_cast<T>(quotient), static_cast<T>(remainder)};
}

// IDIV on the 80286: the magnitudes are divided (the shifted-out bit of the remainder ignored,
// save that a last step whose shift leaves exactly 2^n compares as fitting), the remainder takes
// the dividend's sign, and a remainder equal to the divisor's magnitude is put to 0. The final
// compare adds the divisor to the signed remainder, or subtracts it where their signs agree: CF
// and OF are its carry or borrow (so, for a quotient that fits, set exactly when the divisor is
// positive). SF, ZF and PF follow the remainder, AF is set; the flags are set whether or not the
// divide error follows. There is no check before the loop: the divide error is taken when the
// quotient the loop leaves in its n bits is out of range for its sign, -80h (-8000h) included as
// the 8086 does not, so a dividend too large by a multiple of 2^n that leaves exactly 80h there
// divides without the error.
template <Operand T>
constexpr std::optional<Quotient<T>> idiv286(Wide<T> dividend, T divisor, u16& flags) {
    constexpr u32 mask = (1u << kBits<T>)-1;
    constexpr u32 dividend_mask = sizeof(T) == 1 ? 0xFFFFu : 0xFFFFFFFFu;
    const u32 raw = (u32{dividend.high} << kBits<T>) | dividend.low;
    const bool dividend_negative = (raw >> (2 * kBits<T> - 1)) != 0;
    const bool divisor_negative = msb<T>(divisor);
    const u32 magnitude = (dividend_negative ? 0u - raw : raw) & dividend_mask;
    const u32 d = divisor_negative ? (0u - divisor) & mask : divisor;
    u32 remainder = (magnitude >> kBits<T>)&mask;
    u32 quotient = magnitude & mask;
    for (unsigned step = 1; step <= kBits<T>; ++step) {
        const bool carry = msb<T>(remainder);
        remainder = ((remainder << 1) | (msb<T>(quotient) ? 1u : 0u)) & mask;
        quotient = (quotient << 1) & mask;
        if (remainder >= d || (step == kBits<T> && carry && remainder == 0)) {
            remainder = (remainder - d) & mask;
            quotient |= 1;
        }
    }
    const auto apply_sign = [](bool negative, u32 value) { return (negative ? 0u - value : value) & mask; };
    const u32 signed_remainder = apply_sign(dividend_negative, remainder);
    const bool same_signs = msb<T>(signed_remainder) == divisor_negative;
    const u32 compared = same_signs ? signed_remainder - divisor : signed_remainder + divisor;
    const bool carry = (compared >> kBits<T>) != 0;  // a borrow wraps the u32 difference too
    const u32 final_remainder = remainder == d ? 0u : signed_remainder;
    assign(flags, kStatusFlags,
           sign_zero_parity(static_cast<T>(final_remainder)) | AF | when(carry, CF) | when(carry, OF));
    const bool negative_quotient = dividend_negative != divisor_negative;
    if (d == 0 || quotient > (negative_quotient ? kSign<T> : kSign<T> - 1)) return std::nullopt;
    return Quotient<T>{static_cast<T>(apply_sign(negative_quotient, quotient)), static_cast<T>(final_remainder)};
}

// --- Decimal adjustment ---------------------------------------------------------------------

constexpr bool low_nibble_carry(u8 al, u16 flags) { return (al & 0x0F) > 9 || (flags & AF) != 0; }

// DAA and DAS on AL. The 8086 decides the high-digit adjustment on the original AL against 99h,
// or against 9Fh when AF is set. OF (undefined) is set when the adjustment flips the sign bit
// (DAA: 0 to 1, DAS: 1 to 0).
constexpr bool high_digit_carry(u8 al, u16 flags) {
    return (flags & CF) != 0 || al > ((flags & AF) != 0 ? 0x9F : 0x99);
}

constexpr u8 daa(u8 al, u16& flags) {
    const bool carry = high_digit_carry(al, flags);
    const bool half = low_nibble_carry(al, flags);
    const u8 r = static_cast<u8>(al + (half ? 0x06 : 0) + (carry ? 0x60 : 0));
    assign(flags, kStatusFlags,
           sign_zero_parity(r) | when(carry, CF) | when(half, AF) | when(!msb<u8>(al) && msb<u8>(r), OF));
    return r;
}

constexpr u8 das(u8 al, u16& flags) {
    const bool carry = high_digit_carry(al, flags);
    const bool half = low_nibble_carry(al, flags);
    const u8 r = static_cast<u8>(al - (half ? 0x06 : 0) - (carry ? 0x60 : 0));
    assign(flags, kStatusFlags,
           sign_zero_parity(r) | when(carry, CF) | when(half, AF) | when(msb<u8>(al) && !msb<u8>(r), OF));
    return r;
}

// AAA and AAS on AX. The 8086 adjusts AL alone (AL +/- 6) and carries into AH; later CPUs
// adjust AX as a whole. SF, ZF, PF and OF (undefined) are those of the 8-bit AL +/- 6 step, or of
// AL itself when no adjustment is made.
constexpr u16 ascii_adjust(u16 ax, u16& flags, bool subtract) {
    const u8 al = static_cast<u8>(ax);
    const bool adjust = low_nibble_carry(al, flags);
    const u8 step = static_cast<u8>(adjust ? (subtract ? al - 6 : al + 6) : al);
    const bool overflow = adjust && (subtract ? msb<u8>(al) && !msb<u8>(step) : !msb<u8>(al) && msb<u8>(step));
    const u8 new_ah = static_cast<u8>((ax >> 8) + (adjust ? (subtract ? -1 : 1) : 0));
    assign(flags, kStatusFlags, sign_zero_parity(step) | when(adjust, CF) | when(adjust, AF) | when(overflow, OF));
    return static_cast<u16>(new_ah << 8 | (step & 0x0F));
}

constexpr u16 aaa(u16 ax, u16& flags) { return ascii_adjust(ax, flags, false); }
constexpr u16 aas(u16 ax, u16& flags) { return ascii_adjust(ax, flags, true); }

// The 80286's decimal adjustments, as Intel documents them: DAA and DAS decide the high digit on
// the original AL against 99h whatever AF says, and carry out of the low digit's step into CF;
// AAA and AAS step AX as a whole (AX +/- 106h), so a carry out of AL reaches AH. OF (undefined)
// follows the sign flip of the result, as on the 8086.
constexpr u8 daa286(u8 al, u16& flags) {
    const bool carry_in = (flags & CF) != 0;
    const bool half = low_nibble_carry(al, flags);
    const bool carry = carry_in || al > 0x99;
    const u8 r = static_cast<u8>(al + (half ? 0x06 : 0) + (carry ? 0x60 : 0));
    assign(flags, kStatusFlags,
           sign_zero_parity(r) | when(carry, CF) | when(half, AF) | when(!msb<u8>(al) && msb<u8>(r), OF));
    return r;
}

constexpr u8 das286(u8 al, u16& flags) {
    const bool carry_in = (flags & CF) != 0;
    const bool half = low_nibble_carry(al, flags);
    const bool carry = carry_in || al > 0x99 || (half && al < 6);
    const u8 r = static_cast<u8>(al - (half ? 0x06 : 0) - (carry_in || al > 0x99 ? 0x60 : 0));
    assign(flags, kStatusFlags,
           sign_zero_parity(r) | when(carry, CF) | when(half, AF) | when(msb<u8>(al) && !msb<u8>(r), OF));
    return r;
}

constexpr u16 ascii_adjust286(u16 ax, u16& flags, bool subtract) {
    const u8 al = static_cast<u8>(ax);
    const bool adjust = low_nibble_carry(al, flags);
    const u16 stepped = static_cast<u16>(adjust ? (subtract ? ax - 0x106 : ax + 0x106) : ax);
    const u8 step = static_cast<u8>(adjust ? (subtract ? al - 6 : al + 6) : al);
    const bool overflow = adjust && (subtract ? msb<u8>(al) && !msb<u8>(step) : !msb<u8>(al) && msb<u8>(step));
    assign(flags, kStatusFlags, sign_zero_parity(step) | when(adjust, CF) | when(adjust, AF) | when(overflow, OF));
    return static_cast<u16>((stepped & 0xFF00) | (stepped & 0x0F));
}

// AAM: AH = AL / base, AL = AL % base. A base of 0 is the divide error, taken after the chip's
// division microcode has compared 0 with the base: ZF and PF set, the other status flags clear.
constexpr std::optional<u16> aam(u16 ax, u8 base, u16& flags) {
    if (base == 0) {
        sub<u8>(0, 0, flags);
        return std::nullopt;
    }
    const u8 al = static_cast<u8>(ax);
    const u8 new_al = static_cast<u8>(al % base);
    assign(flags, kStatusFlags, sign_zero_parity(new_al));
    return static_cast<u16>((al / base) << 8 | new_al);
}

// The 80286's AAM divides 00h:AL by the base with DIV's microcode: a base of 0 is the divide
// error with the flags div286 gives it (those of AL shifted right once; CF, AF, OF clear).
constexpr std::optional<u16> aam286(u16 ax, u8 base, u16& flags) {
    if (base != 0) return aam(ax, base, flags);
    div286<u8>(Wide<u8>{0, static_cast<u8>(ax)}, 0, flags);
    return std::nullopt;
}

// AAD: AL = AL + AH * base, AH = 0. The chip does the final step as an 8-bit ADD and keeps its flags.
constexpr u16 aad(u16 ax, u8 base, u16& flags) {
    const u8 product = static_cast<u8>((ax >> 8) * base);
    return add<u8>(static_cast<u8>(ax), product, flags);
}

// The 80286's AAD: the same 8-bit ADD, but OF (undefined) is set as CF is.
constexpr u16 aad286(u16 ax, u8 base, u16& flags) {
    const u16 r = aad(ax, base, flags);
    assign(flags, OF, when((flags & CF) != 0, OF));
    return r;
}

}  // namespace pc::cpu::alu
