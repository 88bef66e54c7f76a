// Paces the emulated PC's virtual clock to the wall clock for a person watching: the machine may
// run as many instructions as the time since the start allows at the PC's rate (instructions per
// tick x 18.2065 ticks a second), in slices that end between two ticks, and the front end sleeps
// until the next slice is due. Results never depend on this: it only decides when slices run.
#pragma once

#include <chrono>
#include <cstdint>

namespace pc::frontend {

class Pacer {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr double kTicksPerSecond = 1193182.0 / 65536.0;  // the PC timer's 18.2065 Hz
    // A slice worth running: a thirtieth of a second. Input wakes the front end at once whatever
    // this is; it sets how often a program that runs on by itself gets its screen shown.
    static constexpr double kSlicesPerSecond = 30.0;
    // When the host fell behind by more than this (it was suspended, or busy), the missed time is
    // dropped instead of being caught up in a burst.
    static constexpr double kMaxLagSeconds = 0.25;

    Pacer(std::uint64_t instructions_per_tick, std::uint64_t start_count, Clock::time_point start);

    // The instruction count the wall clock allows at `now`, for a machine at `count`.
    std::uint64_t allowed(std::uint64_t count, Clock::time_point now);

    // Where a slice from `count` up to `allowed` ends: never exactly on a tick, so that input
    // delivered after it comes at a point a scenario's "at instruction N" reproduces.
    std::uint64_t slice_end(std::uint64_t count, std::uint64_t allowed) const;

    // How long to sleep, at `now`, until a machine at `count` may run a whole slice.
    std::chrono::milliseconds wait(std::uint64_t count, Clock::time_point now) const;

    double instructions_per_second() const { return rate_; }

private:
    double seconds(Clock::time_point t) const { return std::chrono::duration<double>(t - start_).count(); }

    std::uint64_t per_tick_;
    double rate_;
    std::uint64_t base_count_;
    Clock::time_point start_;
};

}  // namespace pc::frontend
