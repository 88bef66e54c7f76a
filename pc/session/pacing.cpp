#include "session/pacing.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pc::frontend {

Pacer::Pacer(std::uint64_t instructions_per_tick, std::uint64_t start_count, Clock::time_point start)
    : per_tick_(instructions_per_tick),
      rate_(static_cast<double>(instructions_per_tick) * kTicksPerSecond),
      base_count_(start_count),
      start_(start) {
    if (instructions_per_tick == 0) throw std::invalid_argument("pacing needs at least one instruction per tick");
}

std::uint64_t Pacer::allowed(std::uint64_t count, Clock::time_point now) {
    const double elapsed = seconds(now);
    const auto target = base_count_ + static_cast<std::uint64_t>(std::max(0.0, elapsed) * rate_);
    const auto max_lag = static_cast<std::uint64_t>(kMaxLagSeconds * rate_);
    if (target > count + max_lag) {
        // Start counting anew from here, as if the machine had kept up until a moment ago.
        base_count_ = count + max_lag;
        start_ = now;
        return base_count_;
    }
    return target;
}

std::uint64_t Pacer::slice_end(std::uint64_t count, std::uint64_t allowed) const {
    std::uint64_t end = std::max(allowed, count + 1);
    if (end % per_tick_ == 0) end = end - 1 > count ? end - 1 : end + 1;
    return end;
}

std::chrono::milliseconds Pacer::wait(std::uint64_t count, Clock::time_point now) const {
    // The moment the clock allows count + one slice, in seconds since start_.
    const double due = (static_cast<double>(count) - static_cast<double>(base_count_)) / rate_ + 1.0 / kSlicesPerSecond;
    const double left = due - seconds(now);
    if (left <= 0) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(static_cast<long>(std::ceil(left * 1000.0)));
}

}  // namespace pc::frontend
