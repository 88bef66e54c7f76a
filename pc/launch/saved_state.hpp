// --save-state and --load-state for dosrun's front ends.
//
// A run with --save-state FILE writes FILE when it ends, however it ends: the program ended, the
// scenario stopped it or ran out, its budget ran out, the person at the terminal left, a signal
// ended it. A run with --load-state FILE builds the same machine, checks that the program file
// and the options that shape the machine (shaping_options) are those of the saved run, re-executes
// from the state's snapshot with its inputs to where the saved run ended, and goes on from there
// with its own scenario or terminal. Its result files go on after what the saved run wrote in
// them, so that the two runs' results, or the second's files, are those one run would have made.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "debug/debugger.hpp"
#include "launch/options.hpp"
#include "machine/config.hpp"
#include "machine/snapshot.hpp"
#include "savestate/state_file.hpp"

namespace pc {
class Machine;
}  // namespace pc

namespace pc::frontend {

struct Session;

// The options that shape the machine, by name, with their values as text ("--memory", "640").
std::vector<std::pair<std::string, std::string>> shaping_options(const Options& options, const MachineConfig& config);

// Reads --load-state's file whole and decodes it. Throws LoadFailure naming the file.
savestate::SavedState read_state(const std::string& path);
// Throws LoadFailure unless the state is of this program file and these options.
void check_state(const savestate::SavedState& state, const Options& options, const MachineConfig& config,
                 std::span<const std::uint8_t> program);

// At the end of a run with --save-state: the state from `from` (a quiescent snapshot of this run
// at or before its end), `again(count)` bringing the machine back to its end, written to the
// file. A run that cannot be saved is told as the file not written (status 122).
void save_state(Session& session, const Options& options, const MachineSnapshot& from,
                const std::function<void(std::uint64_t)>& again);
// The same with the debugger attached: from its latest snapshot at or before the end.
void save_state(Session& session, const Options& options, debug::Debugger& debugger);

}  // namespace pc::frontend
