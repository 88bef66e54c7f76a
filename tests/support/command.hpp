// Running dosrun (or any command) as a shell user would: arguments, a working directory,
// standard input from a file or nothing; its exit status and what it wrote.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

std::string slurp(const std::filesystem::path& p);

}  // namespace pc::test
