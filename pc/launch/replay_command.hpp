// The shell command that replays a recording of a run (the first lines of a --record file).
#pragma once

#include <string>

#include "launch/options.hpp"

namespace pc::frontend {

// The shell command that replays a recording of a run with these options: this dosrun by its
// full path, --headless --script with the recording, every option that shapes the run (the
// machine, the streams, the printer, the map, the budget), the program and its arguments, all as
// given, so that it runs as printed from the directory the session was recorded in.
std::string replay_command(const Options& options, const ClockStart& clock);

// The first lines of a recording made at the terminal: what it is, and `replay`, the command.
std::string recording_header(const std::string& program_name, const std::string& replay);

// A word for a POSIX shell: as it is when it is plain, else in single quotes.
std::string shell_word(const std::string& word);

}  // namespace pc::frontend
