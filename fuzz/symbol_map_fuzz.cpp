// Fuzzes reading a NASM map: any text gives a map or a SymbolMapError, and every label of a map
// is found again under its name and described as itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "loader/symbol_map.hpp"

namespace {

using pc::fuzz::check;

void parse_one(std::string_view text) {
    pc::SymbolMap map;
    try {
        map = pc::SymbolMap::parse(text);
    } catch (const pc::SymbolMapError&) {
        return;
    }
    for (const auto& [name, where] : map.labels()) {
        const auto found = map.find(name);
        check(found && found->paragraph == where.paragraph && found->offset == where.offset,
              "a label of the map is not found under its name: " + name);
        const std::string described = map.describe(where);
        check(!described.empty() || name.starts_with("..@") || name.starts_with("__"),
              "a label's own address is described as nothing: " + name);
        (void)map.describe({where.paragraph, static_cast<std::uint16_t>(where.offset + 1)});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pc::fuzz::guarded([&] { parse_one({reinterpret_cast<const char*>(data), size}); });
}
