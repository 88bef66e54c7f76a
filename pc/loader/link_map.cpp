#include "loader/link_map.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "loader/map_text.hpp"
#include "output/printable.hpp"

namespace pc {

namespace {

bool starts_with_words(const std::vector<std::string>& w, std::initializer_list<std::string_view> first) {
    if (w.size() < first.size()) return false;
    std::size_t i = 0;
    for (const std::string_view word : first)
        if (w[i++] != word) return false;
    return true;
}

// "SSSS:OOOO" as LINK writes an address (hexadecimal, no H); nothing when the word is no address.
std::optional<ImageAddress> address(const std::string& word) {
    const std::size_t colon = word.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string_view segment = std::string_view(word).substr(0, colon);
    const std::string_view offset = std::string_view(word).substr(colon + 1);
    if (!map_text::is_hex(segment) || !map_text::is_hex(offset)) return std::nullopt;
    if (segment.size() > 4 || offset.size() > 4)
        throw SymbolMapError(fmt::format("address {} in the LINK map is not SSSS:OOOO", printable(word)));
    return ImageAddress{static_cast<std::uint16_t>(map_text::hex(segment)),
                        static_cast<std::uint16_t>(map_text::hex(offset))};
}

}  // namespace

std::optional<SymbolMap> read_link_map(std::string_view text) {
    // The segment table comes first ("Start Stop Length Name Class"), then the groups ("Origin
    // Group"), then the publics twice ("Address Publics by Name", "... by Value"): rows of
    // "SSSS:OOOO [Abs] NAME". Line numbers and the entry point follow.
    bool link = false;
    bool in_publics = false;
    SymbolMap::Contents map;
    map_text::for_each_line(text, [&](std::string_view line) {
        const auto w = map_text::words(line);
        if (starts_with_words(w, {"Start", "Stop", "Length", "Name"})) {
            link = true;
            in_publics = false;
            return;
        }
        if (starts_with_words(w, {"Address", "Publics", "by"})) {
            in_publics = link;
            return;
        }
        if (starts_with_words(w, {"Origin", "Group"}) || starts_with_words(w, {"Program", "entry", "point"}) ||
            starts_with_words(w, {"Line", "numbers", "for"})) {
            in_publics = false;
            return;
        }
        if (!in_publics || w.size() < 2 || w.size() > 3) return;
        const auto at = address(w[0]);
        if (!at) return;
        if (w.size() == 2) {
            map.labels[w[1]] = *at;
        } else if (w[1] == "Abs") {
            map.constants[w[2]] = std::uint32_t{at->paragraph} * 16 + at->offset;
        }  // other marks (LINK's "Imp": a name of a dynamic-link library) are nothing in the image
    });
    if (!link) return std::nullopt;
    return SymbolMap(std::move(map));
}

}  // namespace pc
