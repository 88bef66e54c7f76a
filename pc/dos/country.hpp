// Function 38h: the country's conventions for dates, times, money and lists. This DOS has the
// one country MS-DOS has built in without COUNTRY.SYS: the United States (code 1).
#pragma once

#include "dos/call.hpp"
#include "dos/kernel.hpp"

namespace pc::dos {

void fn_country(Kernel& kernel, Call& c);

}  // namespace pc::dos
