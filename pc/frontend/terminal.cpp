#include "frontend/terminal.hpp"

#include "frontend/headless.hpp"

namespace pc::frontend {

int run_interactive(const Options& options) { return run_headless(options); }

}  // namespace pc::frontend
