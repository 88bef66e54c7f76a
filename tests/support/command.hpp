// Running dosrun (or any command) as a shell user would: arguments, a working directory,
// standard input from a file or nothing; its exit status and what it wrote.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace pc::test {

struct CommandResult {
    int status = -1;  // the exit status, or -1 when it did not exit
    std::string out;
    std::string err;
};

// Runs argv[0] with the arguments in `cwd` (the current directory when empty), standard input
// from `input` (/dev/null when empty).
CommandResult run_command(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
                          const std::filesystem::path& input = {});

// Starts argv[0] with the arguments and returns at once: its process, for the caller to wait for
// or signal. Standard output to the file `out` and standard error to `err` (the same file when
// they are one path), standard input from `input` (/dev/null when empty), in `cwd` (the current
// directory when empty).
pid_t start_command(const std::vector<std::string>& argv, const std::filesystem::path& out,
                    const std::filesystem::path& err, const std::filesystem::path& cwd = {},
                    const std::filesystem::path& input = {});

std::string slurp(const std::filesystem::path& p);

}  // namespace pc::test
