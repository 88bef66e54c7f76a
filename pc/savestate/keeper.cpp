#include "savestate/keeper.hpp"

#include "machine/interface.hpp"

namespace pc::savestate {

namespace {
std::uint64_t changes(const Machine& m) { return m.last_host_change() ? m.last_host_change()->serial : 0; }
}  // namespace

Keeper::Keeper(Machine& machine) : machine_(machine), latest_(machine.snapshot()), changes_seen_(changes(machine)) {}

void Keeper::look() {
    const bool changed = changes(machine_) != changes_seen_;
    if (!changed && machine_.instructions() < latest_->instructions + kInterval) return;
    if (!machine_.quiescent()) {
        machine_.pause_when_quiescent();
        return;
    }
    latest_ = machine_.snapshot(&*latest_);
    changes_seen_ = changes(machine_);
}

}  // namespace pc::savestate
