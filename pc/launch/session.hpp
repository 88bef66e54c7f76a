// One run of dosrun, whichever front end shows it: the machine set up from the options with the
// program loaded and its scenario attached, and what is written out when the run is over.
#pragma once

#include <memory>
#include <string>

#include "launch/options.hpp"
#include "launch/result_files.hpp"
#include "machine/machine.hpp"
#include "savestate/journal.hpp"
#include "script/runner.hpp"

namespace pc::frontend {

struct Session {
    std::unique_ptr<ResultFiles> files;  // first: outlives the machine that writes into them
    std::unique_ptr<Machine> machine;
    std::unique_ptr<script::Runner> runner;
    std::string program_name;
    std::uint64_t program_size = 0;
    std::uint64_t program_fingerprint = 0;
    // --load-state: the saved run's inputs given back up to where it ended, in front of the
    // run's own source (the scenario, or what a front end puts there), and that point.
    std::unique_ptr<savestate::Replay> replay;
    std::uint64_t resumed_at = 0;

    // The run's own source: behind the replay of a saved run, else the machine's.
    void set_source(EventSource* source);
    EventSource* source() const;
};

// Builds the machine, loads the program and its map, parses the scenario, then opens the result
// files and attaches them; with --load-state, puts the machine where the saved run's snapshot
// was, with the replay of its inputs in front of the scenario. Throws UsageError, LoadFailure or
// WriteFailure with a message that names the file and what is wrong.
Session open_session(const Options& options);

// The run is over: completes the result files (--stdout, --printer, --trace, --record, --screen,
// --screenshot, then --report), and tells on standard error how a run ended that did not end
// normally, what output was lost and what could not be written. Returns dosrun's exit status.
int finish_session(Session& session);

// Why the run stopped when the instruction budget ran out: the count, and the scenario's step
// that was still waiting for its point, as FILE:LINE.
std::string budget_message(const Session& session, const Options& options);

// The report text: verdict, status, instructions, vectors left dangling, stack use, lost output,
// results that could not be written.
std::string report(const Machine& machine, const std::string& program_name, int status,
                   const std::vector<std::string>& failures);

}  // namespace pc::frontend
