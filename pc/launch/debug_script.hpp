// A headless debugging session: the debugger's commands from a file, their output on standard
// output between what the program writes to the console, then the run goes on to its end.
#pragma once

#include "launch/options.hpp"
#include "launch/session.hpp"

namespace pc::frontend {

// Returns dosrun's exit status. Throws UsageError when the file cannot be read or a line does not
// parse (FILE:LINE: reason), before anything runs.
int run_debug_script(const Options& given);

}  // namespace pc::frontend
