// A memory control block: the paragraph in front of each block of DOS's memory arena, read and
// written by name where it lies in guest memory. Its kind is 'M' for a block that another
// follows, 'Z' for the last; its owner the PSP of the program the block belongs to, 0 for free;
// its size the block's paragraphs, the MCB itself left out.
#pragma once

#include <cstdint>

#include "memory/memory.hpp"

namespace pc::dos {

class Mcb {
public:
    static constexpr char kMiddle = 'M';
    static constexpr char kLast = 'Z';

    Mcb(Memory& memory, std::uint16_t segment) : memory_(memory), segment_(segment) {}
    std::uint16_t segment() const { return segment_; }
    // The block it heads: the paragraph after it.
    std::uint16_t block() const { return static_cast<std::uint16_t>(segment_ + 1); }
    // The paragraph after its block (where the next MCB lies), which may be past 1 MiB.
    std::uint32_t end() const { return std::uint32_t{segment_} + size() + 1; }

    char kind() const { return static_cast<char>(memory_.read8(segment_, 0)); }
    bool valid() const { return kind() == kMiddle || kind() == kLast; }
    std::uint16_t owner() const { return memory_.read16(segment_, 1); }
    bool free() const { return owner() == 0; }
    std::uint16_t size() const { return memory_.read16(segment_, 3); }
    void set_owner(std::uint16_t psp) { memory_.write16(segment_, 1, psp); }
    // The whole MCB: kind, owner, size, and the rest of its paragraph zero.
    void write(char kind, std::uint16_t owner, std::uint16_t size) {
        memory_.write8(segment_, 0, static_cast<std::uint8_t>(kind));
        memory_.write16(segment_, 1, owner);
        memory_.write16(segment_, 3, size);
        for (std::uint16_t i = 5; i < 16; ++i) memory_.write8(segment_, i, 0);
    }

private:
    Memory& memory_;
    std::uint16_t segment_;
};

}  // namespace pc::dos
