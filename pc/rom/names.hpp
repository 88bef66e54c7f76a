// The names of the ROM's host calls and entry points as layout.hpp spells them ("Resume",
// "Int21", "CallInt29"), from a table the build makes out of layout.hpp itself, so a name is
// never listed twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "rom/layout.hpp"

namespace pc::rom {

// Nothing for a number that is no call or entry of the layout.
std::optional<std::string_view> call_name(std::uint16_t id);
std::optional<std::string_view> entry_name(std::uint16_t offset);

}  // namespace pc::rom
