// The whole machine at an instruction boundary where no service is live: memory by pages (a
// page equal to the one of an earlier snapshot is shared with it), every room's fields, and the
// event source's (a saved-state file keeps the first two only: another run brings its own source).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "memory/address.hpp"

namespace pc {

struct MachineSnapshot {
    std::uint64_t instructions = 0;
    std::array<std::shared_ptr<const std::vector<std::uint8_t>>, kMemoryPages> pages;
    std::vector<std::uint8_t> rooms;
    std::vector<std::uint8_t> source;  // empty: the source is left as it is on restore
};

}  // namespace pc
