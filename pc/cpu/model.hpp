// The chips the core can be: the 8086 and the 80286 in real mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pc::cpu {

enum class Model : std::uint8_t { I8086, I80286 };

// Whether this build's core can be an 80286 too. The web page's build (DOSPC_ONLY_8086), which
// offers only the 8086, leaves the 80286's interpreter out: a module half the size to download.
#ifdef DOSPC_ONLY_8086
inline constexpr bool kHas80286 = false;
#else
inline constexpr bool kHas80286 = true;
#endif

// As the chip's maker names it ("8086", "80286").
constexpr std::string_view chip_name(Model model) { return model == Model::I80286 ? "80286" : "8086"; }

// As the command line names it ("8086", "286").
constexpr std::string_view model_option(Model model) { return model == Model::I80286 ? "286" : "8086"; }

constexpr std::optional<Model> model_from_option(std::string_view name) {
    if (name == "8086") return Model::I8086;
    if (name == "286" || name == "80286") return Model::I80286;
    return std::nullopt;
}

}  // namespace pc::cpu
