#include "rom/names.hpp"

namespace pc::rom {

namespace {

enum class Kind { Call, Entry };

struct Name {
    Kind kind;
    std::uint16_t number;
    std::string_view name;
};

constexpr Name kNames[] = {
#include "rom_names.inc"
};

std::optional<std::string_view> find(Kind kind, std::uint16_t number) {
    for (const Name& n : kNames)
        if (n.kind == kind && n.number == number) return n.name;
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> call_name(std::uint16_t id) { return find(Kind::Call, id); }

std::optional<std::string_view> entry_name(std::uint16_t offset) { return find(Kind::Entry, offset); }

}  // namespace pc::rom
