// What the readers of map files share: a text's lines, a line's words, hexadecimal numbers.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "loader/symbol_map.hpp"

namespace pc::map_text {

// Calls `each` with every line of the text, without its line break (LF, or CR LF).
template <typename Each>
void for_each_line(std::string_view text, Each each) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t found = text.find('\n', at);
        const std::size_t end = found == std::string_view::npos ? text.size() : found;
        std::string_view line = text.substr(at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        each(line);
        at = end + 1;
    }
}

// The words of a line, split at blanks as a stream's >> would (no stream: the web page's module
// would carry the locale machinery for it).
inline std::vector<std::string> words(std::string_view line) {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    std::vector<std::string> out;
    for (std::size_t at = line.find_first_not_of(kBlanks); at != std::string_view::npos;) {
        const std::size_t end = line.find_first_of(kBlanks, at);
        out.emplace_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        at = end == std::string_view::npos ? end : line.find_first_not_of(kBlanks, end);
    }
    return out;
}

inline bool is_hex(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789ABCDEFabcdef") == std::string_view::npos;
}

// A hexadecimal number of up to 64 bits; a longer one is no map's.
inline std::uint64_t hex(std::string_view s) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
    if (ec != std::errc() || end != s.data() + s.size())
        throw SymbolMapError("number " + std::string(s) + " in the map is larger than 64 bits");
    return value;
}

}  // namespace pc::map_text
