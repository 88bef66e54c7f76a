// The host's files and directories in DOS's terms, for starting a run: a host file's full DOS
// path on the drives, the host's current directory as DOS's current drive and directory, and a
// program named without a directory found along DOS's PATH, as DOS's shell finds it. Names go
// through the drives' own rules (8.3, aliases, what a drive does not show).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dos/drives.hpp"
#include "dos/volume.hpp"

namespace pc::frontend {

struct Options;

// The full DOS path of a host file ("C:\\SUB\\PROG.EXE") when it lies on one of the drives,
// else its file name.
std::string dos_name_of(const std::vector<DriveMount>& mounts, const Drives& drives, const std::filesystem::path& host);

// Where the host's current directory is on the drives, as a DOS directory ("D:\\WORK", "C:\\"):
// on the nearest drive that has it (the one whose directory holds it most closely). Empty when
// it is on none.
std::string start_directory(const std::vector<DriveMount>& mounts, const Drives& drives);

// The host path of the program `name` (no directory in it) as DOS's shell finds it along PATH
// (the environment's, as --env gives it; C:\ by default): in each of its directories in turn,
// NAME.COM, NAME.EXE, then NAME.BAT, or NAME itself when it has an extension. Nothing when it
// is in none of them. Throws UsageError for drives the options cannot give.
std::optional<std::filesystem::path> find_along_path(const std::string& name, const Options& options);

}  // namespace pc::frontend
