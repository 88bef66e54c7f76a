// The ROM image, assembled from rom.asm at build time: 64 KiB for segment F000h.
#pragma once

#include <cstdint>
#include <span>

#include "rom/layout.hpp"

namespace pc::rom {

std::span<const std::uint8_t> rom_image();

}  // namespace pc::rom
