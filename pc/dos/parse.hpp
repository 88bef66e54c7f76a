// 29h: a file name from text into an FCB's drive, name and extension, as the shell parses a
// program's first two arguments into its PSP's FCBs.
#pragma once

#include <cstdint>

#include "dos/call.hpp"
#include "dos/drives.hpp"

namespace pc {
class Memory;
}

namespace pc::dos {

struct ParsedName {
    std::uint8_t result;  // 00h no wildcards, 01h wildcards, FFh a drive that is not there
    std::uint16_t end;  // where the text read ends
};

// The name at DS:SI into the FCB at ES:DI, AL's bits in `how`: 0 skip leading separators, 1-3
// keep the drive, name, extension already in the FCB when the text has none.
ParsedName parse_name(Memory& memory, const Drives& drives, std::uint8_t how, std::uint16_t ds, std::uint16_t si,
                      std::uint16_t es, std::uint16_t di);

// 29h itself: AL back as parse_name's result, SI past what was read.
void fn_parse_name(Memory& memory, const Drives& drives, Call& c);

}  // namespace pc::dos
