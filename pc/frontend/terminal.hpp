// The interactive front end: the emulated PC's screen, keyboard, mouse and printer in a terminal.
#pragma once

#include "frontend/options.hpp"

namespace pc::frontend {

int run_interactive(const Options& options);

}  // namespace pc::frontend
