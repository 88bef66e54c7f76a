// One run of dosrun, whichever front end shows it: the machine set up from the options with the
// program loaded and its scenario attached, and what is written out when the run is over.
#pragma once

#include <memory>
#include <string>

#include "frontend/options.hpp"
#include "machine/machine.hpp"
#include "script/runner.hpp"

namespace pc::frontend {

struct Session {
    std::unique_ptr<Machine> machine;
    std::unique_ptr<script::Runner> runner;
    std::string program_name;
};

// Builds the machine, loads the program and its map, parses the scenario. Throws UsageError or
// LoadFailure with a message that names the file and what is wrong.
Session open_session(const Options& options);

// Writes the files the options ask for (--stdout capture, --printer, --screen, --screenshot,
// --trace, --report), and tells on standard error how a run ended that did not end normally.
// Returns dosrun's exit status.
int finish_session(Session& session, const Options& options);

// The report text: verdict, status, instructions, vectors left dangling, stack use.
std::string report(const Machine& machine, const std::string& program_name);

}  // namespace pc::frontend
