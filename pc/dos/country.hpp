// Functions 38h and 65h: the country's conventions for dates, times, money and lists, its tables
// (upper case, file name characters, collating order, double-byte ranges) and its capitals. This
// DOS has the one country MS-DOS has built in without COUNTRY.SYS: the United States (code 1),
// code page 437; its tables are in the ROM beside DOS's entry points (rom/layout.hpp).
#pragma once

#include "dos/call.hpp"
#include "dos/kernel.hpp"

namespace pc::dos {

void fn_country(Kernel& kernel, Call& c);
void fn_extended_country(Kernel& kernel, Call& c);

}  // namespace pc::dos
