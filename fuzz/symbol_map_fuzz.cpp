// Fuzzes reading a map (NASM's or LINK's): any text gives a map or a SymbolMapError, every label
// of a map is found again under its name and described as itself, and the text read with its
// CR LF line breaks as LF gives the same map (DOS's tools write CR LF, NASM on Linux LF).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "loader/symbol_map.hpp"

namespace {

using pc::fuzz::check;

std::optional<pc::SymbolMap> parse(std::string_view text) {
    try {
        return pc::SymbolMap::parse(text);
    } catch (const pc::SymbolMapError&) {
        return std::nullopt;
    }
}

std::string without_cr_before_lf(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') out += text[i];
    return out;
}

void parse_one(std::string_view text) {
    const auto parsed = parse(text);
    const auto with_lf = parse(without_cr_before_lf(text));
    check(parsed.has_value() == with_lf.has_value(), "the map reads differently with LF line breaks");
    if (!parsed) return;
    const pc::SymbolMap& map = *parsed;
    check(map.labels() == with_lf->labels(), "the map's labels differ with LF line breaks");
    for (const auto& [name, where] : map.labels()) {
        const auto found = map.find(name);
        check(found && found->paragraph == where.paragraph && found->offset == where.offset,
              "a label of the map is not found under its name: " + name);
        const std::string described = map.describe(where);
        check(!described.empty() || !map.describes(name), "a label's own address is described as nothing: " + name);
        (void)map.describe({where.paragraph, static_cast<std::uint16_t>(where.offset + 1)});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pc::fuzz::guarded([&] { parse_one({reinterpret_cast<const char*>(data), size}); });
}
