// The files dosrun reads whole before a run (the program, --stdin, --script, --symbols, --listing), each
// with a limit for its kind. A directory, a file larger than its limit, or a device or FIFO that
// goes on past the limit or sends nothing for a while is refused, having read no more than the
// limit, with `cannot read NAME: reason` (LoadFailure: status 3). /dev/null and a pipe that ends
// are read as any file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc::frontend {

struct InputKind {
    std::size_t limit;  // bytes
    std::string_view what;  // for the message: "a DOS program"
};

inline constexpr InputKind kProgramInput{1u << 20, "a DOS program on this PC"};  // its whole address space
inline constexpr InputKind kStdinInput{16u << 20, "--stdin"};
inline constexpr InputKind kScriptInput{8u << 20, "a scenario"};
inline constexpr InputKind kMapInput{4u << 20, "a symbol map"};
inline constexpr InputKind kListingInput{16u << 20, "a NASM listing"};
inline constexpr InputKind kDebugScriptInput{8u << 20, "a debugger script"};
inline constexpr InputKind kStateInput{64u << 20, "a saved state"};

// How long a device or a FIFO may send nothing before it is given up.
inline constexpr std::chrono::seconds kInputSilence{5};

// The program named on the command line as a DOS user means it: the path as given when it is a
// file (not a directory); otherwise the one file of its directory whose name matches it whatever
// the case, or, for a name without an extension, NAME.COM, NAME.EXE or else NAME.BAT, as the DOS
// shell looks (greet finds GREET.EXE); then, for a bare name, what `along_path` finds for it
// (DOS's PATH), then the same in the directory `builtin` gives (dosrun's own programs), each
// asked only then. The path as given when none or several match, for the reading to refuse.
std::string find_program(const std::string& path,
                         const std::function<std::optional<std::filesystem::path>(const std::string&)>& along_path,
                         const std::function<std::optional<std::filesystem::path>()>& builtin);

// Throws LoadFailure.
std::vector<std::uint8_t> read_input(const std::string& path, const InputKind& kind);
std::string read_input_text(const std::string& path, const InputKind& kind);

}  // namespace pc::frontend
