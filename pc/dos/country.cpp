#include "dos/country.hpp"

#include <algorithm>
#include <array>

#include "dos/errors.hpp"
#include "rom/layout.hpp"

namespace pc::dos {

namespace {

constexpr std::uint16_t kUnitedStates = 1;
constexpr std::uint16_t kCodePage = 437;
constexpr std::uint16_t kCurrent = 0xFFFF;  // 65h's BX or DX: the one in use

// The buffer as DOS 3 and later fill it, 34 bytes: date format (0: month day year), currency
// symbol, thousands, decimal, date and time separators (each ASCIZ), currency format (0: the
// symbol first, no space), currency digits, time format (0: 12 hours), the case-map routine's
// far address (filled in when it is written), the list separator, ten reserved bytes.
constexpr std::array<std::uint8_t, 34> kInfo = {0, 0, '$', 0, 0, 0,   0, ',', 0, '.', 0, '-', 0, ':', 0, 0, 2,
                                                0, 0, 0,   0, 0, ',', 0, 0,   0, 0,   0, 0,   0, 0,   0, 0, 0};
constexpr std::size_t kCaseMap = 0x12;
// DOS 2's shorter form: date format, currency symbol, thousands and decimal separators (ASCIZ
// each), 24 reserved bytes.
constexpr std::array<std::uint8_t, 32> kInfo2 = {0, 0, '$', 0, ',', 0, '.', 0};

// 38h's information, its first `count` bytes, at segment:offset, the case map's far address in
// it: a routine in the ROM that takes AL from 80h up to upper case by the country's table.
void write_info(Kernel& kernel, std::uint16_t seg, std::uint16_t at, std::size_t count) {
    std::array<std::uint8_t, kInfo.size()> info = kInfo;
    const std::uint16_t map = rom::offset(rom::Entry::CaseMap);
    info[kCaseMap] = map & 0xFF, info[kCaseMap + 1] = map >> 8;
    info[kCaseMap + 2] = rom::kSegment & 0xFF, info[kCaseMap + 3] = rom::kSegment >> 8;
    for (std::size_t i = 0; i < std::min(count, info.size()); ++i)
        kernel.memory().write8(seg, static_cast<std::uint16_t>(at + i), info[i]);
}

// A character in upper case as the country has it: a-z, and from 80h up by the ROM's table.
std::uint8_t upper_case(Kernel& kernel, std::uint8_t ch) {
    if (ch >= 'a' && ch <= 'z') return static_cast<std::uint8_t>(ch - 'a' + 'A');
    if (ch < 0x80) return ch;
    const auto first = static_cast<std::uint16_t>(rom::offset(rom::Entry::UpperTable) + 2);
    return kernel.memory().read8(rom::kSegment, static_cast<std::uint16_t>(first + ch - 0x80));
}

}  // namespace

// AL = 0 (the current country), 1-FEh, or FFh with BX: the country asked for. DX = FFFFh sets
// the country instead of filling DS:DX.
void fn_country(Kernel& kernel, Call& c) {
    const std::uint16_t asked = c.caller.al() == 0xFF ? c.caller.bx() : c.caller.al();
    if (asked != 0 && asked != kUnitedStates) {
        kernel.set_error(c, doserr::kFileNotFound);  // DOS's error for a country it has no table of
        return;
    }
    c.result.ax() = c.result.bx() = kUnitedStates;
    if (c.caller.dx() == 0xFFFF && kernel.version_at_least(3)) return;  // set: it is the one there is
    const std::uint16_t seg = c.caller.ds(), at = c.caller.dx();
    if (!kernel.version_at_least(3)) {
        for (std::size_t i = 0; i < kInfo2.size(); ++i)
            kernel.memory().write8(seg, static_cast<std::uint16_t>(at + i), kInfo2[i]);
        return;
    }
    write_info(kernel, seg, at, kInfo.size());
}

// 65h. AL below 20h: the table AL names for country DX and code page BX (FFFFh: the one in use;
// another would need NLSFUNC, which is not there: error 1) into ES:DI, CX bytes at most and at
// least 5; CX back the bytes written, AX the code page. 01h: the information 38h gives, after
// the country and code page, as much as CX leaves room for; 02h, 04h (names' upper case: the
// same table), 05h, 06h and, from DOS 4, 07h: the table's far address after AL. From DOS 4, AL
// 20h-22h (A0h-A2h: for names) puts a character (DL), CX bytes at DS:DX or an ASCIIZ string
// at DS:DX in upper case, and 23h says whether DL is the word yes (AX = 1), no (0) or neither (2).
void fn_extended_country(Kernel& kernel, Call& c) {
    Memory& m = kernel.memory();
    const std::uint8_t what = c.caller.al();
    const bool dos4 = kernel.version_at_least(4);
    if (what >= 0x20) {
        const std::uint8_t form = what & 0x7F;
        if (!dos4 || form > 0x23 || (form == 0x23 && what != 0x23)) {
            kernel.set_error(c, doserr::kInvalidFunction);
            return;
        }
        const std::uint16_t seg = c.caller.ds(), at = c.caller.dx();
        if (form == 0x20) {
            c.result.set_dl(upper_case(kernel, c.caller.dl()));
        } else if (form == 0x21) {
            for (std::uint16_t i = 0; i < c.caller.cx(); ++i) {
                const auto p = static_cast<std::uint16_t>(at + i);
                m.write8(seg, p, upper_case(kernel, m.read8(seg, p)));
            }
        } else if (form == 0x22) {
            // At most a segment's worth: a string without its NUL does not go round for ever.
            for (std::uint32_t i = 0; i < 0x10000; ++i) {
                const auto p = static_cast<std::uint16_t>(at + i);
                const std::uint8_t ch = m.read8(seg, p);
                if (ch == 0) break;
                m.write8(seg, p, upper_case(kernel, ch));
            }
        } else {
            const char ch = static_cast<char>(c.caller.dl());
            c.result.ax() = ch == 'Y' || ch == 'y' ? 1 : ch == 'N' || ch == 'n' ? 0 : 2;
        }
        return;
    }
    const std::uint16_t country = c.caller.dx() == kCurrent ? kUnitedStates : c.caller.dx();
    const std::uint16_t page = c.caller.bx() == kCurrent ? kCodePage : c.caller.bx();
    const std::uint16_t size = c.caller.cx();
    rom::Entry table{};
    switch (what) {
        case 0x02:
        case 0x04: table = rom::Entry::UpperTable; break;
        case 0x05: table = rom::Entry::FileChars; break;
        case 0x06: table = rom::Entry::CollateTable; break;
        case 0x07: table = rom::Entry::DbcsTable; break;
        default: break;
    }
    if (size < 5 || country != kUnitedStates || page != kCodePage ||
        (what != 0x01 && (table == rom::Entry{} || (what == 0x07 && !dos4)))) {
        kernel.set_error(c, doserr::kInvalidFunction);
        return;
    }
    const std::uint16_t seg = c.caller.es(), at = c.caller.di();
    m.write8(seg, at, what);
    if (what == 0x01) {
        // The information's length, then the country, the code page and 38h's 34 bytes.
        constexpr std::uint16_t kLength = 4 + kInfo.size();
        const auto length = static_cast<std::uint16_t>(std::min<unsigned>(size - 3, kLength));
        m.write16(seg, static_cast<std::uint16_t>(at + 1), length);
        std::array<std::uint8_t, 4> head = {kUnitedStates & 0xFF, kUnitedStates >> 8, kCodePage & 0xFF, kCodePage >> 8};
        for (std::uint16_t i = 0; i < std::min<std::uint16_t>(length, 4); ++i)
            m.write8(seg, static_cast<std::uint16_t>(at + 3 + i), head[i]);
        if (length > 4) write_info(kernel, seg, static_cast<std::uint16_t>(at + 7), length - 4u);
        c.result.cx() = static_cast<std::uint16_t>(length + 3);
    } else {
        m.write16(seg, static_cast<std::uint16_t>(at + 1), rom::offset(table));
        m.write16(seg, static_cast<std::uint16_t>(at + 3), rom::kSegment);
        c.result.cx() = 5;
    }
    c.result.ax() = kCodePage;
}

}  // namespace pc::dos
