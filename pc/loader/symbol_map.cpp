#include "loader/symbol_map.hpp"

#include <fmt/format.h>

#include "loader/link_map.hpp"
#include "loader/nasm_map.hpp"
#include "output/printable.hpp"

namespace pc {

SymbolMap SymbolMap::parse(std::string_view text) {
    if (auto nasm = read_nasm_map(text)) return std::move(*nasm);
    if (auto link = read_link_map(text)) return std::move(*link);
    throw SymbolMapError(
        "neither a NASM map with symbols (no \"-- Symbols\" part) nor a LINK map (no \"Start Stop Length Name\" "
        "table)");
}

std::optional<SectionPlace> SymbolMap::place(std::string_view label) const {
    const auto it = places_.find(label);
    if (it == places_.end()) return std::nullopt;
    return it->second;
}

std::optional<ImageAddress> SymbolMap::find(std::string_view label) const {
    const auto it = labels_.find(label);
    if (it == labels_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint32_t> SymbolMap::constant(std::string_view name) const {
    const auto it = constants_.find(name);
    if (it == constants_.end()) return std::nullopt;
    return it->second;
}

std::string SymbolMap::describe(ImageAddress a) const {
    const std::string* best = nullptr;
    std::uint16_t best_offset = 0;
    for (const auto& [name, where] : labels_) {
        if (where.paragraph != a.paragraph || where.offset > a.offset) continue;
        if (!describes(name)) continue;
        if (!best || where.offset > best_offset) {
            best = &name;
            best_offset = where.offset;
        }
    }
    if (!best) return {};
    return a.offset == best_offset ? printable(*best) : fmt::format("{}+{}", printable(*best), a.offset - best_offset);
}

}  // namespace pc
