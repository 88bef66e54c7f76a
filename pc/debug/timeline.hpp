// The run's past, kept so that any earlier instruction can be reached again: snapshots of the
// whole machine taken at intervals (only where no service is live), bounded in number. Near the
// present they lie close together, further back they thin out: going back a little is quick,
// going back far re-executes more. The first one, where the program was loaded, is always kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/snapshot.hpp"

namespace pc {
class Machine;
}  // namespace pc

namespace pc::debug {

class Timeline {
public:
    // `interval`: instructions between two snapshots near the present; `capacity`: how many are kept.
    Timeline(std::uint64_t interval, std::size_t capacity) : interval_(interval), capacity_(capacity) {}

    // Takes a snapshot of the machine (which must be quiescent) unless one this recent exists.
    void record(Machine& machine);
    // Takes one at the latest count, the one there before (if any) replaced: the machine was
    // changed by hand at that count.
    void record_anew(Machine& machine);
    // Whether the run at `count` is due for a snapshot.
    bool due(std::uint64_t count) const;
    // The latest snapshot at or before `count`; nullptr when there is none.
    const MachineSnapshot* at_or_before(std::uint64_t count) const;
    // The latest snapshot strictly before `count`.
    const MachineSnapshot* before(std::uint64_t count) const;
    // Going back before a snapshot and on again makes a different future impossible (inputs are
    // replayed), so snapshots stay valid; this drops those after `count` all the same (a loaded
    // state starts a new past).
    void forget_after(std::uint64_t count);
    // Drops those before `count`: the run cannot be taken back there (the first one too).
    void forget_before(std::uint64_t count);

    std::size_t size() const { return snapshots_.size(); }
    std::uint64_t interval() const { return interval_; }
    // Memory held by the snapshots, pages shared between them counted once.
    std::size_t bytes() const;
    const std::vector<MachineSnapshot>& snapshots() const { return snapshots_; }

private:
    void thin(std::uint64_t now);

    std::uint64_t interval_;
    std::size_t capacity_;
    std::vector<MachineSnapshot> snapshots_;  // by instruction count
};

}  // namespace pc::debug
