// What a person gives the machine (keys, the mouse, the printer's switches at the terminal),
// delivered at the next instruction boundary and written down with its instruction count, so
// that a run taken back in time by the debugger gets it again at the same moment and goes the
// same way. A scenario needs none of this: its state comes back with each snapshot and it gives
// its events again by itself.
//
// While the run re-executes its past, what the person gives now waits: it is delivered once the
// run is back where it had been furthest (a different input in the past would make a different
// future from the one already written to the results).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "machine/forwarding_source.hpp"
#include "script/script.hpp"

namespace pc::debug {

class InputLog final : public ForwardingSource {
public:
    // So many inputs are kept; past that the oldest half is let go (Debugger::forbid_before).
    static constexpr std::size_t kKept = 1u << 18;

    // On top of the machine's event stack, in front of the source that was there.
    explicit InputLog(Machine& machine);

    // To be delivered at the next instruction boundary of the present: keys, mouse, printer.
    void give(script::Action action);
    // The furthest count the run has reached (the debugger's), where the present is.
    void set_present(std::function<std::uint64_t()> furthest) { furthest_ = std::move(furthest); }
    // Told each input as it is first delivered, with its count (a recording of the session).
    void set_on_delivered(std::function<void(std::uint64_t, const script::Action&)> f) { on_delivered_ = std::move(f); }
    // Told the count before which the run can no longer be replayed, when old inputs are let go.
    void set_on_forgotten(std::function<void(std::uint64_t)> f) { on_forgotten_ = std::move(f); }

    // Inputs given that wait for the run to come back to the present.
    bool waiting() const { return !pending_.empty(); }

    std::uint64_t next_deadline() const override;
    void on_deadline() override;
    void fields(state::Archive& a) override;

private:
    struct Entry {
        std::uint64_t at;
        script::Action action;
    };
    void perform(const script::Action& action);
    bool at_present() const;

    std::deque<Entry> log_;
    std::uint64_t forgotten_ = 0;  // entries let go from the front of the log
    std::uint64_t delivered_ = 0;  // entries delivered, counted from the start of the run
    std::vector<script::Action> pending_;
    std::function<std::uint64_t()> furthest_;
    std::function<void(std::uint64_t, const script::Action&)> on_delivered_;
    std::function<void(std::uint64_t)> on_forgotten_;
};

}  // namespace pc::debug
