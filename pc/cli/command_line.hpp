// dosrun's command line read into Options: the one place that knows the option parser (CLI11),
// so that nothing else pays for compiling it.
#pragma once

#include <string>
#include <string_view>

#include "launch/options.hpp"

namespace pc::frontend {

// What the command line asks for.
struct CommandLine {
    enum class Kind {
        Run,  // `options` say what to run and how
        Help,  // --help: `text` is the whole help
        Version,  // --version: `text` is the line to print
        Mistake,  // `text` says what is wrong, in the parser's words (not yet made printable)
    };
    Kind kind = Kind::Run;
    Options options;
    std::string text;
    bool program_missing = false;  // Mistake: no program was named
};

// `argv[0]` is dosrun's own name, as main() has it. With a `version` text, --version is an
// option and says it.
CommandLine parse_command_line(int argc, const char* const* argv, std::string_view version = {});

// What --help says before and after the options (after them: the exit statuses, where the
// programs that come with dosrun are, the terminal and its keys).
std::string description();
std::string help_epilogue();

}  // namespace pc::frontend
