#include "savestate/journal.hpp"

#include "machine/interface.hpp"

namespace pc::savestate {

Position HookCounter::next(std::uint64_t count, Position::Hook hook) {
    if (count != count_) {
        count_ = count;
        seen_ = 0;
    }
    return {count, hook, seen_++, false};
}

// ---------------------------------------------------------------- writing down

Position Journal::natural(Position::Hook hook) { return counter_.next(machine().instructions(), hook); }

Journal::Journal(Machine& machine) : ForwardingSource(machine), tap_(machine.hold_input_tap(*this)) {}

Journal::~Journal() = default;

Position Journal::boundary() const { return {machine().instructions(), Position::Hook::Boundary, 0, false}; }

void Journal::input(const MachineInput& input) { entries_.push_back({current_.value_or(boundary()), input}); }

template <class F>
auto Journal::in_hook(Position at, F forward) {
    const bool ended_before = machine().outcome().has_value();
    const std::optional<Position> outer = current_;
    current_ = at;
    last_ = at;
    auto finish = [&] {
        current_ = outer;
        if (!ended_before && machine().outcome() && !ended_in_) {
            // A source that delivered input in this hook and then ended the run has had its hook:
            // whoever takes the run over starts with the next one.
            const bool gave = !entries_.empty() && entries_.back().at.same_place(at);
            ended_in_ = at;
            ended_in_->after = gave;
        }
    };
    if constexpr (std::is_void_v<decltype(forward())>) {
        forward();
        finish();
    } else {
        auto result = forward();
        finish();
        return result;
    }
}

bool Journal::on_poll(PollKind kind, bool found_nothing) {
    return in_hook(natural(Position::Hook::Poll), [&] { return ForwardingSource::on_poll(kind, found_nothing); });
}

void Journal::on_deadline() {
    in_hook(boundary(), [&] { ForwardingSource::on_deadline(); });
}

void Journal::on_breakpoint(std::uint32_t linear) {
    in_hook(boundary(), [&] { ForwardingSource::on_breakpoint(linear); });
}

void Journal::on_tick() {
    in_hook(natural(Position::Hook::Tick), [&] { ForwardingSource::on_tick(); });
}

void Journal::on_printed() {
    in_hook(natural(Position::Hook::Printed), [&] { ForwardingSource::on_printed(); });
}

void Journal::on_printer_call() {
    in_hook(natural(Position::Hook::PrinterCall), [&] { ForwardingSource::on_printer_call(); });
}

// ---------------------------------------------------------------- giving back

Replay::Replay(Machine& machine, std::vector<Entry> entries, Position handoff)
    : ForwardingSource(machine), entries_(std::move(entries)), handoff_(handoff) {}

void Replay::hand_over() {
    handed_over_ = true;
    if (on_handoff_) on_handoff_();
}

bool Replay::deliver_at(const Position& at) {
    bool delivered = false;
    while (next_ < entries_.size() && entries_[next_].at.same_place(at)) {
        machine().deliver(entries_[next_++].input);
        delivered = true;
    }
    return delivered;
}

bool Replay::natural(Position::Hook hook, bool& delivered) {
    if (handed_over_) return true;
    const Position at = counter_.next(machine().instructions(), hook);
    delivered = deliver_at(at);
    if (!handoff_.same_place(at)) return false;
    hand_over();
    return !handoff_.after;
}

bool Replay::on_poll(PollKind kind, bool found_nothing) {
    bool delivered = false;
    if (natural(Position::Hook::Poll, delivered))
        delivered = ForwardingSource::on_poll(kind, found_nothing) || delivered;
    return delivered;
}

void Replay::on_tick() {
    bool delivered = false;
    if (natural(Position::Hook::Tick, delivered)) ForwardingSource::on_tick();
}

void Replay::on_printed() {
    bool delivered = false;
    if (natural(Position::Hook::Printed, delivered)) ForwardingSource::on_printed();
}

void Replay::on_printer_call() {
    bool delivered = false;
    if (natural(Position::Hook::PrinterCall, delivered)) ForwardingSource::on_printer_call();
}

void Replay::on_breakpoint(std::uint32_t linear) {
    if (handed_over_) ForwardingSource::on_breakpoint(linear);
}

std::uint64_t Replay::next_deadline() const {
    if (handed_over_) return ForwardingSource::next_deadline();
    // The next input given at a boundary, and the hand-over itself: at its count, or once the
    // run is past it when it was to come in a hook.
    std::uint64_t d = handoff_.hook == Position::Hook::Boundary ? handoff_.count : handoff_.count + 1;
    if (next_ < entries_.size() && entries_[next_].at.hook == Position::Hook::Boundary)
        d = std::min(d, entries_[next_].at.count);
    return d;
}

void Replay::on_deadline() {
    if (!handed_over_) {
        const std::uint64_t now = machine().instructions();
        while (next_ < entries_.size() && entries_[next_].at.hook == Position::Hook::Boundary &&
               entries_[next_].at.count <= now)
            machine().deliver(entries_[next_++].input);
        if (handoff_.hook == Position::Hook::Boundary && handoff_.count <= now) {
            hand_over();
        } else if (handoff_.count < now) {
            missed_ = true;
            hand_over();
        }
    }
    if (handed_over_) ForwardingSource::on_deadline();
}

void Replay::fields(state::Archive& a) {
    a(next_)(counter_)(handed_over_);
    if (a.reading() && next_ > entries_.size()) throw state::Error("the replay's position lies beyond its inputs");
    ForwardingSource::fields(a);
}

}  // namespace pc::savestate
