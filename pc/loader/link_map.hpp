// Microsoft LINK's map file read as a program's labels: its public symbols, each at the
// SEGMENT:OFFSET LINK gives it, the segment in paragraphs from the start of the image it loads.
#pragma once

#include <optional>
#include <string_view>

#include "loader/symbol_map.hpp"

namespace pc {

// The public symbols of a LINK map (those of "Publics by Name" and "Publics by Value"; an "Abs"
// one is a constant, not a label); nothing when the text has no segment table (" Start  Stop
// Length Name"), as no LINK map lacks. Throws SymbolMapError for an address that is not LINK's
// SSSS:OOOO.
std::optional<SymbolMap> read_link_map(std::string_view text);

}  // namespace pc
