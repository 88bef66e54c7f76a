// DOS's memory arena: the chain of memory control blocks from dosmem::kFirstMcb up to the top of
// conventional memory, and what 48h, 49h, 4Ah and 58h do with it: allocate by the strategy of
// 58h (first, best or last fit), free, resize, and join free neighbours.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "dos/mcb.hpp"
#include "memory/memory.hpp"

namespace pc::dos {

class Arena {
public:
    Arena(Memory& memory, std::uint16_t first_mcb, unsigned memory_kb)
        : memory_(memory), first_(first_mcb), top_(static_cast<std::uint16_t>(memory_kb * 64)) {}

    std::uint16_t first() const { return first_; }
    // The paragraph past conventional memory.
    std::uint16_t top() const { return top_; }
    Mcb mcb(std::uint16_t segment) const { return Mcb(memory_, segment); }
    // The MCB after this one in the chain; nothing after the last, or where the chain is broken.
    std::optional<std::uint16_t> next(std::uint16_t segment) const;
    // The chain ends with a 'Z' block that reaches the top of memory.
    bool intact() const;

    // A block of `paragraphs` for `owner` (the segment of its first paragraph); nothing when no
    // free block is that large, `largest` then the largest there is.
    std::optional<std::uint16_t> allocate(std::uint16_t paragraphs, std::uint16_t owner, std::uint16_t& largest);
    // Frees the block at `segment`; false when no MCB is there.
    bool free(std::uint16_t segment);
    // 4Ah: 0, or DOS's error (7: no memory control block at SEGMENT - 1; 8: not that much room,
    // `largest` the most it can have, which it is then given).
    std::uint8_t resize(std::uint16_t segment, std::uint16_t paragraphs, std::uint16_t& largest);
    // Every block `owner` has is free again, and free neighbours are joined.
    void free_all_of(std::uint16_t owner);
    // Joins free blocks that follow each other.
    void coalesce();
    // Memory that belongs to no one: free blocks, linear [begin, end).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> free_regions() const;

    // 58h: 0 first fit, 1 best fit, 2 last fit; the high bits ask for upper memory (there is none).
    std::uint16_t strategy() const { return strategy_; }
    void set_strategy(std::uint16_t strategy) { strategy_ = strategy; }

    template <class A>
    void fields(A& a) {
        a(strategy_);
    }

private:
    Memory& memory_;
    const std::uint16_t first_;
    const std::uint16_t top_;
    std::uint16_t strategy_ = 0;
};

}  // namespace pc::dos
