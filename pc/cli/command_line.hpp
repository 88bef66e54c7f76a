// dosrun's command line read into Options: the one place that knows the option parser (CLI11),
// so that nothing else pays for compiling it.
#pragma once

#include <string>

#include "launch/options.hpp"

namespace pc::frontend {

// What the command line asks for.
struct CommandLine {
    enum class Kind {
        Run,  // `options` say what to run and how
        Help,  // --help: `text` is the whole help
        Mistake,  // `text` says what is wrong, in the parser's words (not yet made printable)
    };
    Kind kind = Kind::Run;
    Options options;
    std::string text;
    bool program_missing = false;  // Mistake: no program was named
};

// `argv[0]` is dosrun's own name, as main() has it.
CommandLine parse_command_line(int argc, const char* const* argv);

// What --help says before and after the options.
std::string description();
std::string help_epilogue();

}  // namespace pc::frontend
