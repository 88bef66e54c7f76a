// The headless front end: runs the program to its end with no screen of its own, passing what
// the program writes to the console through to dosrun's standard output as it comes.
#pragma once

#include "frontend/options.hpp"

namespace pc::frontend {

int run_headless(const Options& options);

}  // namespace pc::frontend
