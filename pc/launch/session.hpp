// One run of dosrun, whichever front end shows it: the machine set up from the options with the
// program loaded and its scenario attached, and what is written out when the run is over.
#pragma once

#include <memory>
#include <string>

#include "launch/messages.hpp"
#include "launch/options.hpp"
#include "launch/result_files.hpp"
#include "machine/interface.hpp"
#include "savestate/journal.hpp"
#include "script/runner.hpp"

namespace pc::frontend {

// Made in place and never moved: the front end's event sources, stacked on its machine, refer to
// it. It takes itself down in a fixed order, whatever the order of its members: the scenario
// leaves the machine's event stack, then the machine goes, then the result files it wrote into.
struct Session {
    // Builds the machine, loads the program and its map, parses the scenario and puts it on the
    // machine's event stack, then opens the result files and attaches them; with --load-state,
    // puts the machine where the saved run's snapshot was (its inputs come back through
    // replay_saved_run). Throws UsageError, LoadFailure or WriteFailure with a message that
    // names the file and what is wrong. What it has to say on the way and at the end (warnings,
    // how the run ended) it says to `messages`, which must outlive it.
    Session(const Options& options, Messages& messages);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // With --load-state, the saved run's inputs given back up to where it ended, in front of the
    // sources the front end has put on the machine's stack by now (the scenario, or its own that
    // pass the scenario's events on), for as long as the replay lives; nullptr without. Once.
    std::unique_ptr<savestate::Replay> replay_saved_run();

    std::unique_ptr<ResultFiles> files;
    std::unique_ptr<Machine> machine;
    std::unique_ptr<script::Runner> runner;
    std::string program_name;
    std::uint64_t program_size = 0;
    std::uint64_t program_fingerprint = 0;
    // --load-state: where the saved run ended, and whether this run came to that point as it did
    // (told by the replay, once it hands the run over).
    std::uint64_t resumed_at = 0;
    bool replay_missed = false;

private:
    friend int finish_session(Session& session);
    void open(const Options& options);
    void close();

    Messages& messages_;
    EventStack::Layer runner_layer_;
    struct SavedInputs;
    std::unique_ptr<SavedInputs> saved_inputs_;  // until replay_saved_run takes them
};

// The run is over: completes the result files (--stdout, --printer, --trace, --record, --screen,
// --screenshot, then --report), and tells the session's messages how a run ended that did not end
// normally, what output was lost and what could not be written. Returns dosrun's exit status.
int finish_session(Session& session);

// Why the run stopped when the instruction budget ran out: the count, and the scenario's step
// that was still waiting for its point, as FILE:LINE.
std::string budget_message(const Session& session, const Options& options);

// The report text: verdict, status, instructions, vectors left dangling, stack use, lost output,
// results that could not be written.
std::string report(const Machine& machine, const std::string& program_name, int status,
                   const std::vector<std::string>& failures, const script::Runner* scenario = nullptr);

}  // namespace pc::frontend
