#include "debug/input_log.hpp"

#include "machine/machine.hpp"
#include "script/input.hpp"

#include <algorithm>

namespace pc::debug {

InputLog::InputLog(Machine& machine) : ForwardingSource(machine) {}

void InputLog::give(script::Action action) { pending_.push_back(std::move(action)); }

bool InputLog::at_present() const {
    return delivered_ == forgotten_ + log_.size() && (!furthest_ || machine().instructions() >= furthest_());
}

void InputLog::perform(const script::Action& action) { script::apply_input(machine(), action); }

std::uint64_t InputLog::next_deadline() const {
    std::uint64_t d = ForwardingSource::next_deadline();
    if (delivered_ < forgotten_ + log_.size()) {
        d = std::min(d, log_[static_cast<std::size_t>(delivered_ - forgotten_)].at);
    } else if (!pending_.empty()) {
        // Now, or where the run comes back to the present.
        d = std::min(d, std::max(machine().instructions(), furthest_ ? furthest_() : 0));
    }
    return d;
}

void InputLog::on_deadline() {
    ForwardingSource::on_deadline();
    const std::uint64_t now = machine().instructions();
    // The past again, as it went.
    while (delivered_ < forgotten_ + log_.size() && log_[static_cast<std::size_t>(delivered_ - forgotten_)].at <= now) {
        perform(log_[static_cast<std::size_t>(delivered_ - forgotten_)].action);
        ++delivered_;
    }
    if (pending_.empty() || !at_present()) return;
    for (auto& action : pending_) {
        perform(action);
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

void InputLog::fields(state::Archive& a) {
    a(delivered_);
    if (a.reading() && (delivered_ < forgotten_ || delivered_ > forgotten_ + log_.size()))
        throw state::Error("the snapshot lies outside the log of the terminal's input");
    ForwardingSource::fields(a);
}

}  // namespace pc::debug
