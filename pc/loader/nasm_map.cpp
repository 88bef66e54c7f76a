#include "loader/nasm_map.hpp"

#include <fmt/format.h>

#include <limits>
#include <string>
#include <vector>

#include "loader/map_text.hpp"
#include "output/printable.hpp"

namespace pc {

std::optional<SymbolMap> read_nasm_map(std::string_view text) {
    using map_text::hex;
    using map_text::is_hex;
    using map_text::words;
    // "---- Section NAME ----" opens the symbol list of a section; "---- No Section ----" the
    // constants. Rows are "Real Virtual Name" (sections) or "Value Name" (constants). A label's
    // segment is the paragraph in the constant __para_SECTION the layout macros define.
    bool in_symbols = false;
    std::string section;
    bool in_constants = false;
    struct Pending {
        std::string section;
        std::string name;
        std::uint64_t offset;
    };
    std::vector<Pending> pending;
    SymbolMap::Contents map;
    map.layout_names = true;
    // The section summary's rows: "Vstart Start Stop Length Class Name".
    bool in_summary = false;
    std::map<std::string, std::uint64_t, std::less<>> vstarts;
    map_text::for_each_line(text, [&](std::string_view line) {
        if (line.starts_with("Source file:") && !in_symbols) {
            const auto w = line.find_first_not_of(" \t", 12);
            if (w != std::string_view::npos) map.source_file = std::string(line.substr(w));
            return;
        }
        if (line.starts_with("-- Sections (summary)")) {
            in_summary = true;
            return;
        }
        if (line.starts_with("--")) in_summary = false;
        if (in_summary) {
            const auto w = words(line);
            if (w.size() == 6 && is_hex(w[0]) && is_hex(w[1]) && (w[4] == "progbits" || w[4] == "nobits"))
                vstarts[w[5]] = hex(w[0]);
            return;
        }
        if (line.starts_with("-- Symbols")) {
            in_symbols = true;
            return;
        }
        if (!in_symbols) return;
        if (line.starts_with("---- No Section")) {
            in_constants = true;
            section.clear();
            return;
        }
        if (line.starts_with("---- Section ")) {
            const auto w = words(line);
            if (w.size() < 3) throw SymbolMapError("malformed section line in the map: " + printable(line));
            section = w[2];
            in_constants = false;
            return;
        }
        const auto w = words(line);
        if (in_constants && w.size() == 2 && is_hex(w[0])) {
            // Constants are 32-bit; a wider one (such as -1, written as 64 bits) is left out
            // rather than cut short.
            const std::uint64_t value = hex(w[0]);
            if (value <= std::numeric_limits<std::uint32_t>::max())
                map.constants[w[1]] = static_cast<std::uint32_t>(value);
        } else if (!section.empty() && w.size() == 3 && is_hex(w[0]) && is_hex(w[1])) {
            pending.push_back({section, w[2], hex(w[1])});
        }
    });
    if (!in_symbols) return std::nullopt;
    for (const auto& p : pending) {
        const auto para = map.constants.find("__para_" + p.section);
        if (para == map.constants.end()) continue;  // the header and other non-segments
        if (para->second > 0xFFFF)
            throw SymbolMapError(fmt::format("section {} lies beyond the 1 MiB of the PC", printable(p.section)));
        if (p.offset > 0xFFFF) throw SymbolMapError(fmt::format("label {} lies beyond 64 KiB", printable(p.name)));
        map.labels[p.name] =
            ImageAddress{static_cast<std::uint16_t>(para->second), static_cast<std::uint16_t>(p.offset)};
        if (const auto vstart = vstarts.find(p.section); vstart != vstarts.end() && vstart->second <= p.offset)
            map.places[p.name] = SectionPlace{p.section, static_cast<std::uint32_t>(p.offset - vstart->second)};
    }
    return SymbolMap(std::move(map));
}

}  // namespace pc
