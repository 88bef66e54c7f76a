// The service calls the ROM's entries received lately (INT 10h ... 33h), kept as the registers
// came, nothing formatted: what a debugger shows of the last calls when the trace is off, at a
// few stores a call. A call just like the one before it (a program polling) counts as a repeat.
// When the run is taken back, the calls past the point it restarts from are dropped as the run
// makes them again, so what is kept is the past of where the run stands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cpu/cpu.hpp"

namespace pc {

class CallRing {
public:
    static constexpr std::size_t kSize = 4096;
    struct Entry {
        std::uint64_t at = 0;
        std::uint8_t vector = 0;
        std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
        std::uint32_t repeats = 0;  // like the one before, after it
    };

    void add(std::uint64_t at, std::uint8_t vector, const cpu::Registers& r) {
        while (size_ > 0 && back().at >= at && !(back().at == at && back().vector == vector)) --size_;
        if (size_ > 0) {
            Entry& b = back();
            if (b.vector == vector && b.ax == r.ax() && b.bx == r.bx() && b.cx == r.cx() && b.dx == r.dx()) {
                if (b.at != at) ++b.repeats;
                return;
            }
        }
        ring_[(first_ + size_) % kSize] = {at, vector, r.ax(), r.bx(), r.cx(), r.dx(), 0};
        if (size_ < kSize)
            ++size_;
        else
            first_ = (first_ + 1) % kSize;
    }
    // The last `n` made at or before `now`, oldest first.
    std::vector<Entry> last(std::size_t n, std::uint64_t now) const {
        std::vector<Entry> out;
        std::size_t end = size_;
        while (end > 0 && at(end - 1).at > now) --end;
        for (std::size_t i = end > n ? end - n : 0; i < end; ++i) out.push_back(at(i));
        return out;
    }
    bool full() const { return size_ == kSize; }

private:
    const Entry& at(std::size_t i) const { return ring_[(first_ + i) % kSize]; }
    Entry& back() { return ring_[(first_ + size_ - 1) % kSize]; }

    std::array<Entry, kSize> ring_{};
    std::size_t first_ = 0;
    std::size_t size_ = 0;
};

}  // namespace pc
