#include "dos/country.hpp"

#include <array>

#include "dos/errors.hpp"

namespace pc::dos {

namespace {

constexpr std::uint16_t kUnitedStates = 1;

// The buffer as DOS 3 and later fill it, 34 bytes: date format (0: month day year), currency
// symbol, thousands, decimal, date and time separators (each ASCIZ), currency format (0: the
// symbol first, no space), currency digits, time format (0: 12 hours), the case-map routine's
// far address (filled in by the caller), the list separator, ten reserved bytes.
constexpr std::array<std::uint8_t, 34> kInfo = {0, 0, '$', 0, 0, 0,   0, ',', 0, '.', 0, '-', 0, ':', 0, 0, 2,
                                                0, 0, 0,   0, 0, ',', 0, 0,   0, 0,   0, 0,   0, 0,   0, 0, 0};
constexpr std::size_t kCaseMap = 0x12;
// DOS 2's shorter form: date format, currency symbol, thousands and decimal separators (ASCIZ
// each), 24 reserved bytes.
constexpr std::array<std::uint8_t, 32> kInfo2 = {0, 0, '$', 0, ',', 0, '.', 0};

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
    for (std::size_t i = 0; i < kInfo.size(); ++i)
        kernel.memory().write8(seg, static_cast<std::uint16_t>(at + i), kInfo[i]);
    // The case map: a far call with AL a character from 80h up, AL back in upper case. This
    // country's letters are all below 80h: a RETF that leaves AL as it is.
    kernel.memory().write16(seg, static_cast<std::uint16_t>(at + kCaseMap), dosmem::kRetf);
    kernel.memory().write16(seg, static_cast<std::uint16_t>(at + kCaseMap + 2), dosmem::kSegment);
}

}  // namespace pc::dos
