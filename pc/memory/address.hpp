// The address space's sizes and segment:offset arithmetic, for whoever works with addresses
// without touching memory itself.
#pragma once

#include <cstdint>

namespace pc {

inline constexpr std::uint32_t kAddressSpace = 1u << 20;
inline constexpr std::uint32_t kAddressMask = kAddressSpace - 1;
// The memory behind the address space: 1 MiB and the 64 KiB above it, which an 80286 in real mode
// reaches with address line 20 on (segment FFFFh up to 10FFEFh).
inline constexpr std::uint32_t kMemorySize = kAddressSpace + 0x10000;
// Address masks for the CPU: line 20 off wraps at 1 MiB as the 8086 does; on, it does not.
inline constexpr std::uint32_t kA20Off = kAddressMask;
inline constexpr std::uint32_t kA20On = (1u << 21) - 1;

// segment:offset to a linear address, wrapping at 1 MiB.
constexpr std::uint32_t linear(std::uint16_t segment, std::uint16_t offset) {
    return ((std::uint32_t{segment} << 4) + offset) & kAddressMask;
}

// Memory in pages of 4 KiB, as snapshots keep it (a page unchanged since the last one is shared).
inline constexpr unsigned kMemoryPageShift = 12;
inline constexpr unsigned kMemoryPages = kMemorySize >> kMemoryPageShift;

}  // namespace pc
