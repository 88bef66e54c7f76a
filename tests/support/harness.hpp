// Running the real programs on the emulated PC from tests: load an executable with its map,
// attach a scenario, run it to the end, and look at what a user would see.
//
// Every run also checks what must hold after any program: no interrupt vector left pointing into
// freed memory and the ROM unchanged (a test that means to see a dangling vector says so).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/forwarding_source.hpp"
#include "machine/interface.hpp"
#include "script/runner.hpp"

namespace pc::test {

// Hooks in front of the machine's event source (a scenario, or none), on top of its stack while
// they live: a hook runs when execution reaches its address, before the instruction there;
// everything else passes through.
class Hooks final : public ForwardingSource {
public:
    explicit Hooks(Machine& machine) : ForwardingSource(machine) {}
    // `once`: the hook runs the first time only.
    void at(std::uint32_t linear, std::function<void(Machine&)> hook, bool once = false);

    void on_breakpoint(std::uint32_t linear) override;

private:
    struct Hook {
        std::uint32_t address;
        std::function<void(Machine&)> run;
        bool once;
    };
    std::vector<Hook> hooks_;
};

// Where the build put NAME.EXE and NAME.map; `careless`: the program's careless variant, built
// from its source with TRAP_TRUSTS_DS defined.
std::filesystem::path program_path(std::string_view name, bool careless = false);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

struct Setup {
    std::string script;  // a scenario in the scenario language
    MachineConfig config{};
    std::string tail;  // command line
    std::uint64_t budget = 200'000'000;  // instructions
    bool allow_dangling_vectors = false;
    bool careless = false;  // run the program's careless variant instead
    std::function<void(Machine&)> before_run;  // e.g. to place breakpoints or change memory
    // Called the first time execution reaches each label (before the instruction there runs);
    // the callback may read or change the machine, even single-step the CPU.
    std::vector<std::pair<std::string, std::function<void(Machine&)>>> probes;
};

// Every result a machine makes, kept whole (tests compare whole outputs).
struct Results {
    MemorySink console, redirected, paper, trace;
    // Attaches the sinks to the machine's channels (it must not outlive them).
    void attach(Machine& machine);
};

struct Run {
    std::unique_ptr<Results> results;  // first: the machine writes into it to the end
    std::unique_ptr<Machine> machine;
    std::unique_ptr<script::Runner> runner;
    EventStack::Layer runner_layer;  // the scenario on the machine's event stack
    Outcome outcome;

    std::string row(int r) const;  // screen row as CP437 text, trailing blanks removed
    std::string screen_text() const;  // all rows, '\n' between, trailing blank rows removed
    std::string console() const;  // bytes DOS sent to the console device
    std::string standard_output() const;  // the redirected file, or the console stream
    std::string paper() const;
    std::vector<std::string> trace_lines() const;  // the trace as its file has it, line by line
    int exit_code() const { return outcome.exit_code; }
    TerminationType type() const { return outcome.type; }
    bool exited() const { return outcome.verdict == Outcome::Verdict::Exited; }
    std::uint16_t vector_segment(std::uint8_t n) const;
    std::uint16_t vector_offset(std::uint8_t n) const;
};

// True when the environment variable DOSPC_LENIENT asks for the programs to run lenient.
bool lenient_runs();

// A machine with the program loaded and its map attached, not yet run (lenient when asked).
std::unique_ptr<Machine> load_program(std::string_view name, const MachineConfig& config = {},
                                      const std::string& tail = {}, bool careless = false);

// Loads, attaches the scenario, runs to the end.
Run run_program(std::string_view name, const Setup& setup = {});

// The same for an image built in the test (a fixture program).
Run run_image(std::span<const std::uint8_t> file, const Setup& setup = {});
// A fixture program the build assembled, loaded with its map when it has one, not yet run.
std::unique_ptr<Machine> load_fixture(std::string_view file, const MachineConfig& config = {},
                                      const std::string& tail = {});
// Loads a fixture program, attaches the scenario, runs to the end.
Run run_fixture(std::string_view file, const Setup& setup = {});

// How many seeded runs a property test makes: `normal`, unless the environment variable
// PROPERTY_RUNS gives another count (the sanitizer build runs fewer).
int property_runs(int normal);

// How many times `what` stands in `text`, overlapping ones counted too.
int count(std::string_view text, std::string_view what);

// Human-readable verdict for failure messages.
std::string describe(const Outcome& o);

}  // namespace pc::test
