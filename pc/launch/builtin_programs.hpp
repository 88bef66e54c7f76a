// The programs that come with dosrun (GREET, STOPWARD, CRITDEMO, MOUSEPOS, each with its NASM
// map) and their scenarios, found beside the dosrun that runs: installed, in
// PREFIX/share/dosrun/{programs,scenarios} for PREFIX/bin/dosrun; in a build folder, in
// programs/ beside build/dosrun. Found from the executable's own path, so an installed tree
// can be moved anywhere and never reads the build or source folders.
#pragma once

#include <filesystem>
#include <optional>

namespace pc::frontend {

struct BuiltinPrograms {
    std::filesystem::path programs;  // the .EXE files and their maps
    std::optional<std::filesystem::path> scenarios;  // docs/scenarios as installed, when it is
};

// Where this dosrun's programs are; nothing when neither place exists.
std::optional<BuiltinPrograms> builtin_programs();

}  // namespace pc::frontend
