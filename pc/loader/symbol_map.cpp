#include "loader/symbol_map.hpp"

#include "output/printable.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

namespace pc {

namespace {

// The words of a line, split at blanks as a stream's >> would (no stream: the web page's module
// would carry the locale machinery for it).
std::vector<std::string> words(std::string_view line) {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    std::vector<std::string> out;
    for (std::size_t at = line.find_first_not_of(kBlanks); at != std::string_view::npos;) {
        const std::size_t end = line.find_first_of(kBlanks, at);
        out.emplace_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        at = end == std::string_view::npos ? end : line.find_first_not_of(kBlanks, end);
    }
    return out;
}

bool is_hex(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

// NASM writes values of up to 64 bits: a longer number means the text is no NASM map.
std::uint64_t hex(const std::string& s) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
    if (ec != std::errc() || end != s.data() + s.size())
        throw SymbolMapError("number " + s + " in the map is larger than 64 bits");
    return value;
}

}  // namespace

SymbolMap SymbolMap::parse(std::string_view text) {
    // "---- Section NAME ----" opens the symbol list of a section; "---- No Section ----" the
    // constants. Rows are "Real Virtual Name" (sections) or "Value Name" (constants).
    bool in_symbols = false;
    std::string section;
    bool constants = false;
    struct Pending {
        std::string section;
        std::string name;
        std::uint64_t offset;
    };
    std::vector<Pending> pending;
    SymbolMap map;
    // The section summary's rows: "Vstart Start Stop Length Class Name".
    bool in_summary = false;
    std::map<std::string, std::uint64_t, std::less<>> vstarts;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string line(text.substr(at, end - at));
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("Source file:") && !in_symbols) {
            const auto w = line.find_first_not_of(" \t", 12);
            if (w != std::string::npos) map.source_file_ = line.substr(w);
            continue;
        }
        if (line.starts_with("-- Sections (summary)")) {
            in_summary = true;
            continue;
        }
        if (line.starts_with("--")) in_summary = false;
        if (in_summary) {
            const auto w = words(line);
            if (w.size() == 6 && is_hex(w[0]) && is_hex(w[1]) && (w[4] == "progbits" || w[4] == "nobits"))
                vstarts[w[5]] = hex(w[0]);
            continue;
        }
        if (line.starts_with("-- Symbols")) {
            in_symbols = true;
            continue;
        }
        if (!in_symbols) continue;
        if (line.starts_with("---- No Section")) {
            constants = true;
            section.clear();
            continue;
        }
        if (line.starts_with("---- Section ")) {
            const auto w = words(line);
            if (w.size() < 3) throw SymbolMapError("malformed section line in the map: " + printable(line));
            section = w[2];
            constants = false;
            continue;
        }
        const auto w = words(line);
        if (constants && w.size() == 2 && is_hex(w[0])) {
            // Constants are 32-bit; a wider one (such as -1, written as 64 bits) is left out
            // rather than cut short.
            const std::uint64_t value = hex(w[0]);
            if (value <= std::numeric_limits<std::uint32_t>::max())
                map.constants_[w[1]] = static_cast<std::uint32_t>(value);
        } else if (!section.empty() && w.size() == 3 && is_hex(w[0]) && is_hex(w[1])) {
            pending.push_back({section, w[2], hex(w[1])});
        }
    }
    if (!in_symbols) throw SymbolMapError("not a NASM map with symbols (no \"-- Symbols\" part)");
    for (const auto& p : pending) {
        const auto para = map.constants_.find("__para_" + p.section);
        if (para == map.constants_.end()) continue;  // the header and other non-segments
        if (para->second > 0xFFFF)
            throw SymbolMapError(fmt::format("section {} lies beyond the 1 MiB of the PC", printable(p.section)));
        if (p.offset > 0xFFFF) throw SymbolMapError(fmt::format("label {} lies beyond 64 KiB", printable(p.name)));
        map.labels_[p.name] =
            ImageAddress{static_cast<std::uint16_t>(para->second), static_cast<std::uint16_t>(p.offset)};
        if (const auto vstart = vstarts.find(p.section); vstart != vstarts.end() && vstart->second <= p.offset)
            map.places_[p.name] = SectionPlace{p.section, static_cast<std::uint32_t>(p.offset - vstart->second)};
    }
    return map;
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
        if (name.starts_with("..@") || name.starts_with("__")) continue;  // macro-local labels
        if (!best || where.offset > best_offset) {
            best = &name;
            best_offset = where.offset;
        }
    }
    if (!best) return {};
    return a.offset == best_offset ? printable(*best) : fmt::format("{}+{}", printable(*best), a.offset - best_offset);
}

}  // namespace pc
