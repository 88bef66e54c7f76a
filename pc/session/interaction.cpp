#include "session/interaction.hpp"

#include <algorithm>

#include "bios/keyboard.hpp"
#include "contract/contract.hpp"
#include "machine/interface.hpp"
#include "memory/memory.hpp"
#include "output/sink.hpp"
#include "script/input.hpp"

namespace pc::frontend {

namespace {

// The timer's vectors: a program with a handler of its own there acts on ticks, so it is never idle.
constexpr std::array<std::uint8_t, 2> kTimerVectors{0x08, 0x1C};

}  // namespace

Interaction::Interaction(Machine& machine) : ForwardingSource(machine) {
    for (std::size_t i = 0; i < kTimerVectors.size(); ++i) timer_vectors_[i] = timer_vector(i);
    const TextScreen screen = machine.screen();
    cells_ = screen.chars;
    attrs_ = screen.attrs;
    printed_ = machine.paper().count();
    active_at_ = machine.instructions();
}

std::uint32_t Interaction::timer_vector(std::size_t i) const {
    const auto at = static_cast<std::uint32_t>(kTimerVectors[i]) * 4;
    return std::uint32_t{machine().memory().peek16(at + 2)} << 16 | machine().memory().peek16(at);
}

// ---------------------------------------------------------------- what the person does

bool Interaction::type(const bios::KeyStroke& key) {
    if (key == *bios::key_named("Ctrl+Break")) {
        typed_ahead_.clear();
        give(script::Keys{{key}});
        return true;
    }
    if (typed_ahead_.size() >= kTypedAhead) return false;
    typed_ahead_.push_back(key);
    feed_keyboard();
    return true;
}

void Interaction::feed_keyboard() {
    if (typed_ahead_.empty() || undelivered() || machine().keyboard().scan_pending()) return;
    script::Keys keys;
    for (std::size_t room = machine().keyboard().room(); room > 0 && !typed_ahead_.empty(); --room) {
        keys.keys.push_back(typed_ahead_.front());
        typed_ahead_.pop_front();
    }
    if (!keys.keys.empty()) give(std::move(keys));
}

void Interaction::run_for(std::uint64_t instructions) {
    run_for(instructions, [this](std::uint64_t n) { return machine().run_for(n); });
}

void Interaction::run_for(std::uint64_t instructions, const std::function<bool(std::uint64_t)>& run) {
    Machine& m = machine();
    const std::uint64_t end = m.instructions() + instructions;
    const std::uint64_t tick = m.config().instructions_per_tick;
    do {
        feed_keyboard();
        std::uint64_t stop = keys_waiting() ? std::min(end, m.instructions() + kFeedStep) : end;
        // A stretch does not end on a tick: a key given after it comes where a scenario's
        // "at instruction N" gives it again (the tick at N comes after a step at N).
        if (stop < end && stop % tick == 0) ++stop;
        if (!run(stop - m.instructions())) return;
    } while (keys_waiting() && m.instructions() < end);
}

void Interaction::give(script::Action action) {
    wake();
    pending_.push_back(std::move(action));
}

void Interaction::leave() {
    if (on_delivered_) on_delivered_(machine().instructions(), script::Stop{});
}

// ---------------------------------------------------------------- the log

bool Interaction::at_present() const {
    return delivered_ == forgotten_ + log_.size() && (!furthest_ || machine().instructions() >= furthest_());
}

std::uint64_t Interaction::next_deadline() const {
    std::uint64_t d = ForwardingSource::next_deadline();
    if (delivered_ < forgotten_ + log_.size()) {
        d = std::min(d, log_[static_cast<std::size_t>(delivered_ - forgotten_)].at);
    } else if (!pending_.empty()) {
        // Now, or where the run comes back to the present.
        d = std::min(d, std::max(machine().instructions(), furthest_ ? furthest_() : 0));
    }
    return d;
}

void Interaction::on_deadline() {
    ForwardingSource::on_deadline();
    DOSPC_EXPECT(delivered_ >= forgotten_ && delivered_ <= forgotten_ + log_.size(),
                 "the inputs delivered lie outside the log of what the person gave");
    const std::uint64_t now = machine().instructions();
    // The past again, as it went.
    while (delivered_ < forgotten_ + log_.size() && log_[static_cast<std::size_t>(delivered_ - forgotten_)].at <= now) {
        script::apply_input(machine(), log_[static_cast<std::size_t>(delivered_ - forgotten_)].action);
        ++delivered_;
    }
    if (pending_.empty() || !at_present()) return;
    for (auto& action : pending_) {
        script::apply_input(machine(), action);
        if (on_delivered_) on_delivered_(now, action);
        log_.push_back({now, std::move(action)});
        ++delivered_;
    }
    pending_.clear();
    if (log_.size() > kKept) {
        const std::size_t drop = log_.size() / 2;
        const std::uint64_t before = log_[drop].at;
        // What was given at the same count as the first kept entry goes too: the run cannot
        // start from the middle of one instant.
        std::size_t n = 0;
        while (n < log_.size() && log_[n].at <= before) ++n;
        log_.erase(log_.begin(), log_.begin() + static_cast<std::ptrdiff_t>(n));
        forgotten_ += n;
        if (on_forgotten_) on_forgotten_(before + 1);
    }
}

void Interaction::fields(state::Archive& a) {
    a(delivered_);
    if (a.reading() && (delivered_ < forgotten_ || delivered_ > forgotten_ + log_.size()))
        throw state::Error("the snapshot lies outside the log of what the person gave");
    ForwardingSource::fields(a);
}

// ---------------------------------------------------------------- what the program does

bool Interaction::on_poll(PollKind kind, bool found_nothing) {
    const bool delivered = ForwardingSource::on_poll(kind, found_nothing);
    if (kind == PollKind::Printer) return delivered;  // a look at the printer is no wait for input
    asked_for_input_ = true;
    const std::uint64_t now = machine().instructions();
    if (!last_poll_at_ || now - *last_poll_at_ > 2 * machine().config().instructions_per_tick) polling_since_ = now;
    last_poll_at_ = now;
    if (delivered || !found_nothing) wake();
    return delivered;
}

void Interaction::on_clock_read() {
    wake();
    ForwardingSource::on_clock_read();
}

void Interaction::wake() { active_at_ = machine().instructions(); }

void Interaction::look_at_results() {
    const TextScreen now = machine().screen();
    const std::uint64_t printed = machine().paper().count();
    if (now.chars != cells_ || now.attrs != attrs_ || printed != printed_) wake();
    cells_ = now.chars;
    attrs_ = now.attrs;
    printed_ = printed;
}

bool Interaction::idle() const {
    if (machine().outcome() || !ForwardingSource::exhausted() || !typed_ahead_.empty() || !pending_.empty())
        return false;
    const std::uint64_t now = machine().instructions();
    const std::uint64_t tick = machine().config().instructions_per_tick;
    if (!last_poll_at_ || now - *last_poll_at_ > 2 * tick) return false;  // not polling now
    for (std::size_t i = 0; i < kTimerVectors.size(); ++i)
        if (timer_vector(i) != timer_vectors_[i]) return false;
    return now - std::max(active_at_, polling_since_) >= kIdleTicks * tick;
}

}  // namespace pc::frontend
