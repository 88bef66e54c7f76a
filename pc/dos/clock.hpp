// DOS's clock: the date DOS keeps as a day count, moved on when the BIOS says midnight passed,
// and the time of day from the BIOS tick count (18.2 ticks a second of virtual time); 2Ah-2Dh,
// and the stamps DOS gives the files it writes.
#pragma once

#include <cstdint>

#include "dos/call.hpp"
#include "dos/config.hpp"
#include "dos/kernel.hpp"
#include "dos/volume.hpp"

namespace pc::dos {

class Clock {
public:
    Clock(Kernel& kernel, const ClockStart& start) : kernel_(kernel), days_(days_of(start)) {}

    // The clock's start as DOS keeps it: days since 1 January 1980, BIOS ticks since midnight.
    static std::int32_t days_of(const ClockStart& start);
    static std::uint32_t ticks_of(const ClockStart& start);
    static bool valid(const ClockStart& start);

    void fn_get_date(Call& c);  // 2Ah
    void fn_set_date(Call& c);  // 2Bh
    void fn_get_time(Call& c);  // 2Ch
    void fn_set_time(Call& c);  // 2Dh
    // Now, as a directory entry's date and time.
    DosStamp now();

    template <class A>
    void fields(A& a) {
        a(days_);
    }

private:
    void advance_date();

    Kernel& kernel_;
    std::int32_t days_;  // the date, as days since 1 January 1980
};

}  // namespace pc::dos
