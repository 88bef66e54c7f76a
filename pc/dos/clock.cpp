#include "dos/clock.hpp"

#include <algorithm>

#include "bios/bda.hpp"

namespace pc::dos {

namespace {

constexpr std::int32_t kDosEpoch = 3652;  // 1 January 1980, in days since 1 January 1970

// Days since 1 January 1970 of a date of the proleptic Gregorian calendar, and back.
std::int32_t days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil {
    int year, month, day;
};
Civil civil_from_days(std::int32_t z) {
    z += 719468;
    const int era = (z >= 0 ? z : z - 146096) / 146097;
    const int doe = z - era * 146097;
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    const int d = doy - (153 * mp + 2) / 5 + 1;
    const int m = mp + (mp < 10 ? 3 : -9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

bool valid_date(int y, int m, int d) {
    if (y < 1980 || y > 2099 || m < 1 || m > 12 || d < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

std::uint32_t bios_ticks(const Memory& m) {
    return (std::uint32_t{m.read16(bda::kSegment, bda::kTicks + 2)} << 16) | m.read16(bda::kSegment, bda::kTicks);
}

}  // namespace

std::int32_t Clock::days_of(const ClockStart& start) {
    return days_from_civil(start.year, start.month, start.day) - kDosEpoch;
}

std::uint32_t Clock::ticks_of(const ClockStart& start) {
    const std::uint64_t seconds =
        std::uint64_t(start.hour) * 3600 + std::uint64_t(start.minute) * 60 + std::uint64_t(start.second);
    // The first tick at or after the moment, so that the time read back is the one given.
    return static_cast<std::uint32_t>((seconds * 182065 + 9999) / 10000);
}

bool Clock::valid(const ClockStart& s) {
    return valid_date(s.year, s.month, s.day) && s.hour >= 0 && s.hour < 24 && s.minute >= 0 && s.minute < 60 &&
           s.second >= 0 && s.second < 60;
}

// The BIOS's midnight flag, as DOS's clock driver reads it: one day more.
void Clock::advance_date() {
    if (kernel_.memory().read8(bda::at(bda::kMidnight)) == 0) return;
    kernel_.memory().write8(bda::at(bda::kMidnight), 0);
    ++days_;
}

void Clock::fn_get_date(Call& c) {
    advance_date();
    const Civil d = civil_from_days(days_ + kDosEpoch);
    c.result.cx() = static_cast<std::uint16_t>(d.year);
    c.result.set_dh(static_cast<std::uint8_t>(d.month));
    c.result.set_dl(static_cast<std::uint8_t>(d.day));
    c.result.set_al(static_cast<std::uint8_t>((days_ + 2) % 7));  // 1 January 1980 was a Tuesday
}

void Clock::fn_set_date(Call& c) {
    const int y = c.caller.cx(), m = c.caller.dh(), d = c.caller.dl();
    if (!valid_date(y, m, d)) {
        c.result.set_al(0xFF);
        return;
    }
    advance_date();
    days_ = days_from_civil(y, m, d) - kDosEpoch;
    c.result.set_al(0);
}

void Clock::fn_get_time(Call& c) {
    kernel_.host().report_clock_read();
    advance_date();
    const std::uint64_t hundredths = std::uint64_t{bios_ticks(kernel_.memory())} * 1000000 / 182065;
    c.result.set_ch(static_cast<std::uint8_t>(hundredths / 360000 % 24));
    c.result.set_cl(static_cast<std::uint8_t>(hundredths / 6000 % 60));
    c.result.set_dh(static_cast<std::uint8_t>(hundredths / 100 % 60));
    c.result.set_dl(static_cast<std::uint8_t>(hundredths % 100));
}

void Clock::fn_set_time(Call& c) {
    const std::uint32_t h = c.caller.ch(), m = c.caller.cl(), s = c.caller.dh(), hs = c.caller.dl();
    if (h > 23 || m > 59 || s > 59 || hs > 99) {
        c.result.set_al(0xFF);
        return;
    }
    advance_date();
    const std::uint64_t hundredths = h * 360000ull + m * 6000ull + s * 100ull + hs;
    const auto ticks = static_cast<std::uint32_t>((hundredths * 182065 + 999999) / 1000000);  // as ticks_of
    kernel_.memory().write16(bda::kSegment, bda::kTicks, static_cast<std::uint16_t>(ticks));
    kernel_.memory().write16(bda::kSegment, bda::kTicks + 2, static_cast<std::uint16_t>(ticks >> 16));
    c.result.set_al(0);
}

DosStamp Clock::now() {
    advance_date();
    const Civil d = civil_from_days(days_ + kDosEpoch);
    const std::uint64_t seconds = std::uint64_t{bios_ticks(kernel_.memory())} * 10000 / 182065;
    const auto year = static_cast<unsigned>(std::clamp(d.year - 1980, 0, 127));
    return {
        static_cast<std::uint16_t>((year << 9) | (unsigned(d.month) << 5) | unsigned(d.day)),
        static_cast<std::uint16_t>(((seconds / 3600 % 24) << 11) | ((seconds / 60 % 60) << 5) | (seconds % 60 / 2))};
}

}  // namespace pc::dos
