// The interactive front end: the emulated PC's screen, keyboard, mouse and printer in a terminal.
//
// The virtual clock is paced to the wall clock and the terminal's input is delivered between the
// machine's slices, at instruction counts that --record writes down, so a recorded session
// replays exactly with --script FILE --headless.
//
// A run starts in line mode, as any command: the program's console output goes straight to the
// terminal. It changes to the full screen once the program asks for keys or the mouse, or makes an
// INT 10h call other than teletype output. At the end the last screen is left in the terminal's
// normal buffer in place of the line-mode output, unless that output already shows it, and the
// shell's prompt comes back below it.
#pragma once

#include "launch/options.hpp"

namespace pc::frontend {

// Runs the program as the options say and returns dosrun's exit status (as finish_session gives
// it). Throws UsageError when standard input is not a terminal or --record comes with --script.
int run_interactive(const Options& options);

}  // namespace pc::frontend
