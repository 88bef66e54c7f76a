// A run's inputs written down where they came, and given back at the same places in another
// run: what lets a run saved in one process go on in another exactly as it would have.
//
// A snapshot of the machine can only be taken where no service is live (a DOS call waiting on
// guest code cannot be written down), so a run is saved as the latest such snapshot, the inputs
// the machine got after it, and where the run had got to. Loading re-executes from the snapshot
// with those inputs: the machine is deterministic, so it comes to the same point, inside a DOS
// call or not, and the new run's own sources take over there.
//
// Where an input came is a Position: the instruction count, and either the instruction boundary
// (no hook of the machine's own: the front end gave it between slices, or a source gave it at a
// deadline or a breakpoint it asked for, which a replay asks for again) or the machine's own hook
// it came in (a poll, a printer call, a character printed, a tick), told apart by its ordinal
// among those at that count. The machine makes its own hooks whoever listens, so a replay meets
// them in the same order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "machine/events.hpp"
#include "machine/forwarding_source.hpp"

namespace pc::savestate {

struct Position {
    enum class Hook : std::uint8_t { Boundary, Poll, PrinterCall, Printed, Tick };
    std::uint64_t count = 0;
    Hook hook = Hook::Boundary;
    std::uint32_t ordinal = 0;  // among the machine's own hooks at `count`
    bool after = false;  // a hand-over: after the hook rather than in it

    bool same_place(const Position& o) const { return count == o.count && hook == o.hook && ordinal == o.ordinal; }
    template <class A>
    void fields(A& a) {
        a(count)(hook)(ordinal)(after);
    }
};

struct Entry {
    Position at;
    MachineInput input;
    template <class A>
    void fields(A& a) {
        a(at)(input);
    }
};

// Numbers the machine's own hooks at each instruction count.
class HookCounter {
public:
    Position next(std::uint64_t count, Position::Hook hook);
    template <class A>
    void fields(A& a) {
        a(count_)(seen_);
    }

private:
    std::uint64_t count_ = UINT64_MAX;
    std::uint32_t seen_ = 0;
};

// While it lives, writes down every input the machine gets with its position: it stands on top
// of the machine's event stack (everything passes through) and is the machine's input tap.
class Journal final : public ForwardingSource, private InputTap {
public:
    explicit Journal(Machine& machine);
    ~Journal() override;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const std::vector<Entry>& entries() const { return entries_; }
    // The hook the run's outcome came in, if it came in one (a scenario's stop or failed
    // expectation); the last hook of any kind, for an outcome that comes right after one (a
    // program found starving at its poll).
    const std::optional<Position>& ended_in() const { return ended_in_; }
    const std::optional<Position>& last_hook() const { return last_; }

    bool on_poll(PollKind kind, bool found_nothing) override;
    void on_deadline() override;
    void on_breakpoint(std::uint32_t linear) override;
    void on_tick() override;
    void on_printed() override;
    void on_printer_call() override;

private:
    void input(const MachineInput& input) override;
    // Runs `forward` as the hook at `at`, noting the outcome if it comes there.
    template <class F>
    auto in_hook(Position at, F forward);
    Position natural(Position::Hook hook);
    Position boundary() const;

    Held<InputTap> tap_;
    HookCounter counter_;
    std::optional<Position> current_;
    std::optional<Position> last_;
    std::optional<Position> ended_in_;
    std::vector<Entry> entries_;
};

// Gives recorded inputs back at their positions; at `handoff` (where the saved run stopped) the
// run passes to the source beneath it on the machine's stack, which was not told of the events
// until then.
class Replay final : public ForwardingSource {
public:
    Replay(Machine& machine, std::vector<Entry> entries, Position handoff);

    // Called once the run passes to the inner source (again after going back before it).
    void set_on_handoff(std::function<void()> f) { on_handoff_ = std::move(f); }
    bool handed_over() const { return handed_over_; }
    // The run went past the hand-over point without meeting it: it did not run as it had.
    bool missed() const { return missed_; }

    bool on_poll(PollKind kind, bool found_nothing) override;
    std::uint64_t next_deadline() const override;
    void on_deadline() override;
    void on_breakpoint(std::uint32_t linear) override;
    void on_tick() override;
    void on_printed() override;
    void on_printer_call() override;
    bool exhausted() const override { return handed_over_ && ForwardingSource::exhausted(); }
    void fields(state::Archive& a) override;

private:
    // The machine's own hook `hook`: its inputs, and the hand-over when it is the one. Returns
    // whether the hook is then the inner source's.
    bool natural(Position::Hook hook, bool& delivered);
    bool deliver_at(const Position& at);
    void hand_over();

    std::vector<Entry> entries_;
    Position handoff_;
    std::size_t next_ = 0;
    HookCounter counter_;
    bool handed_over_ = false;
    bool missed_ = false;
    std::function<void()> on_handoff_;
};

}  // namespace pc::savestate
