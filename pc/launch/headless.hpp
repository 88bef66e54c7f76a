// The headless front end: runs the program to its end with no screen of its own, passing what
// the program writes to the console through to dosrun's standard output as it comes.
#pragma once

#include "launch/options.hpp"

namespace pc::frontend {

// `keyboard_notice`: dosrun chose this front end because standard output is not a terminal
// while standard input is one; the first time the program asks for a key or the mouse and
// there is none, one line on standard error says that keys come only from --stdin or --script
// now and how to get the screen.
int run_headless(const Options& options, bool keyboard_notice = false);

}  // namespace pc::frontend
