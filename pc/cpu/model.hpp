// The chips the core can be: the 8086 and the 80286 in real mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pc::cpu {

enum class Model : std::uint8_t { I8086, I80286 };

// Whether this build's core can be an 80286 too. The web page's modules (DOSPC_ONLY_8086), whose
// PC is an 8086, leave the 80286's interpreters out.
#ifdef DOSPC_ONLY_8086
inline constexpr bool kHas80286 = false;
#else
inline constexpr bool kHas80286 = true;
#endif
// Whether this build's core has the interpreters that note reads, for a debugger's read watches.
// The web page's smaller module (DOSPC_NO_READ_WATCHES) leaves them out too; its debugger refuses
// read watches and says where they are.
#ifdef DOSPC_NO_READ_WATCHES
inline constexpr bool kNotesReads = false;
#else
inline constexpr bool kNotesReads = true;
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
