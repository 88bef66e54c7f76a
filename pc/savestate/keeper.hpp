// The latest snapshot a run could be saved from, for a run that has no debugger keeping
// snapshots: taken every so often at a boundary where no service is live (the machine pauses at
// the next such boundary when one is due), and at the first such boundary after a change of a
// drive's host files, which the run cannot be taken back before.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/snapshot.hpp"

namespace pc {
class Machine;
}  // namespace pc

namespace pc::savestate {

class Keeper {
public:
    static constexpr std::uint64_t kInterval = 1u << 20;

    // Takes the first snapshot: the machine must be quiescent.
    explicit Keeper(Machine& machine);

    // Between two slices of the run.
    void look();
    const MachineSnapshot& latest() const { return *latest_; }

private:
    Machine& machine_;
    std::optional<MachineSnapshot> latest_;
    std::uint64_t changes_seen_ = 0;
};

}  // namespace pc::savestate
