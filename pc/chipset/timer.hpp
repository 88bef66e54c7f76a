// The 8253 timer as this PC runs it. Time is the instruction count: channel 0 ticks every
// `instructions_per_tick` instructions and raises IRQ 0 (the BIOS's INT 08h counts it), and a
// read of a counter port (40h-42h) gives a value that counts down with the instructions.
#pragma once

#include <cstdint>

#include "chipset/pic.hpp"

namespace pc {

class Timer {
public:
    static constexpr std::uint16_t kFirstPort = 0x40;
    static constexpr std::uint16_t kLastCounterPort = 0x42;
    static constexpr int kIrq = 0;

    explicit Timer(std::uint64_t instructions_per_tick)
        : per_tick_(instructions_per_tick), next_tick_at_(instructions_per_tick) {}

    // The instruction count at which the next tick is due.
    std::uint64_t next_tick_at() const { return next_tick_at_; }
    // Ticks since the machine started.
    std::uint64_t ticks() const { return ticks_; }
    // The tick that is due: counted, the next one set, IRQ 0 raised at the controller.
    void tick(Pic& pic) {
        ++ticks_;
        next_tick_at_ += per_tick_;
        pic.raise(kIrq);
    }
    // A counter port read at `instructions`: its low byte, counting down.
    static std::uint8_t read_counter(std::uint64_t instructions) { return static_cast<std::uint8_t>(~instructions); }

    template <class A>
    void fields(A& a) {
        a(next_tick_at_)(ticks_);
    }

private:
    std::uint64_t per_tick_;
    std::uint64_t next_tick_at_;
    std::uint64_t ticks_ = 0;
};

}  // namespace pc
