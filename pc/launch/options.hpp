// What dosrun is asked to do (read from its command line by cli/command_line.hpp): what to run,
// how the emulated PC is set up, where its results go.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/config.hpp"

namespace pc::frontend {

// A mistake on the command line or in a scenario: nothing was run.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// An input (the program, --stdin, --script, --symbols) could not be read or loaded.
class LoadFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the command line says. An option that changes how the run goes (not only where its
// results are written) must also go into the replay command of a recording (recorder.cpp).
struct Options {
    std::string program;
    std::vector<std::string> arguments;

    std::string stdin_file;
    std::string stdout_target;  // empty: the console; a file; PRN, NUL, CON, or "closed"
    std::optional<std::size_t> stdout_limit;
    std::uint64_t disk_limit = DiskUse::kDefaultLimit;
    std::uint64_t trace_limit = kDefaultTraceLimit;
    static constexpr std::uint64_t kDefaultTraceLimit = std::uint64_t{1} << 30;
    std::string printer_file;
    std::string printer_state = "ready";
    bool printer_state_given = false;
    bool no_printer_port = false;
    std::uint64_t paper_limit = kDefaultPaperLimit;
    std::string script_file;
    std::string record_file;
    std::string screen_file;
    std::string screenshot_file;
    std::string trace_file;
    std::string report_file;
    std::string symbols_file;
    std::string listing_file;
    // Headless runs stop a program after 10^9 instructions unless told otherwise; a person at the
    // terminal can always leave, so there it is no limit unless given.
    std::optional<std::uint64_t> max_instructions;
    static constexpr std::uint64_t kHeadlessBudget = 1'000'000'000;
    std::string dos_version = "5.0";
    unsigned memory_kb = 640;
    std::string mouse = "2";
    bool lenient = false;
    std::string cpu = "8086";  // the chip: "8086" or "286"
    bool headless = false;
    bool interactive = false;
    // The debugger: stopped at the first instruction (terminal), or driven by a command file.
    bool debug = false;
    std::string debug_script;
    std::string gdb;  // [HOST:]PORT: gdb attaches there before the first instruction
    bool debug_calls = false;  // the debugger shows the last service calls: the trace is kept
    bool debugging() const { return debug || !debug_script.empty() || !gdb.empty(); }
    // A run saved when it ends, and one taken up from where a saved run ended.
    std::string save_state;
    std::string load_state;
    std::vector<std::string> drives;  // "C=DIR" or "C=DIR,ro"
    bool no_drives = false;
    std::vector<std::string> environment;  // NAME=VALUE
    std::string clock;  // "host", "YYYY-MM-DD HH:MM:SS"; not given: by where it runs
    bool clock_given = false;
    bool at_terminal = false;  // set by dosrun: the run has the terminal screen
};

// The machine's set-up from the options. Throws UsageError.
MachineConfig machine_config(const Options& options);
// The drives the options give: each --drive, or C: as the current directory; none with
// --no-drives. Throws UsageError.
std::vector<DriveMount> drive_mounts(const Options& options);

}  // namespace pc::frontend
