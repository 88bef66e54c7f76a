#include "debug/timeline.hpp"

#include "machine/interface.hpp"

#include <algorithm>
#include <unordered_set>

namespace pc::debug {

bool Timeline::due(std::uint64_t count) const {
    return snapshots_.empty() || count >= snapshots_.back().instructions + interval_;
}

void Timeline::record(Machine& machine) {
    const std::uint64_t now = machine.instructions();
    if (!snapshots_.empty() && now <= snapshots_.back().instructions) {
        // Re-executing the past: the snapshots there are still right.
        if (std::any_of(snapshots_.begin(), snapshots_.end(), [&](const auto& s) { return s.instructions == now; }))
            return;
        const auto later =
            std::find_if(snapshots_.begin(), snapshots_.end(), [&](const auto& s) { return s.instructions > now; });
        const MachineSnapshot* previous = later == snapshots_.begin() ? nullptr : &*(later - 1);
        snapshots_.insert(later, machine.snapshot(previous));
    } else {
        snapshots_.push_back(machine.snapshot(snapshots_.empty() ? nullptr : &snapshots_.back()));
    }
    thin(std::max(now, snapshots_.back().instructions));
}

void Timeline::record_anew(Machine& machine) {
    if (!snapshots_.empty() && snapshots_.back().instructions == machine.instructions()) {
        const MachineSnapshot* previous = snapshots_.size() > 1 ? &snapshots_[snapshots_.size() - 2] : nullptr;
        snapshots_.back() = machine.snapshot(previous);
        return;
    }
    record(machine);
}

// Drops the snapshot whose loss leaves the smallest gap for its age, until the count fits: the
// gaps then grow roughly in proportion to the distance from the present.
void Timeline::thin(std::uint64_t now) {
    while (snapshots_.size() > capacity_ && snapshots_.size() > 2) {
        std::size_t best = 1;
        double best_cost = 0;
        for (std::size_t i = 1; i + 1 < snapshots_.size(); ++i) {
            const double gap = static_cast<double>(snapshots_[i + 1].instructions - snapshots_[i - 1].instructions);
            const double age = static_cast<double>(now - snapshots_[i].instructions) + static_cast<double>(interval_);
            const double cost = gap / age;
            if (i == 1 || cost < best_cost) {
                best = i;
                best_cost = cost;
            }
        }
        snapshots_.erase(snapshots_.begin() + static_cast<std::ptrdiff_t>(best));
    }
}

const MachineSnapshot* Timeline::at_or_before(std::uint64_t count) const {
    const MachineSnapshot* found = nullptr;
    for (const auto& s : snapshots_) {
        if (s.instructions > count) break;
        found = &s;
    }
    return found;
}

const MachineSnapshot* Timeline::before(std::uint64_t count) const {
    return count == 0 ? nullptr : at_or_before(count - 1);
}

void Timeline::forget_after(std::uint64_t count) {
    std::erase_if(snapshots_, [&](const auto& s) { return s.instructions > count; });
}

void Timeline::forget_before(std::uint64_t count) {
    std::erase_if(snapshots_, [&](const auto& s) { return s.instructions < count; });
}

std::size_t Timeline::bytes() const {
    std::unordered_set<const void*> seen;
    std::size_t n = 0;
    for (const auto& s : snapshots_) {
        n += s.rooms.size();
        for (const auto& p : s.pages)
            if (p && seen.insert(p.get()).second) n += p->size();
    }
    return n;
}

}  // namespace pc::debug
