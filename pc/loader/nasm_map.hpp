// NASM's map file ("map all" form) read as a program's labels.
#pragma once

#include <optional>
#include <string_view>

#include "loader/symbol_map.hpp"

namespace pc {

// The labels and constants of a NASM map; nothing when the text has no "-- Symbols" part, as
// no NASM map with symbols lacks. Throws SymbolMapError for a NASM map that cannot be right.
std::optional<SymbolMap> read_nasm_map(std::string_view text);

}  // namespace pc
